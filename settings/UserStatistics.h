#pragma once
// The usage counters of the signed-in user (transfers, bytes, messages,
// browses, searches, logins, time on line) and the figures of their shares.
// Kept in memory, saved as "s_" rows of UserSettings at most every 300 s
// (unless forced), listed on the statistics page and summarised for the
// service's "stats" message. Called from many threads.
//
// Locks: ten group locks; operations on one group take its lock, whole-object
// operations (load, import, clear, collect, report, the session operations
// and a save's snapshot) take all ten in index order. A save writes its
// snapshot after releasing them, so no counter waits for the database.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Mutex.h"

class Database;
class SettingsStore;

// Every group lock of UserStatistics, in index order, for the annotations.
// owner is "this->" or "object.".
#define QUORVEL_STATISTICS_LOCKS(owner)                                                                     \
  owner m_locks[kLockImSent], owner m_locks[kLockImReceived], owner m_locks[kLockBrowsed],                 \
      owner m_locks[kLockDownloads], owner m_locks[kLockUploads], owner m_locks[kLockViewed],              \
      owner m_locks[kLockShares], owner m_locks[kLockSearches], owner m_locks[kLockSharesUpdate],          \
      owner m_locks[kLockBytesShared], owner m_locks[kLockSession]
struct UserStatisticsLegacy;

class UserStatistics {
 public:
  // Seconds since 1970.

  // The tags of the "stats" message, in their order.
  enum Tag {
    kNumSharedFiles,
    kNumSharedFolders,
    kNumFilesDownloaded,
    kNumFilesUploaded,
    kNumPhotosAndVideos,
    kNumPhotosVideosViewed,
    kTotalBytesDownloaded,
    kTotalBytesUploaded,
    kNumBytesShared,
    kTagCount,
  };

  static constexpr std::int64_t kSaveInterval = 300;
  static constexpr int kVersion = 1;
  static constexpr const char* kLegacyFileName = "statistics.dat";
  static constexpr int kDownloadWays = 3;
  static constexpr int kUploadWays = 4;

  // database (with its settings store and transfer history) must outlive
  // this object. Times come from the environment's wall clock.
  explicit UserStatistics(Database& database);
  UserStatistics(const UserStatistics&) = delete;
  UserStatistics& operator=(const UserStatistics&) = delete;

  // For a newly set-up session, after the user's Database is open: loads,
  // upgrades or imports the stored counters of its user, then saves at once.
  void Init();
  // False when skipped: saved less than 300 s ago (unless forced), no open
  // user database, or the write failed.
  bool Save(bool force);
  bool SaveNow() { return Save(true); }
  void Load();
  // True when stored counters were loaded or an older file imported. An
  // upgrade stores the counters and the new version as one write, and only
  // then moves the imported file aside; if that write fails, the next
  // sign-in imports the file again.
  bool CheckVersion();
  // Reads the older statistics file into the counters; importedFile names it
  // when it was taken (the caller moves it aside once the counters are stored).
  bool ImportLegacy(std::string& importedFile);
  void ClearCounters();
  // The statistics page's reset.
  void Reset();

  void AddImSent();
  void AddImReceived();
  void AddTimesBrowsed();
  // way: 0..2 for downloads, 0..3 for uploads; other values count the file but no way.
  void AddFileDownloaded(int way);
  void AddFileUploaded(int way);
  void AddBytesDownloaded(std::uint64_t bytes);
  void AddBytesUploaded(std::uint64_t bytes);
  void AddPhotoVideoViewed();
  void AddSearch();
  void SetRecursiveSharedFolders(std::uint32_t count);
  void SetSharedFiles(std::uint32_t count);
  // These three do not save.
  void SetBytesShared(std::uint64_t bytes);
  void SetNumPhotosAndVideos(std::uint32_t count);
  void StampSharesUpdate();

  void OnLogin();
  void OnLogout();
  void OnSessionStart();
  // Only with a session open: adds its length to the time on line.
  void OnSessionEnd();

  double SecondsSinceStart() const;

  // Appends "<Tag>value</Tag>" for each changed tag and clears those flags,
  // while sharing with the public is allowed; otherwise appends nothing and
  // keeps the flags. Clears the any-changed flag either way.
  void CollectChanges(std::vector<std::string>& out);
  // (name, value) pairs for the statistics page; withTops adds the most
  // uploaded files and photos.
  void Report(std::vector<std::pair<std::string, std::string>>& out, bool withTops);

  // What the statistics page and the timer read.
  std::uint32_t GetNumPhotosVideos();
  std::uint32_t GetSharedFolders();
  std::uint32_t GetSharedFiles();
  bool AnyChanged() const { return m_bAnyChanged.load(); }

 private:
  class AllLocks;
  enum LockGroup {
    kLockImSent,
    kLockImReceived,
    kLockBrowsed,
    kLockDownloads,
    kLockUploads,
    kLockViewed,
    kLockShares,
    kLockSearches,
    kLockSharesUpdate,
    kLockBytesShared,
    kLockSession,  // what only whole-object operations touch (logins, sessions, resets)
    kLockCount,
  };

  std::int64_t Now() const;
  // The tag's flag is its own memory location, written under the tag's group lock or all locks.
  void MarkChanged(Tag tag);
  void SetAllChanged() REQUIRES(QUORVEL_STATISTICS_LOCKS(this->));
  void ClearCountersLocked() REQUIRES(QUORVEL_STATISTICS_LOCKS(this->));
  void ApplyLegacy(const UserStatisticsLegacy& legacy) REQUIRES(QUORVEL_STATISTICS_LOCKS(this->));
  std::vector<std::pair<std::string, std::int64_t>> SaveItems() REQUIRES(QUORVEL_STATISTICS_LOCKS(this->));

  SettingsStore* Store() const;

  std::array<bool, kTagCount> m_bChanged{};
  std::array<Mutex, kLockCount> m_locks;
  Mutex m_saveMutex;  // one snapshot-and-write at a time, so an older snapshot never lands last
  Database& m_database;
  std::string m_strUserId GUARDED_BY(m_locks[kLockSession]);  // whose counters these are; set by Init

  std::int64_t m_tLastReset GUARDED_BY(m_locks[kLockSession]) = 0;
  std::uint64_t m_nBytesDownloaded GUARDED_BY(m_locks[kLockDownloads]) = 0;
  std::uint64_t m_nBytesUploaded GUARDED_BY(m_locks[kLockUploads]) = 0;
  std::uint32_t m_nFilesDownloaded GUARDED_BY(m_locks[kLockDownloads]) = 0;
  std::uint32_t m_nFilesUploaded GUARDED_BY(m_locks[kLockUploads]) = 0;
  std::uint32_t m_nTimesBrowsed GUARDED_BY(m_locks[kLockBrowsed]) = 0;
  std::int64_t m_tClientStart = 0;
  std::uint32_t m_nTimesStarted GUARDED_BY(m_locks[kLockSession]) = 1;
  // The user whose stored start count already includes this start, so that
  // a second sign-in in the same run does not count it again.
  std::string m_strStartCountedFor GUARDED_BY(m_locks[kLockSession]);
  std::uint32_t m_nLoginCount GUARDED_BY(m_locks[kLockSession]) = 0;
  std::int64_t m_tLogin GUARDED_BY(m_locks[kLockSession]) = 0;
  std::int64_t m_tLastLogout GUARDED_BY(m_locks[kLockSession]) = 0;
  double m_dTotalOnline GUARDED_BY(m_locks[kLockSession]) = 0.0;
  std::int64_t m_tSessionStart GUARDED_BY(m_locks[kLockSession]) = -1;  // 0 or less: no open session
  std::int64_t m_tLastSessionEnd GUARDED_BY(m_locks[kLockSession]) = 0;
  std::uint32_t m_nImSent GUARDED_BY(m_locks[kLockImSent]) = 0;
  std::uint32_t m_nImReceived GUARDED_BY(m_locks[kLockImReceived]) = 0;
  std::uint32_t m_nPhotosVideos GUARDED_BY(m_locks[kLockShares]) = 0;
  std::uint32_t m_nPhotosVideosViewed GUARDED_BY(m_locks[kLockViewed]) = 0;
  std::atomic<std::int64_t> m_tLastSave{0};
  std::uint32_t m_nSharedFolders GUARDED_BY(m_locks[kLockShares]) = 0;
  std::uint32_t m_nSharedFiles GUARDED_BY(m_locks[kLockShares]) = 0;
  std::uint64_t m_nBytesShared GUARDED_BY(m_locks[kLockBytesShared]) = 0;
  std::uint32_t m_bShareStatsWithPublic GUARDED_BY(m_locks[kLockSession]) = 1;
  std::atomic<bool> m_bAnyChanged{false};
  std::uint32_t m_nSearchCount GUARDED_BY(m_locks[kLockSearches]) = 0;
  std::array<std::uint32_t, kDownloadWays> m_nDownloadMethod GUARDED_BY(m_locks[kLockDownloads]){};
  std::array<std::uint32_t, kUploadWays> m_nUploadMethod GUARDED_BY(m_locks[kLockUploads]){};
  std::int64_t m_tLastSharesUpdate GUARDED_BY(m_locks[kLockSharesUpdate]) = 0;
};
