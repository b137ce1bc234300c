#pragma once
// The controller as the status, settings and activity pages see it: each
// call goes to the one KyCore, on the web server's I/O threads.
#include "webui/StatusView.h"

class KyCore;

class KyCoreStatusView : public StatusView {
 public:
  explicit KyCoreStatusView(KyCore& core) : m_core(core) {}

  std::map<std::string, std::string> GetStatistics(bool topUploads) override;
  void ResetStatistics() override;
  std::vector<FeedPeriod> BuildFeed(std::uint32_t interval, std::uint32_t start, std::uint32_t offset,
                                    std::uint32_t limit, const std::string& userId) override;
  std::vector<FeedEntry> GetFeedShares(std::int64_t from, std::int64_t to, const std::string& userId,
                                       const std::string& path) override;
  std::vector<AlbumInfo> GetFeedAlbums(std::int64_t from, std::int64_t to, const std::string& userId) override;
  std::map<std::string, std::int32_t> GetFeedInvites(std::int64_t from, std::int64_t to,
                                                     const std::string& kind) override;
  int GetPasswordChangeResult() override;
  void SetPasswordChangeResult(int result) override;
  // False while the session with the service is not set up.
  bool SendPasswordProperty() override;

 private:
  KyCore& m_core;
};
