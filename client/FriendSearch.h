#pragma once
// A search of friends' shares as this client runs it: which friends were
// asked, how far each friend's answer has come, and the files each found.
// KyCore owns one; the pieces of the answers are taken on the message
// handler threads (several at once, even for one friend) and the pages read
// it on the web threads. One lock, the search lock, guards all of it, and
// the next piece of a friend's answer is asked for while it is held, so a
// friend's requests go out in the order its pieces were taken.
//
// A friend's answer is finished when its last piece is in, when the page
// stopped waiting for it, or kSilenceSeconds after its latest piece (or the
// request) without another. Whatever friends send, what one search keeps is
// bounded: a friend's answer ends at the piece cap or its file cap, and a
// search takes no more files once it holds its own cap; a friend's answer
// that cannot be read ends there too (EndAnswer).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/Mutex.h"
#include "shares/SearchResultRow.h"

class FriendSearch {
 public:
  struct Limits {
    std::uint32_t piecesPerFriend = 64;
    std::size_t filesPerFriend = 20000;
    std::size_t filesPerSearch = 50000;
  };
  static constexpr std::int64_t kSilenceSeconds = 10;

  enum class Completion { kRunning, kDone, kTimedOut };

  struct Progress {
    double progress = 0.0;  // 0 to 1
    std::size_t files = 0;
    bool stopped = false;
  };
  // One file found, with the friend that found it as it was asked.
  struct Result {
    std::string userId;
    SearchResultRow file;
  };
  struct Page {
    std::size_t total = 0;        // files of every friend
    std::vector<Result> results;  // those of [offset, offset + limit)
  };

  FriendSearch();
  explicit FriendSearch(Limits limits);

  // Forgets every friend asked and every file found.
  void Clear() EXCLUDES(m_mutex);
  // The friend is asked: its state starts over at now and its files go.
  void Ask(const std::string& userId, std::int64_t now) EXCLUDES(m_mutex);
  // A piece of the friend's answer, numbered as its message is (the first
  // carries the number of pieces), with the files read from it. askNext
  // runs under the lock with the number of the piece to ask for next, when
  // there is one. False when the friend was not asked, or its answer ended:
  // the piece is dropped.
  bool TakePiece(const std::string& userId, std::int32_t number, std::vector<SearchResultRow> files,
                 std::int64_t now, const std::function<void(std::int32_t next)>& askNext) EXCLUDES(m_mutex);
  // The friend's answer ends with what it brought so far (why goes to the log).
  void EndAnswer(const std::string& userId, const std::string& why) EXCLUDES(m_mutex);
  // Stops waiting for the friend's answer, or for every friend's when userId is "".
  void Stop(const std::string& userId) EXCLUDES(m_mutex);

  Completion Check(std::int64_t now) const EXCLUDES(m_mutex);
  // Friends asked, and friends whose answer is finished.
  std::pair<std::size_t, std::size_t> UserCounts() const EXCLUDES(m_mutex);
  // By the user id as asked.
  std::map<std::string, Progress> GetProgress() const EXCLUDES(m_mutex);
  // The files friend by friend (user ids in byte order), path by path.
  Page Results(std::size_t offset, std::size_t limit) const EXCLUDES(m_mutex);

 private:
  struct Hit {
    std::int64_t size = 0;
    std::string hash;
  };
  struct Friend {
    std::string userId;          // as asked
    std::uint32_t total = 0;     // pieces the friend announced; 0 before its first
    std::uint32_t last = 0;      // number of the latest piece taken
    bool stopped = false;        // the page stopped waiting for it
    bool done = false;           // its answer is finished
    std::int64_t time = 0;       // of the request, then of the latest piece
    std::map<std::string, Hit> files;
  };

  // Adds the files not known yet; false when a cap ended the friend's answer.
  bool AddFiles(Friend& asked, std::vector<SearchResultRow>& files) REQUIRES(m_mutex);
  static double ProgressOf(const Friend& asked);

  const Limits m_limits;
  mutable Mutex m_mutex;
  // By the user id in lower case: the service names a friend as it holds the id.
  std::map<std::string, Friend> m_friends GUARDED_BY(m_mutex);
  std::size_t m_files GUARDED_BY(m_mutex) = 0;
};
