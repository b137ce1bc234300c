#pragma once
// What the status, settings and activity pages ask of the client controller:
// the usage statistics, the activity feed period by period with the details
// of one of its entries, and the password change. KyCore stands behind it in
// the program (client/KyCoreStatusView.h); tests use a fake. Called on the
// web server's threads, several at once.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "shares/AlbumInfo.h"

class StatusView {
 public:
  // One file or folder a friend added, as the feed shows it.
  struct FeedEntry {
    std::uint32_t status = 0;
    bool folder = false;
    std::uint32_t folders = 0;  // folders only: what was added below it
    std::uint32_t files = 0;
    std::string hash;  // files only
    std::string path;  // inside the friend's tree, components joined by backslashes
    std::uint64_t size = 0;
    std::int64_t added = 0;  // seconds since 1970
  };
  // What one friend added to the shares in one period.
  struct FeedShares {
    std::vector<FeedEntry> entries;
    std::int32_t folders = 0;
    std::int32_t files = 0;
    std::uint64_t size = 0;
  };
  struct FeedAlbums {
    std::vector<AlbumInfo> albums;
    std::int32_t total = 0;
  };
  // The kinds of invitation and profile events, in the feed's order.
  enum EventKind { kAwaiting = 0, kRejected = 1, kInvited = 2, kProfile = 3, kEventKinds = 4 };
  static constexpr std::array<const char*, kEventKinds> kEventNames = {"awaiting", "rejected", "invited", "profile"};
  // One period of the feed, [begin, end) in seconds since 1970.
  struct FeedPeriod {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    std::map<std::string, FeedShares> shares;  // user id -> the friend's new files and folders
    std::map<std::string, FeedAlbums> albums;  // user id -> the friend's new albums
    // Per kind: user id -> the event's time, the newest as many as the feed's limit.
    std::array<std::map<std::string, std::int32_t>, kEventKinds> events;
    // Per kind: every event of the period, listed or not.
    std::array<std::int32_t, kEventKinds> eventCounts{};
  };

  virtual ~StatusView() = default;

  // --- Usage statistics: item name -> value text, the first value of a name kept.
  virtual std::map<std::string, std::string> GetStatistics(bool topUploads) = 0;
  virtual void ResetStatistics() = 0;

  // --- The activity feed. The periods interval hours long, from start to
  // offset hours back from now, newest first (see FeedPeriods); limit is
  // how many entries of each friend and kind a period lists. An empty user
  // id is every friend.
  virtual std::vector<FeedPeriod> BuildFeed(std::uint32_t interval, std::uint32_t start, std::uint32_t offset,
                                            std::uint32_t limit, const std::string& userId) = 0;
  // The friend's entries added in [from, to) directly inside the folder ("" the top).
  virtual std::vector<FeedEntry> GetFeedShares(std::int64_t from, std::int64_t to, const std::string& userId,
                                               const std::string& path) = 0;
  virtual std::vector<AlbumInfo> GetFeedAlbums(std::int64_t from, std::int64_t to, const std::string& userId) = 0;
  // kind: "awaiting", "rejected" or "invited"; user id -> time.
  virtual std::map<std::string, std::int32_t> GetFeedInvites(std::int64_t from, std::int64_t to,
                                                             const std::string& kind) = 0;

  // --- The password change: 0 pending, -1 the new passwords differ, -3 too
  // short, -4 the current one is wrong, 1 the service took the new one.
  virtual int GetPasswordChangeResult() = 0;
  virtual void SetPasswordChangeResult(int result) = 0;
  // Sends the stored password hash to the service; false when it could not be sent.
  virtual bool SendPasswordProperty() = 0;
};
