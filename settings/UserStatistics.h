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
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class Database;
class SettingsStore;
struct UserStatisticsLegacy;

class UserStatistics {
 public:
  // Seconds since 1970.
  using Clock = std::function<std::int64_t()>;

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
  // this object. An empty clock reads the system time.
  explicit UserStatistics(Database& database, Clock clock = {});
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
  // True when stored counters were loaded or an older file imported.
  bool CheckVersion();
  bool ImportLegacy();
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
    kLockCount,
  };

  std::int64_t Now() const;
  void MarkChanged(Tag tag);  // caller holds the tag's group lock or all locks
  void SetAllChanged();       // caller holds all locks
  void ClearCountersLocked();
  void ApplyLegacy(const UserStatisticsLegacy& legacy);  // caller holds all locks
  std::vector<std::pair<std::string, std::int64_t>> SaveItems();  // caller holds all locks

  SettingsStore* Store() const;
  std::int64_t Stored(SettingsStore& store, const std::string& key);

  std::array<bool, kTagCount> m_bChanged{};
  std::array<std::mutex, kLockCount> m_locks;
  std::mutex m_saveMutex;  // one snapshot-and-write at a time, so an older snapshot never lands last
  Database& m_database;
  Clock m_clock;
  std::string m_strUserId;  // whose counters these are; set by Init

  std::int64_t m_tLastReset = 0;
  std::uint64_t m_nBytesDownloaded = 0;
  std::uint64_t m_nBytesUploaded = 0;
  std::uint32_t m_nFilesDownloaded = 0;
  std::uint32_t m_nFilesUploaded = 0;
  std::uint32_t m_nTimesBrowsed = 0;
  std::int64_t m_tClientStart = 0;
  std::uint32_t m_nTimesStarted = 1;
  // The user whose stored start count already includes this start, so that
  // a second sign-in in the same run does not count it again.
  std::string m_strStartCountedFor;
  std::uint32_t m_nLoginCount = 0;
  std::int64_t m_tLogin = 0;
  std::int64_t m_tLastLogout = 0;
  double m_dTotalOnline = 0.0;
  std::int64_t m_tSessionStart = -1;  // 0 or less: no open session
  std::int64_t m_tLastSessionEnd = 0;
  std::uint32_t m_nImSent = 0;
  std::uint32_t m_nImReceived = 0;
  std::uint32_t m_nPhotosVideos = 0;
  std::uint32_t m_nPhotosVideosViewed = 0;
  std::atomic<std::int64_t> m_tLastSave{0};
  std::uint32_t m_nSharedFolders = 0;
  std::uint32_t m_nSharedFiles = 0;
  std::uint64_t m_nBytesShared = 0;
  std::uint32_t m_bShareStatsWithPublic = 1;
  std::atomic<bool> m_bAnyChanged{false};
  std::uint32_t m_nSearchCount = 0;
  std::array<std::uint32_t, kDownloadWays> m_nDownloadMethod{};
  std::array<std::uint32_t, kUploadWays> m_nUploadMethod{};
  std::int64_t m_tLastSharesUpdate = 0;
};
