// Start-up: OnCreate in its order, the web server start and the browser.
#include <openssl/ssl.h>

#include <filesystem>

#include "base/Logger.h"
#include "base/SystemUtils.h"
#include "base/Text.h"
#include "client/KyCore.h"
#include "client/NotificationManager.h"
#include "platform/Env.h"
#include "platform/EventLoop.h"
#include "platform/FileKeyValueStore.h"
#include "platform/OpenFileLimit.h"
#include "platform/PathJoin.h"
#include "peers/BrowseDb.h"
#include "peers/ContactInfo.h"
#include "peers/KyContactList.h"
#include "platform/SingleInstance.h"
#include "settings/AppSettings.h"
#include "settings/AppSettingsLogging.h"
#include "settings/SettingsStore.h"
#include "settings/UserStatistics.h"
#include "shares/MediaCache.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"
#include "transfer/TransferHistoryDb.h"

namespace {

// How long a start waits for another client to let go of the instance lock.
constexpr std::chrono::milliseconds kInstanceLockWait{1000};
constexpr std::chrono::milliseconds kInstanceLockPoll{100};

std::string CurrentFolder() {
  std::error_code error;
  const std::filesystem::path current = std::filesystem::current_path(error);
  return error ? std::string() : current.string();
}

// As soon as the log takes it, before the sockets and the web server: the
// pages' port is open to every account, and what others hold open there must
// not leave the client's own files and friends' connections without room.
void RaiseAndLogOpenFileLimit() {
  const platform::OpenFileLimit limit = platform::RaiseOpenFileLimit();
  if (!limit.ok) {
    Log("OnCreate: the limit of open files stays at " + std::to_string(limit.before) + ": " + limit.error);
  } else if (limit.after != limit.before) {
    Log("OnCreate: raised the limit of open files from " + std::to_string(limit.before) + " to " +
        std::to_string(limit.after));
  } else {
    Log("OnCreate: the limit of open files is " + std::to_string(limit.after) + ", its most");
  }
}

}  // namespace

int KyCore::OnCreate() {
  Log("OnCreate starting.");
  int result = 0;
  {
    MutexLock createClose(m_createCloseMutex);
    result = RunStartup();
  }
  if (result != 0) {
    Log("OnCreate ending the process.");
    ShutdownLogger();
    ClearLoggerEnvironment();
    return result;
  }
  Log("OnCreate finished.");
  if (m_bCloseRequested.load()) {
    Log("OnCreate calling OnClose (because bCloseRequested is set).");
    OnClose();
  }
  return 0;
}

int KyCore::RunStartup() {
  m_pSettings = std::make_unique<AppSettings>();
  std::string programDir = platform::GetEnv().GetFolder(platform::Folder::Program);
  if (programDir.empty()) programDir = CurrentFolder();
  m_pSettings->SetProgramDir(programDir);

  const bool settingsAccepted = m_pSettings->Load();
  if (!m_services.registry) {
    const std::string config = m_pSettings->GetAppDataDir();
    const auto path =
        config.empty() ? std::nullopt : platform::JoinUnder(config, platform::FileKeyValueStore::kFileName);
    if (path) m_services.registry = std::make_shared<platform::FileKeyValueStore>(*path);
  }
  InitUpdater();
  SetMediaCacheFolder(m_pSettings->GetAppDataDir());
  if (!settingsAccepted) {
    // Nothing can be logged yet: the log learns its folders from the settings.
    m_pSettings.reset();
    m_nExitCode = 1;
    return -1;
  }

  m_pDatabase = std::make_unique<Database>();
  m_pDatabase->InstallTable(std::make_unique<SettingsStore>());
  auto shares = std::make_unique<SharesDb>();
  shares->SetController(this);
  auto browse = std::make_unique<BrowseDb>();
  browse->SetController(this);
  // Both live as long as the Database; content whose local availability
  // changed on the shares side is re-checked on the browse side.
  BrowseDb* browseDb = browse.get();
  shares->SetChangedHashCallback([browseDb](const HashSizeKey& changed) { browseDb->AddChangedHash(changed); });
  m_pDatabase->InstallTable(std::move(shares));
  m_pDatabase->InstallTable(std::make_unique<KyContactList>(m_contactAddresses));
  m_pDatabase->InstallTable(std::move(browse));
  m_pDatabase->InstallTable(std::make_unique<TransferHistoryDb>(Transfers().Queue(), Transfers().History()));
  InstallLoggerEnvironment(*m_pSettings);
  InitLogger();
  RaiseAndLogOpenFileLimit();
  LoadServiceAddress();

  bool ending = false;
  bool secondInstance = false;
  if (!AcquireSingleInstance()) {
    Log("Another instance of Quorvel is running - exiting...");
    secondInstance = true;
    ending = true;
  } else {
    StartControlServer();
  }

  if (m_bUnattendedExit.load() && !ending) {
    // Nobody runs to be asked to quit: this start has nothing to do.
    Log("No running client to quit");
    ending = true;
  }
  if (m_bNoUIOnStart && !ending && !m_pSettings->ApplyAutostart()) {
    Log("Quorvel on startup, but in settings StartOnBoot set to false - exiting...");
    ending = true;
  }

  // The web port in the settings file may be an earlier run's, and another
  // program's by now: only a web server this client started gives one.
  const bool socketsReady = !ending && m_transferService.Start();

  m_pStatistics = std::make_unique<UserStatistics>(*m_pDatabase);

  bool webServerStarted = false;
  if (socketsReady) {
    webServerStarted = StartWebServer();
    if (webServerStarted) {
      m_nWebPort = m_pSettings->GetWebPort();
      WriteLaunchFile();
    }
  }
  // Without a web server component the client runs on without pages; one that fails ends the start.
  const bool webServerFailed = m_services.webServer && !webServerStarted;
  if ((!socketsReady || webServerFailed) && !ending) {
    RunBrowserUI(RegistryText(kServiceWebSiteKey, kDefaultWebSite) + "/error?eid=5", false);
    m_nExitCode = 1;
    ending = true;
  }
  if (ending) return EndStartEarly(secondInstance);

  // Loads the TLS library's tables once for every thread that comes later.
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);

  if (!m_bCloseRequested.load()) {
    NotificationManager::Sources sources;
    sources.isLoggedIn = [this] { return m_bLoggedIn.load(); };
    sources.isConnected = [this] { return m_bConnected.load(); };
    sources.countFriendsOnline = [this] { return CountContactsWithStatus(2); };
    sources.fileTransfers = [this](bool& active, bool& paused) {
      active = !Transfers().Queue().UsersToControl(false).empty();
      paused = !Transfers().Queue().UsersToControl(true).empty();
    };
    m_pNotificationManager = std::make_unique<NotificationManager>(
        m_services.desktop, [this](int command) { PostCommand(command); }, std::move(sources));
    // Only now: each tick shows the tray.
    StartTimerThread();
  } else {
    Log("OnCreate skipping TimerThread, bCloseRequested is set.");
  }

  bool foldersGiven = false;
  {
    MutexLock lock(m_startFoldersMutex);
    foldersGiven = !m_strSetToMe.empty() || !m_listAddFromMe.empty();
  }
  // The folders given are shared at the sign-in, by hand or remembered: the sharing page shows them after it.
  const std::string startPage = foldersGiven ? "#210" : "";
  if (m_pSettings->GetLoginState() == AppSettings::kLoginRemembered) {
    m_bLoggedIn = true;
    m_bAutoLoginPending = true;
    Connect();
  } else {
    m_bFirstConnectPending = false;
  }

  if (!m_bNoUIOnStart && !m_bCloseRequested.load()) {
    Log("OnCreate opening browser");
    RunBrowserUI(startPage, true);
  } else {
    Log("OnCreate skipping RunBrowserUI, m_bNoUIOnStart or bCloseRequested set.");
  }

  if (!m_bCloseRequested.load() && m_pSettings->GetUpnp()) MapPortsOnGateway();
  return 0;
}

bool KyCore::AcquireSingleInstance() {
  const auto deadline = platform::GetEnv().SteadyNow() + kInstanceLockWait;
  while (!m_services.instance->TryAcquire(kInstanceMutex)) {
    if (platform::GetEnv().SteadyNow() >= deadline) return false;
    platform::GetEnv().Sleep(kInstanceLockPoll);
  }
  return true;
}

bool KyCore::StartWebServer() {
  if (!m_services.webServer) {
    Log("WebServer: this build has no local web server; the client runs without pages");
    return false;
  }
  Log("Starting WebServer...");
  int boundPort = 0;
  if (!m_services.webServer(m_pSettings->GetWebPort(), boundPort)) {
    Log("WebServer: could not start");
    return false;
  }
  m_pSettings->SetWebPort(boundPort);
  // Published so that a browser opened by this client finds the port after a restart too.
  if (!m_pSettings->Save()) {
    Log("WebServer: the settings file could not be saved with port " + std::to_string(boundPort));
  }
  return true;
}

std::string KyCore::LocalPageFor(const std::string& requested) {
  std::string page = requested;
  if (page.empty() && m_pNotificationManager && m_pNotificationManager->ShowsNewMessage()) {
    // The tray's "open" goes to the conversation whose unread message is oldest.
    KyContactList* contacts = OpenTable<KyContactList>();
    ContactInfo contact;
    if (contacts && contacts->GetUsersWithUnreadMessages(contact)) {
      page = "410?user=" + UrlEncodeString(contact.userid) + "&nick=" + UrlEncodeString(contact.nick);
    } else {
      Log("WARNING! Icon blinking but no new messages!");
      m_pNotificationManager->ClearNewMessage();
    }
  }
  // Signed out, the launch page shows the logon form and, after the sign-in, the page asked for.
  if (!m_bLoggedIn.load() && page.empty()) page = "003";
  return page;
}

std::string KyCore::LaunchFilePath() const {
  const std::string runtime = platform::GetEnv().GetFolder(platform::Folder::Runtime);
  return runtime.empty() ? std::string() : LaunchFile::PathIn(runtime);
}

std::string KyCore::LaunchPageFileAddress(const std::string& page) const {
  const std::string launchFile = LaunchFilePath();
  if (launchFile.empty()) return "";
  return "file://" + launchFile + (page.empty() ? "" : "#" + page);
}

void KyCore::WriteLaunchFile() {
  if (!m_pLaunchFile) {
    const std::string runtime = platform::GetEnv().GetFolder(platform::Folder::Runtime);
    if (runtime.empty()) {
      Log("LAUNCH: no private runtime folder; the pages open only by signing in to the running account");
      return;
    }
    m_pLaunchFile = std::make_unique<LaunchFile>(runtime, m_pageSessions);
    LaunchFile* file = m_pLaunchFile.get();
    // The file outlives the web server, whose threads are the only ones that take a key.
    m_pageSessions.SetLaunchKeyTaken([file] { file->Renew(); });
  }
  if (m_pLaunchFile->Write(m_nWebPort.load())) Log("LAUNCH: the launch page is " + m_pLaunchFile->Path());
}

void KyCore::RunBrowserUI(const std::string& page, bool local) {
  if (!local) {
    OpenAddress(page);
    return;
  }
  const std::string localPage = LocalPageFor(page);
  if (m_nWebPort.load() <= 0) {
    Log("No local web server runs; no page to open");
    return;
  }
  // The running client's launch page, also for a second start: both run as this user.
  const std::string fileAddress = LaunchPageFileAddress(localPage);
  if (fileAddress.empty()) {
    Log("No launch page; nothing opened");
    return;
  }
  OpenAddress(fileAddress, localPage, true);
}

void KyCore::OpenAddress(const std::string& address, const std::string& launchPage, bool local) {
  Log((local ? "Launching browser with the launch page " : "Launching browser with url: ") + address);
  if (!m_services.openBrowser) {
    Log("The browser is switched off; nothing opened");
    return;
  }
  if (!local) {
    ShellOpen(address);
    return;
  }
  // The file, not the address its key makes: a command line is readable by every account.
  const std::string launchFile = LaunchFilePath();
  ShellOpen(LaunchFile::PathToOpen(launchFile.substr(0, launchFile.rfind('/')), launchPage));
}

std::string KyCore::RegistryText(const char* key, const std::string& fallback) const {
  if (!m_services.registry) return fallback;
  return m_services.registry->Get(key).value_or(fallback);
}

int KyCore::RegistryInt(const char* key, int fallback) const {
  std::int32_t value = 0;
  const std::string text = RegistryText(key, "");
  if (text.empty()) return fallback;
  if (!StringToLong(text, value) || value < 0) {
    Log(std::string("Ignoring the value \"") + text + "\" of " + key);
    return fallback;
  }
  return value;
}
