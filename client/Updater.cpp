/*
 * Checks for updates, downloads the package and starts the installer. Init must succeed first,
 * because it sets m_folder, and Check and Install return false while that is empty. Check decides
 * whether a check is due, FetchDescription gets a signed description, and a newer version goes on
 * through DownloadPackage and InstallNow to InstallIfReady, which asks the user and launches.
 * m_mutex guards m_state, m_calls and m_installNow and is released before downloads, hooks and
 * calls to methods that take it themselves.
 */
#include "client/Updater.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "base/Logger.h"
#include "client/UpdateFetch.h"
#include "client/UpdateSignature.h"
#include "client/UpdateVersion.h"
#include "platform/AtomicFile.h"
#include "platform/Env.h"

namespace {

constexpr const char* kUpToDate =
    "You're up to date!\nThe version of Quorvel you are using is currently the newest version available.";
constexpr const char* kCheckFailed =
    "There was an error checking if a new version is available.\nPlease ensure that you are connected to the "
    "Internet and try again.";
constexpr const char* kInstallQuestion =
    "An update has been downloaded and is ready for install.\nDo you wish to proceed?";
constexpr const char* kInstallOffer = "An update has been downloaded and is ready for install.";
constexpr std::int64_t kDay = 86400;
// The scheduled hour (local time) of the scheduled weekday.
constexpr int kScheduledHour = 4;
// Checks are counted modulo this; during the scheduled hour every such call goes out.
constexpr int kCallCycle = 12;
// The description and its signature are small.
constexpr std::int64_t kMaxDescriptionBytes = 64 * 1024;
constexpr std::int64_t kSignatureBytes = 64;

bool ReadWholeFile(const std::string& path, std::string& bytes, std::int64_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  bytes = text.str();
  // The limit is tested after reading, so `bytes` is filled even when the result is false.
  return static_cast<std::int64_t>(bytes.size()) <= limit;
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::tm LocalTime(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&time, &local);
  return local;
}

void Remove(const std::string& path) {
  // A file that is already gone is no error: cleanup may name a file that has been renamed away.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) Log("UPDATER: could not delete " + path);
}

}  // namespace

Updater::Updater(Options options, Hooks hooks) : m_options(std::move(options)), m_hooks(std::move(hooks)) {}

Updater::~Updater() {
  // Without a folder there is nowhere to save, and SaveState would only log a failure.
  if (!m_folder.empty()) SaveState();
}

std::string Updater::DescriptionPath() { return std::string("updates/") + kVersion + "/winUpdate.xml"; }

bool Updater::Init(const std::string& configFolder) {
  if (configFolder.empty()) {
    Log("UPDATER: no configuration folder; updates are not checked");
    return false;
  }
  const std::string folder = configFolder + "/" + kFolderName;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    Log("UPDATER: cannot create the update folder " + folder);
    return false;
  }
  // Set only once the folder exists, since a filled m_folder is what tells the other methods that
  // they may work.
  m_folder = folder;
  MutexLock lock(m_mutex);
  std::string bytes;
  // A state file that cannot be opened, as on a first run, leaves the defaults without a log line.
  if (ReadWholeFile(PathOf(kStateFile), bytes, 1 << 20) && !m_state.Parse(bytes)) {
    Log("UPDATER: Read error during reading update.dat file");
  }
  if (m_state.scheduledWeekday == 0) {
    // tm_wday counts from 0 for Sunday while the state counts from 1, so that 0 can mean unset.
    m_state.scheduledWeekday = LocalTime(platform::GetEnv().UnixTime()).tm_wday + 1;
  }
  // After an update has been installed, the running version equals the stored latest one, so a
  // leftover waiting flag is cleared here.
  if (!IsNewerVersion(m_state.latestVersion, m_state.latestBuild, kVersion, kBuild)) m_state.installerWaiting = false;
  return true;
}

UpdateState Updater::State() const {
  MutexLock lock(m_mutex);
  return m_state;
}

// The bytes are made under the lock and written after it is released, so other threads do not wait
// for the disk. Callers must not hold m_mutex.
bool Updater::SaveState() {
  std::string bytes;
  {
    MutexLock lock(m_mutex);
    bytes = m_state.Serialize();
  }
  if (m_folder.empty() || !platform::WriteFileAtomically(PathOf(kStateFile), bytes, 0600)) {
    Log("UPDATER: update.dat could not be written");
    return false;
  }
  return true;
}

// False means that no check was due or that Init has not succeeded. True means that a check was
// made or a waiting package was dealt with; it does not say that an update was found.
bool Updater::Check(bool forced, bool interactive) {
  if (m_folder.empty()) return false;
  bool install = false;
  bool twelfth = false;
  {
    MutexLock lock(m_mutex);
    if (++m_calls >= kCallCycle) {
      m_calls = 0;
      twelfth = true;
    }
    install = m_installNow || (m_state.installerWaiting && forced);
  }
  // When the waiting package turns out to be unusable, the result is false and the call goes on to
  // an ordinary check, which may fetch it again.
  if (install && InstallIfReady()) return true;
  const std::int64_t now = platform::GetEnv().UnixTime();
  {
    MutexLock lock(m_mutex);
    const std::tm local = LocalTime(now);
    const bool scheduledHour = local.tm_wday + 1 == m_state.scheduledWeekday && local.tm_hour == kScheduledHour;
    const bool scheduled = forced || scheduledHour;
    const bool dayPassed = now - m_state.lastCheck >= kDay;
    // A forced check always passes. Outside the scheduled hour a day must have passed since the
    // last check. Inside that hour the day does not matter, but only the call that completes a
    // cycle of twelve goes out, so eleven calls in a row can return false here.
    if (!((dayPassed || scheduled) && (forced || !scheduledHour || twelfth))) return false;
    // Stored before the fetch, so a failed attempt also counts as the last check and is not
    // repeated on each call.
    m_state.lastCheck = static_cast<std::int32_t>(now);
  }
  UpdateManifest manifest;
  const bool fetched = FetchDescription(manifest);
  bool newer = false;
  if (fetched) {
    newer = IsNewerVersion(manifest.version, manifest.build, kVersion, kBuild);
    if (newer) {
      MutexLock lock(m_mutex);
      m_state.latestVersion = manifest.version;
      m_state.latestBuild = manifest.build;
      // The flag spoke for an earlier download. InstallNow sets it again once the new package has
      // been verified.
      m_state.installerWaiting = false;
    }
  }
  if (newer) {
    Log("UPDATER: version " + manifest.version + " (build " + manifest.build + ") is available");
    DownloadPackage(manifest);
  } else if (interactive) {
    // The user hears of a result or an error only after an interactive check; otherwise a failure
    // just reaches the log.
    if (m_hooks.tell) m_hooks.tell(fetched ? kUpToDate : kCheckFailed);
  }
  SaveState();
  return true;
}

// Both files arrive under ".new" names and replace the kept pair only after the signature
// verifies, so a bad download does not displace a good description.
bool Updater::FetchDescription(UpdateManifest& manifest) {
  const std::string url = m_options.hostUrl + DescriptionPath();
  const std::string description = PathOf(kDescriptionFile);
  const std::string fresh = description + ".new";
  const std::string signature = description + kSignatureSuffix;
  const std::string freshSignature = signature + ".new";
  UpdateFetchLimits limits;
  limits.deadline = m_options.descriptionDeadline;
  limits.maxBytes = kMaxDescriptionBytes;
  std::string why;
  if (!FetchOverHttp(url, fresh, limits, why)) {
    Log("UPDATER: the update description could not be fetched from " + url + ": " + why);
    return false;
  }
  // The same limits serve the second download, now capped at the exact length of a signature.
  limits.maxBytes = kSignatureBytes;
  if (!FetchOverHttp(url + kSignatureSuffix, freshSignature, limits, why)) {
    Log("UPDATER: the update description's signature could not be fetched: " + why);
    Remove(fresh);
    return false;
  }
  std::string text;
  std::string signatureBytes;
  const bool verified = ReadWholeFile(fresh, text, kMaxDescriptionBytes) &&
                        ReadWholeFile(freshSignature, signatureBytes, kSignatureBytes) &&
                        VerifyEd25519(m_options.publicKeyHex, text, signatureBytes);
  if (!verified) {
    Log("UPDATER: the update description's signature does not verify; the description is deleted");
    Remove(fresh);
    Remove(freshSignature);
    return false;
  }
  if (::rename(fresh.c_str(), description.c_str()) != 0 || ::rename(freshSignature.c_str(), signature.c_str()) != 0) {
    Log("UPDATER: the update description could not be kept in " + m_folder);
    Remove(fresh);
    Remove(freshSignature);
    return false;
  }
  // Parses the very bytes that were verified instead of reading the file again. No earlier
  // manifest is passed in, so missing attributes keep their defaults.
  manifest = ReadUpdateManifest(text);
  return true;
}

// The signature is checked on each read, so a kept description that has changed on disk gives
// false and leaves `manifest` alone.
bool Updater::ReadVerifiedDescription(UpdateManifest& manifest) {
  const std::string description = PathOf(kDescriptionFile);
  std::string text;
  std::string signature;
  if (!ReadWholeFile(description, text, kMaxDescriptionBytes) ||
      !ReadWholeFile(description + kSignatureSuffix, signature, kSignatureBytes) ||
      !VerifyEd25519(m_options.publicKeyHex, text, signature)) {
    return false;
  }
  manifest = ReadUpdateManifest(text);
  return true;
}

bool Updater::PackageName(const UpdateManifest& manifest, std::string& name) {
  HttpAddress address;
  return ParseHttpAddress(manifest.url, address, nullptr) && InstallerNameOf(address, name);
}

// Deletes the file when it is unreadable or differs in size or hash, so callers need no cleanup
// after a false result. A size of -1 in the manifest matches no file.
bool Updater::VerifyPackage(const std::string& path, const UpdateManifest& manifest) {
  std::string sha256;
  std::int64_t size = -1;
  const bool read = HashFile(path, sha256, size);
  std::string failure;
  if (!read) {
    failure = "cannot be read";
  } else if (size != manifest.size) {
    failure = "has " + std::to_string(size) + " bytes, not " + std::to_string(manifest.size);
  } else if (sha256 != manifest.sha256) {
    failure = "has the SHA-256 " + sha256 + ", not " + manifest.sha256;
  }
  if (failure.empty()) return true;
  Log("UPDATER: the package " + path + " " + failure + "; it is deleted");
  Remove(path);
  return false;
}

void Updater::DownloadPackage(const UpdateManifest& manifest) {
  std::string name;
  // Size and hash are required up front because VerifyPackage could not accept the package without
  // them.
  if (!PackageName(manifest, name) || manifest.size <= 0 || manifest.sha256.empty()) {
    Log("UPDATER: the update description names no usable package (address, size and SHA-256); nothing is "
        "downloaded");
    return;
  }
  {
    MutexLock lock(m_mutex);
    m_state.installerFile = name;
  }
  const std::string path = PathOf(name);
  // A package from an earlier run is used again if it still matches. If it does not, VerifyPackage
  // has deleted it and the download starts afresh.
  if (Exists(path) && VerifyPackage(path, manifest)) {
    InstallNow();
    return;
  }
  // The download keeps this name until it is verified, so an incomplete package does not appear
  // under the name that InstallIfReady looks for.
  const std::string partial = path + ".part";
  UpdateFetchLimits limits;
  limits.deadline = m_options.downloadDeadline;
  // The signed size is also the download cap, so a longer body is cut off instead of filling the
  // disk.
  limits.maxBytes = manifest.size;
  std::string why;
  if (!FetchOverHttp(manifest.url, partial, limits, why)) {
    Log("UPDATER: the package could not be downloaded from " + manifest.url + ": " + why);
    return;
  }
  if (!VerifyPackage(partial, manifest)) return;
  if (::rename(partial.c_str(), path.c_str()) != 0) {
    Log("UPDATER: the package could not be placed at " + path);
    Remove(partial);
    return;
  }
  Log("UPDATER: Finished downloading");
  InstallNow();
}

bool Updater::InstallNow() {
  {
    MutexLock lock(m_mutex);
    m_state.installerWaiting = true;
    m_installNow = true;
  }
  // Straight to installing: a package that fails there is not fetched again in the same check.
  return InstallIfReady();
}

bool Updater::Install() {
  if (m_folder.empty()) return false;
  Log("UPDATER: the user asked to install the waiting update");
  if (!InstallIfReady(true)) return false;
  // InstallIfReady also returns true when the installer could not be started or another question
  // is open. The waiting flag is still set then, which turns the answer into false here.
  return !UpdateWaiting();
}

// The flag alone is not enough: the file may have been deleted since, so the disk is checked too,
// after the lock is released.
bool Updater::UpdateWaiting() const {
  std::string name;
  {
    MutexLock lock(m_mutex);
    if (!m_state.installerWaiting) return false;
    name = m_state.installerFile;
  }
  return !name.empty() && Exists(PathOf(name));
}

// False means that there was no usable package. True means that one reached the question, even if
// the user said no or the launch failed. `consented` skips the question but none of the checks
// before it.
bool Updater::InstallIfReady(bool consented) {
  std::string name;
  {
    MutexLock lock(m_mutex);
    m_installNow = false;
    if (!IsNewerVersion(m_state.latestVersion, m_state.latestBuild, kVersion, kBuild) ||
        m_state.installerFile.empty()) {
      m_state.installerWaiting = false;
      return false;
    }
    name = m_state.installerFile;
  }
  const std::string path = PathOf(name);
  if (!Exists(path)) {
    MutexLock lock(m_mutex);
    m_state.installerWaiting = false;
    return false;
  }
  // The package is checked against the signed description kept beside it,
  // which must still name this version and this file.
  UpdateManifest manifest;
  std::string described;
  bool verified = ReadVerifiedDescription(manifest) && PackageName(manifest, described) && described == name;
  {
    MutexLock lock(m_mutex);
    // The state may have moved on to another version since the description was kept, so both
    // version and build must agree.
    verified = verified && manifest.version == m_state.latestVersion && manifest.build == m_state.latestBuild;
  }
  if (!verified) {
    Log("UPDATER: the waiting package " + path + " has no signed description that names it; it is deleted");
    Remove(path);
  }
  // When the description did not match, the package is already deleted, and the short circuit
  // skips hashing it.
  if (!verified || !VerifyPackage(path, manifest)) {
    MutexLock lock(m_mutex);
    m_state.installerWaiting = false;
    return false;
  }
  // Saved before the question, which may stay open for long.
  SaveState();
  // TryLock does not wait, so a second caller returns at once instead of queueing another question
  // behind the first. m_mutex is free meanwhile, so State and UpdateWaiting still answer.
  if (!m_questionMutex.TryLock()) {
    Log("UPDATER: another update question is open");
    return true;
  }
  Answer answer = Answer::kYes;
  if (!consented) {
    // Without an ask hook nobody can agree, so the package is offered and not installed.
    answer = m_hooks.ask ? m_hooks.ask(kInstallQuestion) : Answer::kNotAsked;
  }
  m_questionMutex.Unlock();
  if (answer == Answer::kNotAsked) {
    // Installing needs a yes: the package waits, verified, for the offer's action.
    Log("UPDATER: Update? : nobody to ask; the package " + path + " waits for the user's yes");
    if (m_hooks.offer) m_hooks.offer(kInstallOffer);
    return true;
  }
  Log(std::string("UPDATER: Update? : ") + (answer == Answer::kYes ? "Yes" : "No"));
  // After a no the waiting flag stays set, so a forced check or Install can take up the same
  // package later.
  if (answer != Answer::kYes) return true;
  // Checked again: the file may have changed while the question was open.
  if (!VerifyPackage(path, manifest)) {
    MutexLock lock(m_mutex);
    m_state.installerWaiting = false;
    return true;
  }
  Log("UPDATER: Starting autoupdate from file: " + path);
  std::vector<std::string> argv = m_options.installCommand;
  argv.push_back(path);
  // A failed launch also leaves the flag and the package in place for another try.
  if (!platform::GetEnv().LaunchProcess(argv)) {
    Log("UPDATER: the installer " + argv.front() + " could not be started");
    return true;
  }
  {
    MutexLock lock(m_mutex);
    // Cleared and saved after the launch, so the next start does not take this package as still
    // waiting.
    m_state.installerWaiting = false;
  }
  SaveState();
  return true;
}
