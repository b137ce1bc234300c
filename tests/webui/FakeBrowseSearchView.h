/*
 * Stands in for the controller so page tests run without a network or real contacts. A test fills
 * the public fields, makes its requests, then compares the text lines that Calls returns. Calls
 * that ask for work or change state leave a line, while most plain queries just return a field.
 * The mutex covers the record and the request states, which the clearing calls change while pages
 * may be asking for them.
 */
#pragma once
// The controller behind the browse and search pages in their tests: states
// and answers the test sets, and a record of what the pages asked for.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Mutex.h"
#include "webui/BrowseSearchView.h"

class FakeBrowseSearchView : public BrowseSearchView {
 public:
  // Always reports success and leaves m_browseState alone, so a test that wants a browse in
  // progress sets the state itself.
  bool RequestBrowse(const std::string& userId, bool full) override {
    MutexLock lock(m_mutex);
    m_calls.push_back("browse " + userId + (full ? " full" : ""));
    return true;
  }
  std::optional<RequestState> GetBrowseRequestState(const std::string&) override {
    MutexLock lock(m_mutex);
    return m_browseState;
  }
  // Besides the record, this empties the state, so the next GetBrowseRequestState returns nothing,
  // as after a real clear.
  void ClearBrowseRequestState(const std::string& userId) override {
    MutexLock lock(m_mutex);
    m_calls.push_back("clear " + userId);
    m_browseState.reset();
  }
  // Read without the lock, so the test must set it before requests can run on another thread. The
  // same holds for the other fields returned this way.
  double GetBrowseProgress(const std::string&) override { return m_progress; }
  bool GenerateBrowseXmlForFolder(const std::string& userId, const std::string& path, std::uint32_t mask,
                                  std::string& out) override {
    MutexLock lock(m_mutex);
    m_calls.push_back("list " + userId + " " + path + " " + std::to_string(mask));
    // The listing is appended, so whatever the caller already wrote to out stays in front of it.
    out += m_listing;
    return true;
  }
  bool SetSubscribeLevel(const std::string& userId, const std::string& path, int level) override {
    MutexLock lock(m_mutex);
    m_calls.push_back("subscribe " + userId + " " + path + " " + std::to_string(level));
    return true;
  }
  std::vector<Subscription> GetSubscriptions(int limit) override {
    MutexLock lock(m_mutex);
    m_calls.push_back("subscriptions " + std::to_string(limit));
    return m_subscriptions;
  }
  std::vector<AlbumInfo> GetContactAlbums(const std::string&) override { return m_albums; }
  std::optional<RequestState> GetAlbumRequestState(const std::string&, const std::string&) override {
    MutexLock lock(m_mutex);
    return m_albumState;
  }
  void ClearAlbumRequestState(const std::string&, const std::string& album) override {
    MutexLock lock(m_mutex);
    // Only the album is recorded, not the user, so tests can't tell from this line whose album was
    // cleared.
    m_calls.push_back("clear album " + album);
    m_albumState.reset();
  }
  double GetAlbumProgress(const std::string&, const std::string&) override { return m_progress; }
  std::optional<std::string> ReadAlbumContents(const std::string&, const std::string&) override {
    return m_albumContents;
  }
  bool IsContactOnline(const std::string&) override { return m_online; }
  bool RequestAlbumContents(const std::string&, const std::string& album) override {
    MutexLock lock(m_mutex);
    m_calls.push_back("ask album " + album);
    // The request is recorded even when the answer is false, so a test can see that a refused
    // request was made.
    return m_albumRequests;
  }
  Queued QueueFile(const std::string& userId, const std::string& path, std::int64_t size, int priority,
                   const std::string& hash) override {
    MutexLock lock(m_mutex);
    m_calls.push_back("file " + userId + " " + path + " " + std::to_string(size) + " " + std::to_string(priority) +
                      " " + hash);
    return m_queued;
  }
  Queued QueueFolder(const std::string& userId, const std::string& path, std::uint32_t mask, int& files,
                     int& folders) override {
    MutexLock lock(m_mutex);
    m_calls.push_back("folder " + userId + " " + path + " " + std::to_string(mask));
    // Fixed counts that a test can look for in the page. They are set whatever m_queued says, even
    // for a refusal.
    files = 7;
    folders = 2;
    return m_queued;
  }
  bool CheckIfSearchWasCompeted() override { return m_searchOver; }
  void ClearSearchState() override {
    MutexLock lock(m_mutex);
    m_calls.push_back("clear search");
  }
  void StartSearch(const std::string& userId, const std::string& query) override {
    MutexLock lock(m_mutex);
    m_calls.push_back("search " + userId + ": " + query);
  }
  std::pair<std::size_t, std::size_t> GetSearchUserCounts() override { return {3, 1}; }
  std::map<std::string, SearchProgress> GetSearchProgress() override { return m_searchProgress; }
  void FlagUserEntries(const std::string& userId) override {
    MutexLock lock(m_mutex);
    m_calls.push_back("stop " + userId);
  }
  // Total is the full number of results, not the size of the page. With five results, offset 3 and
  // limit 10, the page holds the last two and total is 5; an offset past the end gives an empty
  // page with the same total.
  SearchPage GetSearchResults(std::size_t offset, std::size_t limit) override {
    SearchPage page;
    page.total = m_results.size();
    for (std::size_t i = offset; i < m_results.size() && page.results.size() < limit; ++i) {
      page.results.push_back(m_results[i]);
    }
    return page;
  }
  // A file without a hash has no feed entries; any other has 3, so one listing can show both
  // cases.
  int GetFeedEntries(const std::string&, const SearchResultRow& file) override { return file.hash.empty() ? 0 : 3; }

  std::vector<std::string> Calls() {
    MutexLock lock(m_mutex);
    // Hands over the record and leaves it empty, so each check sees only the calls made since the
    // previous one.
    return std::exchange(m_calls, {});
  }

  // Set by the test before the requests it makes.
  std::optional<RequestState> m_browseState;
  std::optional<RequestState> m_albumState;
  double m_progress = 0.0;
  std::string m_listing =
      "<response last_browse=\"5\"><file name=\"a\" size=\"1\" hash=\"ab\" status=\"0\"/>\n</response>";
  std::vector<AlbumInfo> m_albums;
  std::vector<Subscription> m_subscriptions;
  std::optional<std::string> m_albumContents;
  bool m_online = true;
  bool m_albumRequests = true;
  // Queueing is refused unless a test chooses otherwise; files and folders share this answer.
  Queued m_queued = Queued::kRefused;
  // With true as the default, a search counts as finished from the start; a test of a running
  // search sets it to false.
  bool m_searchOver = true;
  std::map<std::string, SearchProgress> m_searchProgress;
  std::vector<SearchResult> m_results;

 private:
  Mutex m_mutex;
  // Private, so tests can reach it only through Calls, which takes the lock.
  std::vector<std::string> m_calls GUARDED_BY(m_mutex);
};
