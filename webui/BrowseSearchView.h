#pragma once
// What the browse and search pages ask of the client controller: a friend's
// listing (the request, its state while it travels and is read, the folders
// from the browse database), the friend's albums, subscriptions and
// downloads, and the search of friends' shares. KyCore stands behind it in
// the program (client/KyCoreBrowseSearchView.h); tests use a fake. Called on
// the web server's threads, several at once; every call answers from the
// controller's state at once (none waits for a friend).
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shares/AlbumInfo.h"
#include "shares/SearchResultRow.h"

class BrowseSearchView {
 public:
  // A friend's listing or album contents asked for and not yet read.
  struct RequestState {
    std::uint32_t receiving = 0;  // a piece of the answer has arrived
    std::uint32_t complete = 0;   // every piece is in; the listing is being read
    std::uint32_t albumList = 0;  // the friend's album list has arrived
    std::int64_t time = 0;        // of the request, then of the latest piece (seconds since 1970)
  };
  // What came of a download asked for: queued, or why not.
  enum class Queued {
    kQueued,
    kDownloaded,  // the file is downloaded already
    kNotListed,   // the friend's listing is not read yet: nothing to find the file or folder in
    kGone,        // the friend's listing is read and no longer holds it
    kRefused,     // the download queue did not take it
  };
  struct SearchProgress {
    double progress = 0.0;
    std::size_t files = 0;
    bool stopped = false;
  };
  struct SearchResult {
    std::string userId;
    SearchResultRow file;
  };
  struct SearchPage {
    std::size_t total = 0;
    std::vector<SearchResult> results;
  };
  // A friend's folder the user subscribed to, as the browse database holds it.
  struct Subscription {
    std::string userId;  // "" when the nick is no contact's any more
    std::string nick;
    std::string path;  // "\"-separated, in the friend's tree
    int status = 0;    // the lowest status of what it holds, as the browse page shows a folder's
    int files = 0;
    int folders = 0;
    std::int64_t size = 0;
  };

  virtual ~BrowseSearchView() = default;

  // --- A friend's listing.
  // Asks the friend unless a request is under way; full asks for all of it.
  virtual bool RequestBrowse(const std::string& userId, bool full) = 0;
  virtual std::optional<RequestState> GetBrowseRequestState(const std::string& userId) = 0;
  // The page gave up waiting: the next browse asks again.
  virtual void ClearBrowseRequestState(const std::string& userId) = 0;
  // Pieces in so far, 0 to 1.
  virtual double GetBrowseProgress(const std::string& userId) = 0;
  // Appends the XML of one folder of the friend's tree ("\"-separated; "" for
  // the top) as the browse database holds it, filtered by the hidden-status
  // mask; false, with nothing appended, for a friend without a contact row.
  virtual bool GenerateBrowseXmlForFolder(const std::string& userId, const std::string& path, std::uint32_t mask,
                                          std::string& out) = 0;
  // 1: new files of the folder and the folders below are downloaded as they appear; 0: not.
  virtual bool SetSubscribeLevel(const std::string& userId, const std::string& path, int level) = 0;
  // The folders the user subscribed to (not those below them), friend by
  // friend, at most limit; empty while no user's data is open.
  virtual std::vector<Subscription> GetSubscriptions(int limit) = 0;

  // --- The friend's albums.
  virtual std::vector<AlbumInfo> GetContactAlbums(const std::string& userId) = 0;
  virtual std::optional<RequestState> GetAlbumRequestState(const std::string& userId, const std::string& album) = 0;
  virtual void ClearAlbumRequestState(const std::string& userId, const std::string& album) = 0;
  virtual double GetAlbumProgress(const std::string& userId, const std::string& album) = 0;
  // The album's contents as last received from the friend; nothing when none are kept.
  virtual std::optional<std::string> ReadAlbumContents(const std::string& userId, const std::string& album) = 0;
  virtual bool IsContactOnline(const std::string& userId) = 0;
  // False when the contents could not be asked for.
  virtual bool RequestAlbumContents(const std::string& userId, const std::string& album) = 0;

  // --- Downloads from the friend.
  // One file of the friend's tree (its "\"-separated path), unless it is
  // downloaded already or the friend's read listing no longer holds it. A
  // file of a listing not read yet (a search result) is queued all the same.
  virtual Queued QueueFile(const std::string& userId, const std::string& path, std::int64_t size, int priority,
                           const std::string& hash) = 0;
  // Every file of the folder and the folders below that the mask lets
  // through; files and folders count what was queued. Refused with the
  // reason when the listing is not read yet or no longer holds the folder.
  virtual Queued QueueFolder(const std::string& userId, const std::string& path, std::uint32_t mask, int& files,
                             int& folders) = 0;

  // --- The search of friends' shares.
  virtual bool CheckIfSearchWasCompeted() = 0;
  virtual void ClearSearchState() = 0;
  // One friend, or every friend on line for "".
  virtual void StartSearch(const std::string& userId, const std::string& query) = 0;
  // Friends asked, and friends whose answer is in.
  virtual std::pair<std::size_t, std::size_t> GetSearchUserCounts() = 0;
  // By user id.
  virtual std::map<std::string, SearchProgress> GetSearchProgress() = 0;
  // Stops waiting for that friend, or for every friend for "".
  virtual void FlagUserEntries(const std::string& userId) = 0;
  // The files found, friend by friend in user id order: the total and those
  // from offset on, at most limit.
  virtual SearchPage GetSearchResults(std::size_t offset, std::size_t limit) = 0;
  // The file's status in the friend's tree, where it is recorded; 0 for a file without a hash.
  virtual int GetFeedEntries(const std::string& userId, const SearchResultRow& file) = 0;
};
