/*
 * Hands back values a test stored beforehand through the Set overloads, and notes the requests as
 * lines of text that TakeCalls returns. The arguments of a query go into its line but do not
 * select or trim the answer. Methods with an answer from the state note and read it under one
 * lock, except SendPasswordProperty, which goes through Note first. Reading or setting the
 * password change result leaves no line.
 */
#pragma once
// The statistics, feed and password services behind the pages in their
// tests: answers come from what the test set, and every call is written down.
#include <string>
#include <utility>
#include <vector>

#include "platform/Mutex.h"
#include "webui/StatusView.h"

class FakeStatusView : public StatusView {
 public:
  std::map<std::string, std::string> GetStatistics(bool topUploads) override {
    MutexLock lock(m_mutex);
    // The flag shows in the record alone; the statistics returned are the same either way.
    m_calls.push_back(topUploads ? "statistics with tops" : "statistics");
    return m_statistics;
  }
  void ResetStatistics() override { Note("reset"); }
  std::vector<FeedPeriod> BuildFeed(std::uint32_t interval, std::uint32_t start, std::uint32_t offset,
                                    std::uint32_t limit, const std::string& userId) override {
    MutexLock lock(m_mutex);
    // Interval 3600, start 0, offset 20, limit 10 and user "u" give "feed 3600 0 20 10 u".
    m_calls.push_back("feed " + std::to_string(interval) + " " + std::to_string(start) + " " + std::to_string(offset) +
                      " " + std::to_string(limit) + " " + userId);
    // All stored periods come back, even when there are more than the limit asked for.
    return m_periods;
  }
  std::vector<FeedEntry> GetFeedShares(std::int64_t from, std::int64_t to, const std::string& userId,
                                       const std::string& path) override {
    MutexLock lock(m_mutex);
    m_calls.push_back("shares " + std::to_string(from) + " " + std::to_string(to) + " " + userId + " " + path);
    return m_entries;
  }
  std::vector<AlbumInfo> GetFeedAlbums(std::int64_t from, std::int64_t to, const std::string& userId) override {
    MutexLock lock(m_mutex);
    m_calls.push_back("albums " + std::to_string(from) + " " + std::to_string(to) + " " + userId);
    return m_albums;
  }
  std::map<std::string, std::int32_t> GetFeedInvites(std::int64_t from, std::int64_t to,
                                                     const std::string& kind) override {
    MutexLock lock(m_mutex);
    m_calls.push_back("invites " + std::to_string(from) + " " + std::to_string(to) + " " + kind);
    return m_invites;
  }
  int GetPasswordChangeResult() override {
    MutexLock lock(m_mutex);
    return m_result;
  }
  // Part of the interface, so a handler and a test write the same value, and the last write wins.
  void SetPasswordChangeResult(int result) override {
    MutexLock lock(m_mutex);
    m_result = result;
  }
  bool SendPasswordProperty() override {
    // Note takes the mutex and frees it on return, so it has to run before the lock below.
    Note("send password");
    MutexLock lock(m_mutex);
    return m_sendWorks;
  }

  // What the handlers asked for, in order.
  std::vector<std::string> TakeCalls() {
    MutexLock lock(m_mutex);
    return std::exchange(m_calls, {});
  }
  // The overloads differ by argument type alone, so a bare {} would be ambiguous; pass a value of
  // a named type to clear an answer.
  void Set(std::map<std::string, std::string> statistics) {
    MutexLock lock(m_mutex);
    m_statistics = std::move(statistics);
  }
  void Set(std::vector<FeedPeriod> periods) {
    MutexLock lock(m_mutex);
    m_periods = std::move(periods);
  }
  void Set(std::vector<FeedEntry> entries) {
    MutexLock lock(m_mutex);
    m_entries = std::move(entries);
  }
  void Set(std::vector<AlbumInfo> albums) {
    MutexLock lock(m_mutex);
    m_albums = std::move(albums);
  }
  // Told apart from the statistics by the mapped type, a number here and text there.
  void Set(std::map<std::string, std::int32_t> invites) {
    MutexLock lock(m_mutex);
    m_invites = std::move(invites);
  }
  void SetSendWorks(bool works) {
    MutexLock lock(m_mutex);
    m_sendWorks = works;
  }

 private:
  bool Note(const std::string& call) {
    MutexLock lock(m_mutex);
    m_calls.push_back(call);
    return true;
  }

  Mutex m_mutex;
  std::vector<std::string> m_calls GUARDED_BY(m_mutex);
  std::map<std::string, std::string> m_statistics GUARDED_BY(m_mutex);
  std::vector<FeedPeriod> m_periods GUARDED_BY(m_mutex);
  std::vector<FeedEntry> m_entries GUARDED_BY(m_mutex);
  std::vector<AlbumInfo> m_albums GUARDED_BY(m_mutex);
  std::map<std::string, std::int32_t> m_invites GUARDED_BY(m_mutex);
  int m_result GUARDED_BY(m_mutex) = 0;
  // Sending succeeds until a test turns it off; the attempt is noted in both cases.
  bool m_sendWorks GUARDED_BY(m_mutex) = true;
};
