#pragma once
// The browse and search pages' view of the one KyCore: each call forwards
// to the controller's browsing and search services or to the browse
// database of the open session (nothing while none is open).
#include <optional>
#include <string>

#include "peers/BrowseEntry.h"
#include "webui/BrowseSearchView.h"

class KyCore;

class KyCoreBrowseSearchView : public BrowseSearchView {
 public:
  explicit KyCoreBrowseSearchView(KyCore& core) : m_core(core) {}

  bool RequestBrowse(const std::string& userId, bool full) override;
  std::optional<RequestState> GetBrowseRequestState(const std::string& userId) override;
  void ClearBrowseRequestState(const std::string& userId) override;
  double GetBrowseProgress(const std::string& userId) override;
  bool GenerateBrowseXmlForFolder(const std::string& userId, const std::string& path, std::uint32_t mask,
                                  std::string& out) override;
  bool SetSubscribeLevel(const std::string& userId, const std::string& path, int level) override;
  std::vector<Subscription> GetSubscriptions(int limit) override;

  std::vector<AlbumInfo> GetContactAlbums(const std::string& userId) override;
  std::optional<RequestState> GetAlbumRequestState(const std::string& userId, const std::string& album) override;
  void ClearAlbumRequestState(const std::string& userId, const std::string& album) override;
  double GetAlbumProgress(const std::string& userId, const std::string& album) override;
  // The cache file "<user id>_<album>_album.xml" of the server folder, when
  // both names are single file name components and it reads whole.
  std::optional<std::string> ReadAlbumContents(const std::string& userId, const std::string& album) override;
  bool IsContactOnline(const std::string& userId) override;
  bool RequestAlbumContents(const std::string& userId, const std::string& album) override;

  Queued QueueFile(const std::string& userId, const std::string& path, std::int64_t size, int priority,
                   const std::string& hash) override;
  Queued QueueFolder(const std::string& userId, const std::string& path, std::uint32_t mask, int& files,
                     int& folders) override;

  bool CheckIfSearchWasCompeted() override;
  void ClearSearchState() override;
  void StartSearch(const std::string& userId, const std::string& query) override;
  std::pair<std::size_t, std::size_t> GetSearchUserCounts() override;
  std::map<std::string, SearchProgress> GetSearchProgress() override;
  void FlagUserEntries(const std::string& userId) override;
  SearchPage GetSearchResults(std::size_t offset, std::size_t limit) override;
  int GetFeedEntries(const std::string& userId, const SearchResultRow& file) override;

 private:
  // Why the friend's tree cannot give path (a folder, or a file); nothing
  // when it holds it (then in listed), or, with takeUnread, when the
  // friend's listing is not read yet.
  std::optional<Queued> RefusalFor(const std::string& userId, const std::string& path, bool folder, bool takeUnread,
                                   std::optional<BrowseEntry>& listed);

  KyCore& m_core;
};
