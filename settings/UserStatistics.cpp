/*
 * Keeps a user's activity counters in memory and stores them as integer rows of the settings
 * table. Init loads them, or upgrades from an older statistics file, once the database is open.
 * The event methods change a counter under its group's lock, release that lock and then ask for a
 * save, which is skipped when the last one was too recent. Save copies the stored counters under
 * all group locks and writes them as one batch. CollectChanges hands out the public figures that
 * changed since they were last collected, Report the wider list. m_saveMutex comes before the
 * group locks, never after one.
 */
#include "settings/UserStatistics.h"

#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/Logger.h"
#include "base/Text.h"
#include "platform/Env.h"
#include "settings/SettingsStore.h"
#include "settings/UserSettingsKeys.h"
#include "settings/UserStatisticsLegacy.h"
#include "storage/Database.h"
#include "storage/TransferHistoryTable.h"

namespace {

// Each stored counter is one row. SaveItems and Load must use the same key: a renamed one reads as
// a missing row, which Stored turns into 0 without any error.
constexpr const char* kLastReset = "s_lastresettime";
constexpr const char* kBytesDownloaded = "s_totalbytesdownloaded";
constexpr const char* kBytesUploaded = "s_totalbytesuploaded";
constexpr const char* kFilesDownloaded = "s_filesdownloaded";
constexpr const char* kFilesUploaded = "s_filesuploaded";
constexpr const char* kTimesBrowsed = "s_timesbrowsed";
constexpr const char* kTimesStarted = "s_timesclientstarted";
constexpr const char* kLoginCount = "s_logincount";
constexpr const char* kLoginTime = "s_logintime";
constexpr const char* kLastLogout = "s_lastlogouttime";
constexpr const char* kTotalOnline = "s_totaltimeonline";
constexpr const char* kSessionStart = "s_sessionstarttime";
constexpr const char* kLastSessionEnd = "s_lastsessionendtime";
constexpr const char* kImSent = "s_imsent";
constexpr const char* kImReceived = "s_imreceived";
constexpr const char* kPhotosVideosViewed = "s_photosvideosviewed";
constexpr const char* kSharedFolders = "s_recursivesharedfoldersnum";
constexpr const char* kSharedFiles = "s_sharedfilesnum";
constexpr const char* kShareWithPublic = "s_sharestatswithpublic";
constexpr const char* kSearchCount = "s_searchcount";
// Completed with the index of the way, so way 0 is kept in s_downloadmethodcount_0. Renumbering
// the ways would attach old counts to the wrong ones.
constexpr const char* kDownloadMethodPrefix = "s_downloadmethodcount_";
constexpr const char* kUploadMethodPrefix = "s_uploadmethodcount_";

// A file this large is no statistics file; it is not read into memory.
constexpr std::uintmax_t kMaxLegacyFileSize = 16 * 1024 * 1024;

// Indexed by Tag, as are m_bChanged and the values in CollectChanges. A new tag needs the same
// place in all of them, or a figure goes out under another one's name.
const char* const kTagNames[UserStatistics::kTagCount] = {
    "NumSharedFiles",        "NumSharedFolders",     "NumFilesDownloaded",
    "NumFilesUploaded",      "NumPhotosAndVideos",   "NumPhotosVideosViewed",
    "TotalBytesDownloaded",  "TotalBytesUploaded",   "NumBytesShared",
};

std::string TwoDecimals(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

// "<user>::A<album>::N<file>" is shown as "<album>\<file>".
std::string PhotoName(const std::string& name) {
  // For example, bob::AHoliday::Nsea.jpg becomes Holiday\sea.jpg. The search for ::N starts behind
  // ::A, so the same characters in the user part do not match. A name that lacks either marker
  // comes back unchanged.
  std::size_t album = name.find("::A");
  if (album == std::string::npos) return name;
  std::size_t file = name.find("::N", album + 3);
  if (file == std::string::npos) return name;
  return name.substr(album + 3, file - album - 3) + "\\" + name.substr(file + 3);
}

// Keeps the low 32 bits, so a stored 4294967297 would read as 1. Negative rows do not get this
// far, because Stored has made them 0.
std::uint32_t ToU32(std::int64_t value) { return static_cast<std::uint32_t>(value); }

std::int64_t Stored(SettingsStore& store, const std::string& key) {
  // A missing key, and a stored -1, read 0.
  const std::int64_t value = store.GetInt64(key);
  return value < 0 ? 0 : value;
}

}  // namespace

// Takes every group lock in index order, so it cannot deadlock with another
// holder of all of them nor with an operation that holds one.
class SCOPED_CAPABILITY UserStatistics::AllLocks {
 public:
  explicit AllLocks(UserStatistics& stats) ACQUIRE(QUORVEL_STATISTICS_LOCKS(stats.)) : m_all(stats.m_locks) {
    for (Mutex& lock : m_all) lock.Lock();
  }
  ~AllLocks() RELEASE() {
    for (auto it = m_all.rbegin(); it != m_all.rend(); ++it) it->Unlock();
  }
  // A copy would unlock every mutex a second time when it is destroyed.
  AllLocks(const AllLocks&) = delete;
  AllLocks& operator=(const AllLocks&) = delete;

 private:
  std::array<Mutex, kLockCount>& m_all;
};

// Reads no table; Init brings in the stored counters later. All tags start as changed, so the
// first collection with public sharing on gives out every figure, not just those that moved.
UserStatistics::UserStatistics(Database& database) : m_database(database) {
  m_bChanged.fill(true);
  m_tClientStart = Now();
  ClearCounters();
}

std::int64_t UserStatistics::Now() const {
  return platform::GetEnv().UnixTime();
}

// The caller holds the lock of the tag's group. The tag's own flag decides what CollectChanges
// puts out; the common one only tells that something changed since the last collection.
void UserStatistics::MarkChanged(Tag tag) {
  m_bChanged[tag] = true;
  m_bAnyChanged = true;
}

void UserStatistics::SetAllChanged() {
  m_bChanged.fill(true);
  m_bAnyChanged = true;
}

// Null while there is no settings table or it has no user folder yet. Save and the upgrade then
// give up, and Load fills in zeros.
SettingsStore* UserStatistics::Store() const {
  SettingsStore* store = m_database.GetTable<SettingsStore>();
  return store && store->HasUserDir() ? store : nullptr;
}

// Expects the database to be open for a user; without one the counters are cleared and nothing is
// saved. The user id is taken first because Load compares it to decide whether this start is
// counted. The locks are released in between, since CheckVersion takes them itself.
void UserStatistics::Init() {
  {
    AllLocks all(*this);
    m_strUserId = m_database.GetUserId();
  }
  bool loaded = CheckVersion();
  {
    AllLocks all(*this);
    if (!loaded) ClearCountersLocked();
    // Whatever happened above, the count now reflects this start for this user.
    m_strStartCountedFor = m_strUserId;
  }
  // Forced: the version is stored already and an imported file renamed, so a
  // throttled save here could lose the imported counters for good.
  Save(true);
}

// True only when the rows were written; false can simply mean that the last save was too recent. A
// skipped save loses nothing while the program runs, because the next one writes the full set and
// not a difference.
bool UserStatistics::Save(bool force) {
  const std::int64_t now = Now();
  if (!force && now - m_tLastSave.load() < kSaveInterval) return false;
  SettingsStore* store = Store();
  if (!store) return false;
  // Noted before the write, so calls that arrive while it is running are already held back by the
  // interval.
  m_tLastSave = now;
  // Held from the copy to the end of the write. Otherwise a save with an older copy could finish
  // after a newer one and put old counts back. The group locks cover only the copy, so counting
  // goes on during the write.
  MutexLock saveGuard(m_saveMutex);
  std::vector<std::pair<std::string, std::int64_t>> items;
  {
    AllLocks all(*this);
    items = SaveItems();
  }
  if (store->SetInt64Batch(items)) return true;
  Log("STATS: Saving the statistics failed; they stay in memory");
  return false;
}

// The caller holds every group lock, so all rows describe the same moment. The shared bytes, the
// photo and video count and the time of the last shares update are not among them.
std::vector<std::pair<std::string, std::int64_t>> UserStatistics::SaveItems() {
  std::vector<std::pair<std::string, std::int64_t>> items = {
      {kLastReset, m_tLastReset},
      {kBytesDownloaded, static_cast<std::int64_t>(m_nBytesDownloaded)},
      {kBytesUploaded, static_cast<std::int64_t>(m_nBytesUploaded)},
      {kFilesDownloaded, m_nFilesDownloaded},
      {kFilesUploaded, m_nFilesUploaded},
      {kTimesBrowsed, m_nTimesBrowsed},
      {kTimesStarted, m_nTimesStarted},
      {kLoginCount, m_nLoginCount},
      {kLoginTime, m_tLogin},
      {kLastLogout, m_tLastLogout},
      {kTotalOnline, static_cast<std::int64_t>(m_dTotalOnline * 1000.0)},  // milliseconds
      {kSessionStart, m_tSessionStart},
      {kLastSessionEnd, m_tLastSessionEnd},
      {kImSent, m_nImSent},
      {kImReceived, m_nImReceived},
      {kPhotosVideosViewed, m_nPhotosVideosViewed},
      {kSharedFolders, m_nSharedFolders},
      {kSharedFiles, m_nSharedFiles},
      {kShareWithPublic, m_bShareStatsWithPublic},
      {kSearchCount, m_nSearchCount},
  };
  for (int i = 0; i < kDownloadWays; ++i) {
    items.emplace_back(kDownloadMethodPrefix + IntToStdString(i), m_nDownloadMethod[i]);
  }
  for (int i = 0; i < kUploadWays; ++i) items.emplace_back(kUploadMethodPrefix + IntToStdString(i), m_nUploadMethod[i]);
  return items;
}

// Overwrites the counters in memory with the rows that SaveItems writes, so a counter added there
// needs its line here too. Without a store every one of them becomes 0.
void UserStatistics::Load() {
  SettingsStore* store = Store();
  AllLocks all(*this);
  auto get = [store](const std::string& key) { return store ? Stored(*store, key) : 0; };
  m_tLastReset = get(kLastReset);
  m_nBytesDownloaded = static_cast<std::uint64_t>(get(kBytesDownloaded));
  m_nBytesUploaded = static_cast<std::uint64_t>(get(kBytesUploaded));
  m_nFilesDownloaded = ToU32(get(kFilesDownloaded));
  m_nFilesUploaded = ToU32(get(kFilesUploaded));
  m_nTimesBrowsed = ToU32(get(kTimesBrowsed));
  const std::string user = m_strUserId;
  // Adds this start once per user. With 4 stored, the first load gives 5; after that is saved,
  // another load for the same user in this run reads 5 and adds nothing.
  m_nTimesStarted = ToU32(get(kTimesStarted)) + (m_strStartCountedFor == user ? 0u : 1u);
  m_strStartCountedFor = user;
  m_nLoginCount = ToU32(get(kLoginCount));
  m_tLogin = get(kLoginTime);
  m_tLastLogout = get(kLastLogout);
  // The integer division drops the fraction: 12.5 seconds are saved as 12500 and come back as 12.
  m_dTotalOnline = static_cast<double>(get(kTotalOnline) / 1000);  // whole seconds
  // The -1 that OnSessionEnd leaves comes back as 0. Both mean that no session is running, as the
  // code that uses this time asks for a value above 0.
  m_tSessionStart = get(kSessionStart);
  m_tLastSessionEnd = get(kLastSessionEnd);
  m_nImSent = ToU32(get(kImSent));
  m_nImReceived = ToU32(get(kImReceived));
  m_nPhotosVideosViewed = ToU32(get(kPhotosVideosViewed));
  m_nSharedFolders = ToU32(get(kSharedFolders));
  m_nSharedFiles = ToU32(get(kSharedFiles));
  m_bShareStatsWithPublic = ToU32(get(kShareWithPublic));
  m_nSearchCount = ToU32(get(kSearchCount));
  for (int i = 0; i < kDownloadWays; ++i) m_nDownloadMethod[i] = ToU32(get(kDownloadMethodPrefix + IntToStdString(i)));
  for (int i = 0; i < kUploadWays; ++i) m_nUploadMethod[i] = ToU32(get(kUploadMethodPrefix + IntToStdString(i)));
  // Figures collected earlier need not match the loaded ones, so every tag has to go out again.
  SetAllChanged();
}

// True when the counters came from the table or from the old file; on false Init clears them. A
// missing version row reads as 0. The group locks are not held here on entry, because Load and
// ImportLegacy take them.
bool UserStatistics::CheckVersion() {
  SettingsStore* store = Store();
  if (!store) return false;
  const std::int64_t version = Stored(*store, UserSettingsKeys::kStatsVersion);
  if (version >= kVersion) {
    Load();
    return true;
  }
  Log("STATS: Incorrect Stats version detected: " + Int64ToStdString(version));
  std::string importedFile;
  const bool result = ImportLegacy(importedFile);
  std::vector<std::pair<std::string, std::int64_t>> items;
  {
    AllLocks all(*this);
    if (!result) ClearCountersLocked();
    m_strStartCountedFor = m_strUserId;
    items = SaveItems();
  }
  // The version shares a batch with the counters, so both are stored or neither. A version stored
  // alone would make the next start load rows that were never written and pass over the old file.
  items.emplace_back(UserSettingsKeys::kStatsVersion, kVersion);
  if (!store->SetInt64Batch(items)) {
    Log("STATS: The statistics and their version could not be stored; the upgrade runs again next time");
    return result;
  }
  // Renamed only after the batch is stored; until then the file must stay where the next start can
  // import it again. A failed rename is just logged, as the stored version already keeps that
  // start from reading the file.
  if (!importedFile.empty()) {
    std::error_code error;
    std::filesystem::rename(importedFile, importedFile + ".bak", error);
    if (error) Log("STATS: Cannot rename the imported statistics file " + importedFile + ": " + error.message());
  }
  Log("STATS: Finished upgrading to version " + IntToStdString(kVersion));
  return result;
}

// Fills only the counters in memory. On success importedFile tells the caller which file to rename
// once they are stored; in every other case it stays empty.
bool UserStatistics::ImportLegacy(std::string& importedFile) {
  importedFile.clear();
  SettingsStore* store = Store();
  if (!store) return false;
  const std::string path = store->GetUserDir() + "/" + kLegacyFileName;
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;

  const std::uintmax_t size = std::filesystem::file_size(path, error);
  std::string bytes;
  // A file of exactly 16777216 bytes is still read; one byte more is refused below.
  if (!error && size <= kMaxLegacyFileSize) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Catches a failed open: it sets the stream's fail state but not end of file, and without this
    // test the empty text would be parsed as if it were the file's content.
    if (!in.good() && !in.eof()) error = std::make_error_code(std::errc::io_error);
  }
  if (error || size > kMaxLegacyFileSize) {
    Log("STATS: Skipping the statistics file " + path + ": it cannot be read");
    return false;
  }

  UserStatisticsLegacy legacy;
  std::string problem;
  switch (UserStatisticsLegacy::Parse(bytes, legacy, problem)) {
    case UserStatisticsLegacy::ParseResult::kWrongFormat:
      Log("STATS: Deleting the statistics file " + path + ": " + problem);
      // Unlike a damaged file, this one is removed. If that fails, the import ends the same way,
      // as the error is not looked at.
      std::filesystem::remove(path, error);
      return false;
    case UserStatisticsLegacy::ParseResult::kDamaged:
      // Kept for inspection; it is not read again once the version is stored.
      Log("STATS: Skipping the damaged statistics file " + path + ": " + problem);
      return false;
    case UserStatisticsLegacy::ParseResult::kOk:
      break;
  }

  {
    AllLocks all(*this);
    ApplyLegacy(legacy);
    m_strStartCountedFor = m_strUserId;
    SetAllChanged();
  }
  importedFile = path;
  return true;
}

// The caller holds every group lock and marks the tags as changed afterwards.
void UserStatistics::ApplyLegacy(const UserStatisticsLegacy& legacy) {
  m_tLastReset = legacy.lastReset;
  m_nBytesDownloaded = legacy.bytesDownloaded;
  m_nBytesUploaded = legacy.bytesUploaded;
  m_nFilesDownloaded = legacy.filesDownloaded;
  m_nFilesUploaded = legacy.filesUploaded;
  m_nTimesBrowsed = legacy.timesBrowsed;
  m_nTimesStarted = legacy.timesStarted;
  m_nLoginCount = legacy.loginCount;
  m_tLogin = legacy.loginTime;
  m_tLastLogout = legacy.lastLogout;
  m_dTotalOnline = legacy.totalOnline;
  m_tSessionStart = legacy.sessionStart;
  m_tLastSessionEnd = legacy.lastSessionEnd;
  m_nImSent = legacy.imSent;
  m_nImReceived = legacy.imReceived;
  m_nPhotosVideosViewed = legacy.photosVideosViewed;
  // With a file below version 2 these members keep the values they have in memory.
  if (legacy.version >= 2) {
    m_nSharedFolders = legacy.sharedFolders;
    m_nSharedFiles = legacy.sharedFiles;
    m_bShareStatsWithPublic = legacy.shareStatsWithPublic;
    m_nSearchCount = legacy.searchCount;
    m_nDownloadMethod = legacy.downloadMethod;
    m_nUploadMethod = legacy.uploadMethod;
  }
}

void UserStatistics::ClearCounters() {
  AllLocks all(*this);
  ClearCountersLocked();
}

// The caller holds every group lock. The share counts, the public sharing setting, the sign-in
// time and the session start are left as they are.
void UserStatistics::ClearCountersLocked() {
  m_tLastReset = Now();
  m_nBytesDownloaded = 0;
  m_nBytesUploaded = 0;
  m_nFilesDownloaded = 0;
  m_nFilesUploaded = 0;
  m_nTimesBrowsed = 0;
  if (m_nTimesStarted != 1) m_nTimesStarted = 0;
  m_nLoginCount = 0;
  m_dTotalOnline = 0.0;
  m_tLastLogout = 0;
  m_tLastSessionEnd = 0;
  m_nImSent = 0;
  m_nImReceived = 0;
  m_nPhotosVideosViewed = 0;
  m_nSearchCount = 0;
  m_nDownloadMethod.fill(0);
  m_nUploadMethod.fill(0);
}

void UserStatistics::Reset() {
  {
    AllLocks all(*this);
    // The sign-in under way counts from the reset on: the pages never read "no sign-ins" while signed in.
    const bool signedIn = m_tLogin != 0 && m_tLogin >= m_tLastLogout;
    ClearCountersLocked();
    if (signedIn) m_nLoginCount = 1;
    // A fall to zero is a change as well: without the flags CollectChanges would leave those
    // figures out and their receiver would keep the old totals.
    SetAllChanged();
    m_tLastReset = Now();
  }
  Save(false);
}

// The inner block matters here and in the methods like it: the group lock must be gone before
// Save. Another thread in Save may hold m_saveMutex and wait for this very lock, while this one
// would wait for m_saveMutex, and neither could go on.
void UserStatistics::AddImSent() {
  {
    MutexLock guard(m_locks[kLockImSent]);
    ++m_nImSent;
  }
  Save(false);
}

void UserStatistics::AddImReceived() {
  {
    MutexLock guard(m_locks[kLockImReceived]);
    ++m_nImReceived;
  }
  Save(false);
}

void UserStatistics::AddTimesBrowsed() {
  {
    MutexLock guard(m_locks[kLockBrowsed]);
    ++m_nTimesBrowsed;
  }
  Save(false);
}

void UserStatistics::AddFileDownloaded(int way) {
  {
    MutexLock guard(m_locks[kLockDownloads]);
    ++m_nFilesDownloaded;
    // A way outside the range, such as -1, still counts as a downloaded file but under no method.
    // The methods can therefore add up to less than the total.
    if (way >= 0 && way < kDownloadWays) ++m_nDownloadMethod[way];
    MarkChanged(kNumFilesDownloaded);
  }
  Save(false);
}

void UserStatistics::AddFileUploaded(int way) {
  {
    MutexLock guard(m_locks[kLockUploads]);
    ++m_nFilesUploaded;
    if (way >= 0 && way < kUploadWays) ++m_nUploadMethod[way];
    MarkChanged(kNumFilesUploaded);
  }
  Save(false);
}

void UserStatistics::AddBytesDownloaded(std::uint64_t bytes) {
  {
    // The same lock as for the file count, since both belong to the download group.
    MutexLock guard(m_locks[kLockDownloads]);
    m_nBytesDownloaded += bytes;
    MarkChanged(kTotalBytesDownloaded);
  }
  Save(false);
}

void UserStatistics::AddBytesUploaded(std::uint64_t bytes) {
  {
    MutexLock guard(m_locks[kLockUploads]);
    m_nBytesUploaded += bytes;
    MarkChanged(kTotalBytesUploaded);
  }
  Save(false);
}

void UserStatistics::AddPhotoVideoViewed() {
  {
    MutexLock guard(m_locks[kLockViewed]);
    ++m_nPhotosVideosViewed;
    MarkChanged(kNumPhotosVideosViewed);
  }
  Save(false);
}

void UserStatistics::AddSearch() {
  {
    MutexLock guard(m_locks[kLockSearches]);
    ++m_nSearchCount;
  }
  Save(false);
}

void UserStatistics::SetRecursiveSharedFolders(std::uint32_t count) {
  {
    MutexLock guard(m_locks[kLockShares]);
    // An equal count sets no flag, so reporting the same number again does not send the figure out
    // again. The save is asked for either way.
    if (m_nSharedFolders != count) {
      m_nSharedFolders = count;
      MarkChanged(kNumSharedFolders);
    }
  }
  Save(false);
}

void UserStatistics::SetSharedFiles(std::uint32_t count) {
  {
    MutexLock guard(m_locks[kLockShares]);
    if (m_nSharedFiles != count) {
      m_nSharedFiles = count;
      MarkChanged(kNumSharedFiles);
    }
  }
  Save(false);
}

// Asks for no save, because SaveItems has no row for this figure. The same holds for the photo and
// video count below.
void UserStatistics::SetBytesShared(std::uint64_t bytes) {
  MutexLock guard(m_locks[kLockBytesShared]);
  if (m_nBytesShared != bytes) {
    m_nBytesShared = bytes;
    MarkChanged(kNumBytesShared);
  }
}

void UserStatistics::SetNumPhotosAndVideos(std::uint32_t count) {
  // A share figure like the folder and file counts, so under their lock.
  MutexLock guard(m_locks[kLockShares]);
  if (m_nPhotosVideos != count) {
    m_nPhotosVideos = count;
    MarkChanged(kNumPhotosAndVideos);
  }
}

// The time appears in Report only; it is neither saved nor handed out as a change.
void UserStatistics::StampSharesUpdate() {
  MutexLock guard(m_locks[kLockSharesUpdate]);
  m_tLastSharesUpdate = Now();
}

// Count and time change together under all locks, so a save or a report cannot see the new count
// with the old time.
void UserStatistics::OnLogin() {
  {
    AllLocks all(*this);
    ++m_nLoginCount;
    m_tLogin = Now();
  }
  Save(false);
}

void UserStatistics::OnLogout() {
  {
    AllLocks all(*this);
    m_tLastLogout = Now();
  }
  // Forced, because a save within the interval would be skipped and leave the sign-out time in
  // memory only.
  Save(true);
}

void UserStatistics::OnSessionStart() {
  {
    AllLocks all(*this);
    m_tSessionStart = Now();
  }
  Save(false);
}

void UserStatistics::OnSessionEnd() {
  {
    AllLocks all(*this);
    // Makes a second end, or one without a start, harmless. A session from 1000 to 1030 adds 30
    // seconds and sets the start to -1, so the next call returns here and adds nothing.
    if (m_tSessionStart <= 0) return;
    const std::int64_t now = Now();
    m_tLastSessionEnd = now;
    m_dTotalOnline += static_cast<double>(now - m_tSessionStart);
    m_tSessionStart = -1;
  }
  Save(false);
}

double UserStatistics::SecondsSinceStart() const { return static_cast<double>(Now() - m_tClientStart); }

// Appends elements such as <NumSharedFiles>12</NumSharedFiles> for the changed tags and clears
// their flags; what out already holds stays. While public sharing is off the tag flags are kept,
// so the first call after it is turned on still delivers those figures.
void UserStatistics::CollectChanges(std::vector<std::string>& out) {
  AllLocks all(*this);
  m_bAnyChanged = false;
  if (!m_bShareStatsWithPublic) return;
  // Must follow the order of kTagNames, since one index picks both name and value.
  const std::string values[kTagCount] = {
      UIntToStdString(m_nSharedFiles),         UIntToStdString(m_nSharedFolders),
      UIntToStdString(m_nFilesDownloaded),     UIntToStdString(m_nFilesUploaded),
      UIntToStdString(m_nPhotosVideos),        UIntToStdString(m_nPhotosVideosViewed),
      UInt64ToStdString(m_nBytesDownloaded),   UInt64ToStdString(m_nBytesUploaded),
      UInt64ToStdString(m_nBytesShared),
  };
  for (int tag = 0; tag < kTagCount; ++tag) {
    if (!m_bChanged[tag]) continue;
    out.push_back(std::string("<") + kTagNames[tag] + ">" + values[tag] + "</" + kTagNames[tag] + ">");
    m_bChanged[tag] = false;
  }
}

// Appends name and value pairs, all counters read at one moment under all locks. Without a
// transfer history the list simply ends after them.
void UserStatistics::Report(std::vector<std::pair<std::string, std::string>>& out, bool withTops) {
  {
    AllLocks all(*this);
    const std::int64_t now = Now();
    // Includes the session still running, which m_dTotalOnline receives only at its end. With 100
    // seconds stored, a start at 1000 and now 1030, the report says 130.00.
    const double online = m_dTotalOnline + (m_tSessionStart > 0 ? static_cast<double>(now - m_tSessionStart) : 0.0);
    out.emplace_back("LastResetTime", Int64ToStdString(m_tLastReset));
    out.emplace_back("TotalBytesDownloaded", UInt64ToStdString(m_nBytesDownloaded));
    out.emplace_back("TotalBytesUploaded", UInt64ToStdString(m_nBytesUploaded));
    out.emplace_back("NumFilesDownloaded", UIntToStdString(m_nFilesDownloaded));
    out.emplace_back("NumFilesUploaded", UIntToStdString(m_nFilesUploaded));
    out.emplace_back("NumTimesBrowsed", UIntToStdString(m_nTimesBrowsed));
    out.emplace_back("ClientStartTime", Int64ToStdString(m_tClientStart));
    out.emplace_back("NumTimesClientStarted", UIntToStdString(m_nTimesStarted));
    out.emplace_back("LoginCount", UIntToStdString(m_nLoginCount));
    out.emplace_back("LoginTime", Int64ToStdString(m_tLogin));
    out.emplace_back("LastLogoutTime", Int64ToStdString(m_tLastLogout));
    out.emplace_back("TotalTimeOnline", TwoDecimals(online));
    out.emplace_back("SessionStartTime", Int64ToStdString(m_tSessionStart));
    out.emplace_back("LastSessionEndTime", Int64ToStdString(m_tLastSessionEnd));
    out.emplace_back("NumIMSent", UIntToStdString(m_nImSent));
    out.emplace_back("NumIMReceived", UIntToStdString(m_nImReceived));
    out.emplace_back("NumPhotosVideosViewed", UIntToStdString(m_nPhotosVideosViewed));
    out.emplace_back("NumBytesShared", UInt64ToStdString(m_nBytesShared));
    out.emplace_back("LastSharesUpdateTime", Int64ToStdString(m_tLastSharesUpdate));
  }
  if (!withTops) return;
  // The transfer history needs none of the counters, so it is asked without the group locks.
  TransferHistoryTable* history = m_database.GetTable<TransferHistoryTable>();
  if (!history) return;
  int number = 1;
  // The names are numbered from 1 in the order the history returns them. A file sent 5 times ends
  // in ::UC5, and the photo list starts again at 1.
  for (const auto& [count, name] : history->GetTopUploads(2, 10)) {
    out.emplace_back("TopUpload" + IntToStdString(number++), name + "::UC" + Int64ToStdString(count));
  }
  number = 1;
  for (const auto& [count, name] : history->GetTopUploads(1, 10)) {
    out.emplace_back("TopPhoto" + IntToStdString(number++), PhotoName(name) + "::UC" + Int64ToStdString(count));
  }
}

std::uint32_t UserStatistics::GetNumPhotosVideos() {
  MutexLock guard(m_locks[kLockShares]);
  return m_nPhotosVideos;
}

// Until SetRecursiveSharedFolders is called, this is the count that was loaded or imported.
std::uint32_t UserStatistics::GetSharedFolders() {
  MutexLock guard(m_locks[kLockShares]);
  return m_nSharedFolders;
}

std::uint32_t UserStatistics::GetSharedFiles() {
  MutexLock guard(m_locks[kLockShares]);
  return m_nSharedFiles;
}
