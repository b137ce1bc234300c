#pragma once
// The client's controller and its one hidden main window: it owns every
// long-lived object of the client (settings, database, statistics, the
// notification manager, the single-instance lock, the control channel),
// carries the state flags that several threads share, and runs its "window
// messages" (start-up, close, control requests, tray commands) as tasks on
// the GUI thread's event loop.
//
// Split by concern: KyCore.cpp (construction, shared state, tray commands),
// KyCoreStartup.cpp (OnCreate, the web server start, the browser),
// KyCoreWebServer.cpp (the local web server and its thread),
// KyCoreSecondInstance.cpp (handing the start-up options to the running
// client), KyCoreControl.cpp (control requests), KyCoreClose.cpp (close and
// shutdown), KyCoreConnection.cpp (the service connection and its threads),
// KyCoreSession.cpp (the sign-in session and its workers), KyCoreTimer.cpp
// (the timer thread, its tick and its jobs), KyCoreContacts.cpp (contacts and
// groups), KyCoreContactAdd.cpp (adding a contact), KyCoreInvitations.cpp,
// KyCoreInstantMessages.cpp, KyCorePresence.cpp (presence and the account's
// properties), KyCoreBrowseAnswers.cpp (answering friends who browse this
// user, share notifications), KyCoreBrowsing.cpp (browsing a friend),
// KyCoreSearch.cpp (searching friends, answering their searches),
// KyCoreBrowseParse.cpp (reading a friend's listing into the browse
// database), KyCoreAlbums.cpp (friends' albums and the own albums' files),
// KyCoreStatistics.cpp (the usage statistics and the activity feed),
// KyCoreMessages.cpp (the server's messages this build has no part for),
// KyCoreUpdater.cpp and KyCoreUpnp.cpp (the updater, the gateway's
// mappings), KyCoreShares.cpp (change events, the share workers, adding and
// removing shares), KyCoreShareWatchers.cpp, KyCoreSharePaths.cpp (paths
// below the download folder), KyCoreShareQueries.cpp (the pages' database
// operations), KyCoreLocalFolders.cpp (the folder pickers' lists),
// KyCoreNotifications.cpp (popups, their links and the tray's view of the
// client), KyCoreTransfers.cpp (forwards to the transfer service's
// TransferManager, what the transfers ask of the client, the service's
// transfer messages), KyCoreTransferThreads.cpp (what the transfer threads
// ask of the client), KyCoreTransferLists.cpp (the transfers page's lists).
//
// The transfers themselves (queue, threads, slots, scheduler, caps, HTTP
// gate, TLS contexts, the transfer ports) are the TransferService member,
// which reaches this class only as its TransferServiceHost
// (TransferService.h, TransferService*.cpp).
//
// The pages' views of the controller are classes of their own beside it:
// KyCoreWebController, KyCoreBrowseSearchView (KyCoreBrowseSearchView.cpp),
// KyCoreAlbumsView, KyCoreContactsView, KyCoreSharingView, KyCoreStatusView
// and KyCoreTransfersView, each in its own .h/.cpp pair.
#include <atomic>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Mutex.h"
#include "client/AlbumRequests.h"
#include "client/BrowseListingFile.h"
#include "client/CommandLine.h"
#include "client/LocalFolderListing.h"
#include "client/NotificationOwner.h"
#include "client/OwnedThreads.h"
#include "client/ContactAddWaiters.h"
#include "client/FriendSearch.h"
#include "client/LaunchFile.h"
#include "client/PeerListeners.h"
#include "client/ResultChunkStore.h"
#include "client/TransferService.h"
#include "client/UpnpController.h"
#include "platform/ControlChannel.h"
#include "platform/DesktopUi.h"
#include "platform/DirectoryWatch.h"
#include "platform/EventLoop.h"
#include "platform/KeyValueStore.h"
#include "platform/NameRules.h"
#include "platform/SingleInstance.h"
#include "protocol/ClientController.h"
#include "peers/BrowseController.h"
#include "peers/ContactAddresses.h"
#include "shares/SharesController.h"
#include "storage/Database.h"
#include "webui/PageSessions.h"

class AppSettings;
class DirectoryWatcher;
class FolderChangeHandler;
class MediaItem;
class ProgressTracker;
struct AlbumInfo;
struct BrowseEntry;
struct FeedBucket;
class BrowseListingSink;
class KyContactList;
class NotificationItem;
class NotificationManager;
class ShareFolders;
class UserStatistics;
class Updater;

namespace Halcor {
class BlockProtocol;
class Thread;
}  // namespace Halcor

class KyCore : public ClientController,
               public SharesController,
               public BrowseController,
               public TransferServiceHost,
               public NotificationOwner {
 public:
  // The platform objects and the components that start-up uses. Empty
  // members get the real ones; a test hands in fakes.
  struct Services {
    platform::EventLoop* loop = nullptr;  // the GUI thread; required, not owned
    std::unique_ptr<platform::SingleInstance> instance;
    std::unique_ptr<platform::ControlServer> controlServer;
    std::unique_ptr<platform::ControlClient> controlClient;
    std::shared_ptr<platform::KeyValueStore> registry;  // values kept beside the settings file
    // Empty: the D-Bus desktop when the session has a bus, else the headless one.
    std::shared_ptr<platform::DesktopUi> desktop;
    // Where folders handed in from outside go; without it KyCore::AddShareFolder.
    std::shared_ptr<ShareFolders> shares;
    // Starts the local web server on the port asked for (0: any) and gives
    // back the port it bound; false when it could not start. Without it the
    // client runs without pages.
    std::function<bool(int requestedPort, int& boundPort)> webServer;
    // Off on machines without a desktop and in tests: the address is logged, nothing is opened.
    bool openBrowser = true;

    // The timer: one tick per period on the thread "timer". Without the
    // thread (tests), the owner calls TimerTick itself.
    std::chrono::milliseconds timerTick{500};
    bool runTimerThread = true;
    // The service connection: each connect attempt (TLS handshake included)
    // and the wait for the login answer.
    std::chrono::milliseconds connectTimeout{30000};
    std::chrono::milliseconds loginTimeout{30000};
    // The longest wait for a connection's threads to end (a stop, a new
    // connection after the old one, shutdown); a thread still running then
    // is logged and left to end by itself.
    std::chrono::milliseconds threadWaitLimit{10000};
    // The longest wait of a page for the service's verdict on a contact to add.
    std::chrono::milliseconds contactAddWait{15000};
    // The longest wait of a page for the address of a friend's file over HTTP.
    std::chrono::milliseconds httpAddressWait{15000};
    // The HTTP transfer port's limits on a request and a friend who stops reading.
    HttpUploadThread::Limits httpUploadLimits;
    // The peer exchange's waits and deadlines on the transfer connections.
    ExchangeLimits exchangeLimits;

    // Bodies of the database workers that load (load set) or update the
    // shared files ("db-fromme-load", "db-fromme-update") and the download
    // folder ("db-tome-load", "db-tome-update"). They run on those threads
    // and call CheckStopOrPause. Empty: the starters log and start nothing.
    // Empty: the controller's own UpdateFromMeFiles and UpdateToMeFiles.
    std::function<void(bool load)> fromMeWorker;
    std::function<void(bool load)> toMeWorker;
    // The change notification under the two folder watchers; empty: inotify.
    std::shared_ptr<platform::DirectoryWatch> directoryWatch;
    // Network work of the timer, run on threads of their own so that a tick
    // never waits for a server or a gateway: the update check (forced on the
    // first one), the gateway check with the direct port's mapping, and the
    // HTTP port's mapping. Empty: the step is logged and skipped.
    std::function<void(bool forced)> updateCheck;
    std::function<void()> gatewayCheck;
    std::function<void()> portMappingCheck;
    // Takes a friend's complete listing; empty: BrowseParseSink, which reads
    // it into the browse database.
    std::shared_ptr<BrowseListingSink> browseListingSink;
    // How long a friend's browse request waits for the shares to be loaded
    // before it is answered "indexing": this many waits of shareWaitStep.
    std::chrono::milliseconds shareWaitStep{100};
    int shareWaitSteps = 10;
    // What one search of friends keeps at most.
    FriendSearch::Limits searchLimits;
    // Take the connections of the direct port (LOW_CONNECT, direct
    // downloads) and of the HTTP transfer port; empty: the transfer service.
    std::shared_ptr<PeerConnectionSink> peerConnections;
    std::shared_ptr<HttpConnectionSink> httpConnections;
    // The deadline of a direct-port connection's opening and how many may wait for theirs.
    PeerListeners::Limits listenerLimits;
    // Off in tests: the gateway is asked only where the registry names it
    // (never looked for on the network) and updates are checked only at an
    // update host the registry names, so nothing leaves the machine.
    bool useBuiltInHosts = true;
    // How long a connect-back or relay is awaited and the delays of a friend whose transfers keep failing.
    TransferScheduler::Limits transferSchedule;
    // The steady clock of the scheduler's delays; empty: std::chrono::steady_clock.
    TransferScheduler::Clock steadyClock;
  };

  // Names shared with the other deliverables and with the tests.
  static constexpr const char* kWindowClass = "KyCoreQuorvelClass";
  static constexpr const char* kInstanceMutex = "QuorvelApplicationMutex";
  static constexpr const char* kWebAddress = "127.0.0.1";
  // Values kept in the registry store, with their defaults.
  static constexpr const char* kInstanceWaitKey = "SecondInstanceWaitSeconds";
  static constexpr int kDefaultInstanceWaitSeconds = 30;
  static constexpr const char* kServiceWebSiteKey = "ServiceWebSite";
  static constexpr const char* kVendorWebSiteKey = "VendorWebSite";
  static constexpr const char* kDefaultWebSite = "https://www.quorvel.com";
  // The service's message server: its host and its port table ("7002,443").
  static constexpr const char* kServiceHostKey = "ServiceHost";
  static constexpr const char* kDefaultServiceHost = "messages.quorvel.com";
  static constexpr const char* kServicePortsKey = "ServicePorts";
  // The service's client web host, which serves the pages' templates,
  // scripts and styles over TLS only, on its HTTPS port; its certificate is
  // checked against "ca-cert.pem" of the program folder. A "WebHostHttpPort"
  // left in an older registry file is read past and never used.
  static constexpr const char* kWebHostKey = "WebHost";
  static constexpr const char* kWebHostHttpsPortKey = "WebHostHttpsPort";
  static constexpr const char* kWebHostPathPrefixKey = "WebHostPathPrefix";
  // The updater: the update host's address, the project's update-signing
  // public key (Ed25519, 64 hex digits) and the program that opens a
  // verified package (the package's path is its one argument).
  static constexpr const char* kUpdateHostKey = "UpdateHost";
  static constexpr const char* kDefaultUpdateHost = "http://updates.quorvel.com/";
  static constexpr const char* kUpdatePublicKeyKey = "UpdatePublicKey";
  static constexpr const char* kDefaultUpdatePublicKey =
      "f0e0e105d7f7a7172c93fe0d6e258721b9217a5603878a00668bba2ed67816da";
  static constexpr const char* kUpdateInstallCommandKey = "UpdateInstallCommand";
  static constexpr const char* kDefaultUpdateInstallCommand = "xdg-open";
  // The gateway's description address ("http://192.168.1.1:5000/rootDesc.xml");
  // when set, the gateway is asked there and no discovery is sent.
  static constexpr const char* kUpnpGatewayKey = "UpnpGatewayDescription";
  // Thread names.
  static constexpr const char* kProtocolThread = "protocol";
  static constexpr const char* kProtocolStopperThread = "protocol_stopper";
  static constexpr const char* kTimerThread = "timer";
  // The web port used when the settings hold none, where the search for a
  // free one begins; 0 lets the system choose any free port.
  static constexpr const char* kDefaultWebPortKey = "DefaultWebPort";
  static constexpr int kDefaultWebPort = 8099;
  static constexpr int kWebIoThreads = 10;
  // The per-user setting that caps a friend's decompressed listing, with its default.
  static constexpr const char* kBrowseListingLimitKey = "browse_listing_limit";
  static constexpr std::uint64_t kDefaultBrowseListingLimit = 512ull * 1024 * 1024;
  // Friends' browse requests, and their searches, answered at once (each
  // kind apart); more are dropped and wait for the friend's retry.
  static constexpr std::size_t kMaxAnswerWorkers = 4;
  // Pieces of one answer to a friend's search; the hits beyond are left out.
  static constexpr std::size_t kMaxSearchAnswerPieces = 64;

  explicit KyCore(Services services);
  ~KyCore() override;
  KyCore(const KyCore&) = delete;
  KyCore& operator=(const KyCore&) = delete;

  // --- Start-up, on the GUI thread before its loop runs.
  void SetStartOptions(const StartOptions& options);
  // 0 when the client runs on; -1 when the process is to end (a second
  // instance that handed its options over, a start on boot that is switched
  // off, or a failure); ExitCode says which.
  int OnCreate();
  int ExitCode() const { return m_nExitCode.load(); }
  bool StartWebServer();
  // The local web server and its thread "webserver" (KyCoreWebServer.cpp);
  // what Services::webServer runs in the program.
  bool StartLocalWebServer(int requestedPort, int& boundPort);
  // local: page is a page of the local interface ("" for the home page);
  // otherwise page is a full address opened unchanged.
  void RunBrowserUI(const std::string& page, bool local);

  // --- Requests from the other deliverables (the control channel), on the GUI thread.
  std::int64_t OnCopyData(const platform::ControlRequest& request);

  // --- Tray menu and window commands, on the GUI thread.
  // Two commands are on no menu; they arrive only as requests to the window.
  static constexpr int kConnectCommand = 32813;
  static constexpr int kDisconnectCommand = 32812;
  void OnCommand(int command);

  // --- Closing.
  // The close handler, on the GUI thread; asks unless the close is unattended.
  // The question waits for the user on a thread of its own ("exit-question"),
  // whose answer comes back to the GUI thread (OnExitAnswer),
  // so the GUI loop never waits for the user.
  void OnClose();
  void OnExitAnswer(int result);
  // From any thread: close later on the GUI thread, without asking.
  void RequestClose();

  // --- State that other threads (and the pages) read.
  bool IsLoggedIn() const { return m_bLoggedIn.load(); }
  bool IsConnected() const override { return m_bConnected.load(); }
  bool IsClosing() const override { return m_bClosing.load(); }
  bool IsFirstConnectPending() const { return m_bFirstConnectPending.load(); }
  bool IsAutoLoginPending() const { return m_bAutoLoginPending.load(); }
  bool IsCloseRequested() const { return m_bCloseRequested.load(); }
  // The service refused the login, or the sign-out was silent; the login page sets it too.
  bool IsAuthFailed() const { return m_bAuthFailed.load(); }
  void SetAuthFailed(bool failed) { m_bAuthFailed = failed; }
  // The session was accepted but could not be set up (the user's database did not open).
  bool IsSessionSetupFailed() const { return m_bSessionSetupFailed.load(); }
  // The service ended the session ("terminate").
  bool IsKicked() const { return m_bKicked.load(); }
  // The service (or the network) closed an established connection.
  bool IsServerClosed() const { return m_bServerClosed.load(); }
  bool IsDirectPortOpen() const { return m_transferService.IsDirectPortOpen(); }
  // The version of a verified update that waits for the user's yes; "" when none.
  std::string WaitingUpdateVersion() const;
  // The transfers: queue, threads, slots, scheduler and the transfer ports.
  TransferService& Xfers() { return m_transferService; }
  // The UPnP switch of the preferences: stored, and the direct port mapped
  // or unmapped on the gateway (KyCoreUpnp.cpp; blocks on the gateway).
  void SetUpnpEnabled(bool on);
  // The direct port is mapped on the gateway to this machine.
  bool IsDirectPortForwarded();
  // Clear while the shared files are being loaded; the FromMe worker sets it.
  bool AreSharesReady() const { return m_bSharesReady.load(); }
  void SetSharesReady(bool ready) { m_bSharesReady = ready; }
  bool IsPingPending() const;
  // Seconds between reconnection attempts (the timer tries every 2 x this + 1 ticks).
  int GetReconnectInterval() const;
  int GetWebPort() const { return m_nWebPort.load(); }
  // The pages' own sessions (the web interface reaches them through its controller).
  PageSessions& PageSessionStore() { return m_pageSessions; }
  // The launch page in the private runtime folder; "" until the web server runs.
  std::string LaunchFilePath() const;
  // The service connection; empty while there is none.
  std::shared_ptr<Halcor::BlockProtocol> GetConnection() const;
  std::string GetServiceHost() const { return m_strServiceHost; }

  // --- ClientController: read by the connection and the message builders.
  std::string GetProgramDir() override;
  std::string GetUserId() override;
  std::string GetSessionId() override;
  std::string GetPasswordHash() override;
  std::string GetLocalUuid() override;
  std::string GetVersionText() override;
  std::string GetBuildText() override;
  std::int32_t GetDirectPort() override;
  std::int32_t GetHttpPort() override;
  int GetPresenceState() override { return m_nPresenceState.load(); }
  // Nothing when unchanged; any state but 1 (off-line) is announced to the service.
  void SetPresenceState(int state) override;
  // Stored for the next sign-in; a new id forgets the session id and the password hash.
  void SetUserId(const std::string& userId);
  void SetSessionId(const std::string& sessionId);
  // Held in memory only.
  void SetPasswordHash(const std::string& passwordHash) override;
  void SetPingInterval(int seconds) override;
  int GetPingInterval() override { return m_nPingInterval.load(); }

  // --- The service connection (KyCoreConnection.cpp). Any thread.
  // Connects on the current server port; the outcome arrives on the
  // "protocol" thread (OnConnected, OnConnectFail, OnConnectionClosed).
  void Connect();
  // Takes the connection down and marks the client off-line.
  void Disconnect();
  // False when no new connection was started.
  bool StartProtocol(const std::string& host, int port);
  void StopProtocol();
  void SendMessageToServer(const Message& message) override;
  void OnConnected() override;
  void OnConnectFail() override;
  void OnConnectionClosed() override;
  bool OnAuthFailed() override;
  void OnTerminate() override;
  bool OnConnectivityTestAnswered() override;
  void WakeXfers(const std::string& userId) override;

  // --- The sign-in session (KyCoreSession.cpp).
  // "auth_ok": sets the session up (a new one opens the user's database)
  // and announces the client. False when the session could not be set up:
  // the client is then signed out.
  bool DeviceConnect(const std::string& sessionId) override;
  // Sign-out; silent sends no "signoff" and plays no sound.
  void DeviceDisconnect(int silent);
  // False when no worker will do it: none in this build, or its thread could not start.
  bool StartFromMeLoad();
  bool StartFromMeUpdate();
  bool StartToMeLoad();
  bool StartToMeUpdate();
  // now: start the download-folder update at once; otherwise at the timer's next due step.
  bool RequestToMeUpdate(bool now) override;
  // Stores the "show_hidden" setting; a change reloads the shared files. False when it could not be stored.
  bool SetShowHidden(int value);
  // The "show_hidden" setting; 0 without a database.
  int GetShowHidden();

  // --- The timer (KyCoreTimer.cpp): one tick, every step in its order.
  void TimerTick();

  // --- SharesController and the share services (KyCoreShares.cpp, KyCoreShareWatchers.cpp).
  // Watches the folder with the watcher of that kind (SharesController::WatchKind)
  // unless it is watched already; false when signed out or the watch failed.
  bool WatchShareFolder(const std::string& folder, int kind) override;
  bool UnwatchShareFolder(const std::string& folder, int kind);
  void StopShareWatchers(int kind);
  bool IsWatchingShareFolder(const std::string& folder, int kind);
  // Hand one event (or none: only the update is started) to the shared
  // files' or the download folder's queue; false when it was dropped.
  bool QueueShareTask(std::shared_ptr<ChangeEvent> event, bool startNow) override;
  bool QueueToMeTask(std::shared_ptr<ChangeEvent> event, bool startNow) override;
  bool DispatchShareTask(std::shared_ptr<ChangeEvent> event, bool toMe, bool startNow);
  // The bodies of the shared files' and the download folder's workers: a
  // full load, or a pass over the queued changes.
  void UpdateFromMeFiles(bool full);
  void UpdateToMeFiles(bool full);
  // The statistics' share counters from the shares database's totals.
  bool UpdateShareStatistics();
  // Shares a folder (albumFlag 0, which must exist) or an album; with scan a
  // folder is scanned at once. False when refused, signed out or failed;
  // true, changing nothing, when it is shared already.
  bool AddShareFolder(const std::string& path, int albumFlag, int scan);
  bool RemoveShareFolder(const std::string& path, int albumFlag);

  // --- Paths below the download folder (KyCoreSharePaths.cpp). Names from
  // friends are checked: a path that would leave the download folder is "".
  // The download folder joined with name ("nick\\path"); with a checksum the
  // local copy the browse database knows of.
  std::string GetDownloadPath(const std::string& name, const std::string& checksum);
  // Whether the friend's file is recorded in the download folder with its size (and checksum).
  bool IsFileDownloaded(const std::string& userId, const BrowseEntry& entry, const std::string& checksum);
  // path: relative to the download folder, "\\" or "/" separated; rewritten
  // to the full path. Every folder level but the last component is made.
  bool CreateDownloadFolders(std::string& path);
  // "" when a name is refused or a folder could not be made.
  std::string GetAlbumFilePath(const std::string& album, const std::string& picture, const std::string& userId,
                               bool thumbnail, bool create);
  // The folder below "Albums" that holds the pictures of the friend now
  // called nick: the nick's own, unless a rename could not move the old one.
  std::string AlbumFolderNick(const std::string& nick);
  // A friend's rename takes their album folder along; when it cannot, the
  // old folder is kept (logged) and recorded as theirs.
  void MoveAlbumFolder(const std::string& oldNick, const std::string& newNick);
  // The download folder of the open session; "" without one.
  std::string ToMeFolder();
  // Stores the download folder and loads it (the load watches it); false
  // when signed out or it could not be stored.
  bool SetToMeFolder(const std::string& folder);

  // --- The folder pickers of the pages (KyCoreLocalFolders.cpp): one level
  // of the local file system, or the user's shares, as "<file ... />" lines
  // with each folder's share attributes (LocalFolderListing).
  using ExtensionFilter = std::optional<std::set<std::string>>;
  void GetLocalRootsXml(std::vector<std::string>& lines, bool foldersOnly, const ExtensionFilter& filter);
  // The disks for the My Computer id (SharingView::kComputerId), else the
  // folder's entries; false when it cannot be read.
  bool GetLocalFoldersXml(const std::string& folder, std::vector<std::string>& lines, bool foldersOnly,
                          const ExtensionFilter& filter);
  // The live shares, or with a name those that friend (byUser) or group may
  // see; false without a database or when they cannot be read.
  bool GetSharesXml(const std::string& name, std::vector<std::string>& lines, bool byUser);

  // --- Thin database operations for the pages (KyCoreShareQueries.cpp):
  // false or empty without an open database.
  std::string GetSharedFilePath(const std::string& name);
  // The progress of the running scans: the file being hashed and the pass.
  bool GetFromMeDbState(std::shared_ptr<ProgressTracker>& file, std::shared_ptr<ProgressTracker>& scan);
  bool GetToMeDbState(std::shared_ptr<ProgressTracker>& file, std::shared_ptr<ProgressTracker>& scan);
  bool EnableAccessToShare(const std::string& key, const std::string& principal, int permissionType, bool album);
  bool DisableAccessToShare(const std::string& key, const std::string& principal, int permissionType, bool album);
  bool GetAccessInfoForFolder(const std::string& key, int permissionType, bool album, std::vector<std::string>& out);
  bool SetItemCaption(const std::string& album, const std::string& item, int mode, const std::string& caption);
  bool SetSubscribeLevel(const std::string& userId, const std::string& path, int level);
  bool GetAlbumItems(const std::string& album, std::vector<std::shared_ptr<MediaItem>>& items);
  bool AlbumFileOperation(const std::string& album, const std::string& file, const std::string& operation,
                          const std::string& extra);
  bool UpdateAlbum(const std::string& album, const std::vector<std::string>& order);
  std::vector<AlbumInfo> GetAlbumNames(const std::string& userId, int mode);

  // --- BrowseController.
  bool WatchToMeFolder(const std::string& folder) override;

  // --- Transfers (KyCoreTransfers.cpp): the queue, control and history of
  // the transfer service's TransferManager; the pages use Transfers() itself.
  TransferManager& Transfers() { return m_transferService.Manager(); }
  bool QueueDownload(const std::string& userId, const TransferQueueEntry& entry, bool countAsPhotoView,
                     bool throttledSave) override;
  bool QueueAlbumItem(const std::string& userId, const std::string& album, const std::string& item,
                      std::int64_t size, int priority, bool thumbnail);
  bool QueueFilesFromXml(const std::string& userId, const std::string& folder, int option, int& count, int& folders);
  // action: 0 resume, 1 pause, 2 remove; up 0 downloads, 1 uploads.
  void ControlTransfer(const std::string& userId, const std::string& pattern, int up, int action, bool matchAll);
  // The tray's pause all (1) and resume all (0); 2 removes every download.
  void ControlAllTransfers(int action);
  void RemoveTransfersByCategory(int category, int direction);
  bool RemoveHistoryEntries(int up, const std::string& userId, const std::string& pattern, bool matchAll);
  bool FindTransferHistoryEntry(int way, const std::string& name, const std::string& userId, TransferHistoryRow& row);
  void UpdateTransferStatus(const std::string& name, const std::string& userId, std::int64_t progress,
                            std::int64_t size, int status, std::int64_t rate, int downloadWay);
  void OnUploadStatus(const std::string& name, const std::string& userId, std::int64_t progress, std::int64_t size,
                      int status, std::int64_t rate, int uploadWay);
  bool SaveTransfersIfDue(bool force);
  bool HasQueuedTransfers();
  // The transfers page's lists (KyCoreTransferLists.cpp): 1 downloads, 2
  // uploads, 3 album pictures; the count of rows changed since `since`.
  int GetTransfersXml(int list, const std::string& userId, std::int64_t since, std::size_t limit,
                      std::string& xml);

  // --- TransferMediator.
  TransferHistoryDb* OpenHistoryDb() override;
  bool IsSignedIn() override { return m_bLoggedIn.load(); }
  void WakeTransfers() override { m_transferService.WakeXfers(); }
  // A download thread moves the friend's files of that kind: it takes a pause or a cancel itself.
  bool IsTransferRunning(const TransferQueueKey& key) override;
  bool IsUploadRunning(const std::string& userId, int kind) override {
    return m_transferService.TransferBandwidth().IsRunning(true, userId, kind);
  }
  bool ListFriendFolder(const std::string& userId, const std::string& folder, int option,
                        std::string& listing) override;
  std::string PartialFilePath(const std::string& userId, const std::string& tempName) override;
  std::string DownloadFolder() override { return ToMeFolder(); }
  void MarkDownloaded(const std::string& userId, const std::string& name) override;
  std::int64_t LastBrowseTime(const std::string& userId) override;
  void BrowseAgain(const std::string& userId) override { RequestBrowse(userId, false, false); }
  void CountFileTransferred(bool upload, int way) override;
  void CountPhotoViewed() override;
  void ShowTransferPopup(bool upload, const std::string& userId, const std::string& name) override;

  // --- TransferThreadHost (KyCoreTransferThreads.cpp): what the download
  // and upload threads ask of the client.
  std::string OwnUserId() override { return GetUserId(); }
  std::string DownloadPath(const std::string& userId, const std::string& relativeName) override;
  // A friend's album picture or thumbnail below the download folder (KyCoreAlbums.cpp).
  std::string AlbumItemPath(const std::string& userId, const std::string& name) override;
  bool OverwriteExisting() override;
  UploadSource ResolveUploadSource(const std::string& userId, const std::string& name,
                                   std::int64_t requestedSize) override;
  void RescanSharedFile(const std::string& name) override;
  std::string PeerVersion(const std::string& userId) override { return GetContactVersion(userId); }
  void AddTransferBytes(std::int64_t n, bool upload) override;

  // --- TransferServiceHost: the rest of what the transfer service asks.
  KyContactList* GetContactList() const override;
  void ResetContactOpenFlag(const std::string& userId) override;
  std::shared_ptr<const ContactAddresses> GetContactAddresses() const override { return m_contactAddresses; }
  std::string GetThumbnailPath(const std::string& source, int size) override;
  AppSettings* GetAppSettings() const override { return m_pSettings.get(); }
  void RememberPreviousPorts(int direct, int http) override;
  ClientController& MessageSender() override { return *this; }

 private:
  // The friend's nick folder and the checked components of a relative name
  // below it; nothing (logged when the name is refused) for a friend without
  // a nick or a name that fails the download-path checks.
  std::optional<std::vector<std::string>> FriendDownloadComponents(const std::string& userId,
                                                                   const std::string& relative, const char* what);

 public:

  // --- Contacts and groups (KyCoreContacts.cpp). Each gives 0/false/"" and
  // sends nothing when it cannot act (no database).
  void BeginContactListReload() override;
  void CheckNickname(const ContactInfo& contact) override;
  void OnContactListReceived() override;
  // How many contact lists arrived since start-up.
  int ContactListsReceived() const { return m_nContactListsReceived.load(); }
  void OnContactUpdate(const ContactInfo& contact) override;
  void OnContactRenameResponse(const std::string& userId, const std::string& nickname) override;
  void RemoveContact(const std::string& userId, bool sendRemoval);
  void OnContactDeleted(const std::string& userId) override;
  int AddContactToGroup(const std::string& userId, const std::string& group);
  int RemoveContactFromGroup(const std::string& userId, const std::string& group);
  // An empty new name removes the group. 0, and nothing sent, for a built-in
  // group (KyContactList::IsBuiltInGroup) or a new name GroupNameProblem refuses.
  int RenameGroup(const std::string& oldName, const std::string& newName);
  // A group the user makes, with a folder of its own that holds no files
  // yet; false, and nothing sent, for a name GroupNameProblem refuses.
  bool AddGroup(const std::string& name);
  // What is wrong with a name the user gave a group: the rule of a friend's
  // name, and no other group's name (letter case aside, the names that mean
  // every friend or anyone among them).
  platform::FriendNameProblem GroupNameProblem(const std::string& name);
  // The database changes when the service confirms the rename. 0, and
  // nothing sent, for someone not in the list or a name FriendNameProblem refuses.
  int RenameContact(const std::string& userId, const std::string& nickname);
  // What is wrong with a name the user gave the contact userId: the rule of
  // platform/NameRules.h, and no other contact's name (letter case aside).
  platform::FriendNameProblem FriendNameProblem(const std::string& userId, const std::string& nickname);
  std::string GetUserIdByNick(const std::string& nickname);
  std::string GetContactNick(const std::string& userId);
  std::string GetContactVersion(const std::string& userId);
  std::string GetContactPhotoId(const std::string& userId);
  bool IsUnknownOrPendingContact(const std::string& userId);
  std::string GetContactListXml();
  void RequestContactList(bool reload);
  // The contact's small profile page, HTML with the nickname and user id escaped.
  std::string MemberInfoPage(const std::string& nickname);
  // That page written to "memberInfo.xml" in the user's server folder; 0 when not written.
  int WriteMemberInfoPage(const std::string& nickname);
  // Where that page goes; "" while no user folder is open.
  std::string MemberInfoPagePath();

  // --- Adding a contact (KyCoreContactAdd.cpp). Blocks its (web) thread
  // until the service's verdict, at most Services::contactAddWait; true when it was 1.
  // A nickname that is the user id itself (or empty) is no name the user
  // chose; another that FriendNameProblem refuses is not sent, and the answer is false.
  bool ContactAddResponseWait(const std::string& userId, const std::string& nickname);
  // The user is an accepted contact (on-line or off-line, not waiting); ids compare without case.
  bool IsFriend(const std::string& userId);
  void OnContactAddResponse(const std::string& userId, std::int32_t valid) override;

  // --- Invitations (KyCoreInvitations.cpp).
  // A new invitation replaces the inviter's answer to an earlier one of this user's.
  void OnInvite(const std::string& userId) override;
  // Answers someone's invitation.
  void AcceptContact(const std::string& userId, bool accept, bool autoAdd);
  // Taken only from a user this client invited.
  void OnContactAuthResponse(const std::string& userId, std::int32_t accept) override;
  bool ClearInviteAwaiting(const std::string& userId);
  bool ClearInviteRejected(const std::string& userId);
  void GetPendingAcceptList(std::vector<std::string>& users);
  void GetPendingRejectList(std::vector<std::string>& users);
  // kind: "awaiting", "rejected" or "invited"; user id -> time.
  void GetFeedInvites(const boost::posix_time::time_period& window, const std::string& kind,
                      std::map<std::string, std::int32_t>& times);
  void OnShareResponse(const std::string& userId, bool rejected) override;

  // --- Instant messages (KyCoreInstantMessages.cpp).
  // Text 151, made here when the contact is off-line; never sent.
  static constexpr const char* kContactOfflineText =
      "The user your are chatting with is offline. The message could not be delivered.";
  void SendInstantMessage(const std::string& userId, const std::string& text);
  bool OnInstantMessage(const std::string& userId, const std::string& text) override;
  bool DeleteUserMessages(const std::string& userId);
  // The tray's unread-message state from the stored messages: while signed
  // in it blinks for the sender whose unread message is oldest, and stops
  // once none is left.
  void RefreshNewMessageState();

  // --- The account's properties on the service (KyCorePresence.cpp).
  void SendRequireAuthProperty();
  void SendRequest2SeeIdProperty(bool flag);
  void SendAllow2SeeIdProperty(bool flag);
  int SendPasswordProperty();
  void OnPasswordChanged() override;
  // 1 once the service confirmed a property change; 0 before.
  int GetPasswordChangeResult() const { return m_nPasswordChangeResult.load(); }
  void ResetPasswordChangeResult() { m_nPasswordChangeResult = 0; }
  // The password page's outcome: 0 pending, -1, -3 and -4 refused, 1 confirmed.
  void SetPasswordChangeResult(int result) { m_nPasswordChangeResult = result; }

  // --- Usage statistics and the activity feed for the pages (KyCoreStatistics.cpp).
  // The stored counters, the transfer connections and the share counts (-1
  // each while the shares load); a name already present keeps its value.
  void GetStatisticsXml(bool topUploads, std::map<std::string, std::string>& items);
  // Running download threads (outgoing) and upload threads (incoming).
  static void CountTransferConnections(int& outgoing, int& incoming);
  void ResetStatistics();
  // The feed's periods (FeedPeriods) filled from the browse database and,
  // for every friend (empty user id), the contact list's invitations. False
  // when a database could not be read; what was filled stays.
  bool BuildFeedBuckets(std::uint32_t interval, std::uint32_t start, std::uint32_t offset, std::uint32_t limit,
                        const std::string& userId, std::vector<FeedBucket>& buckets);
  // The friend's entries added in the window directly inside the folder ("" the top);
  // false (with a log line) when they could not be read.
  bool GetFeedShares(const boost::posix_time::time_period& window, const std::string& userId, const std::string& path,
                     std::vector<BrowseEntry>& entries);
  void GetFeedAlbums(const boost::posix_time::time_period& window, const std::string& userId,
                     std::vector<AlbumInfo>& albums);

  // The text after the first '>' of a sender field, or the whole field.
  static std::string ParseSenderId(const std::string& sender);

  // --- Answering friends who browse this user (KyCoreBrowseAnswers.cpp).
  // The request is answered on a worker ("db-browse-" + user id), never on
  // the "protocol" thread; false when it is refused or no worker could start.
  bool OnBrowseRequest(const std::string& userId, std::int64_t lastBrowseTime, const std::string& localUuid) override;
  // Sends piece chunkNo of an answer in pieces; false when there is no such piece.
  bool SendResultChunk(const std::string& userId, const std::string& kind, std::int32_t chunkNo,
                       const std::string& album) override;
  // The lock that the share scans hold while they change the shares.
  Mutex& SharesLock() RETURN_CAPABILITY(m_sharesLock) { return m_sharesLock; }

  // --- Browsing a friend (KyCoreBrowsing.cpp).
  // The state of a browse request, as the pages poll it.
  struct BrowseRequestState {
    std::uint32_t receiving = 0;      // a piece of the answer has arrived
    std::uint32_t complete = 0;       // every piece is in; the listing is being read
    std::uint32_t fromShare = 0;      // asked because the friend announced new shares
    std::uint32_t albumList = 0;      // the friend's album list has arrived
    std::int64_t time = 0;            // of the request, then of the latest piece
  };
  // Asks the friend for its listing unless a request is under way; full asks for all of it.
  bool RequestBrowse(const std::string& userId, bool fromShareNotification, bool full);
  bool ProcessBrowseResult(const std::string& userId, const std::string& compressed, std::int32_t chunkNo) override;
  bool GetBrowseRequestState(const std::string& userId, BrowseRequestState& state);
  // Last piece / (total - 1) while more than one piece is awaited; else 0.
  double GetBrowseProgress(const std::string& userId);
  // The listing sink has finished with the friend's listing: the request
  // ends. Returns whether it came from a share notification.
  bool EndBrowse(const std::string& userId);
  // The body of the worker "db-parse-" + user id (KyCoreBrowseParse.cpp):
  // reads the friend's complete listing into the browse database, ends the
  // request, then asks again for the downloads the friend refused for their
  // size and, for a browse made on a share notification, shows what is new.
  void BrowseParseThreadProc(const std::string& path, const std::string& userId);

  // Forgets the friend's browse request (the page gave up waiting), so the next one asks again.
  void ClearBrowseRequestState(const std::string& userId);
  // Signed in and the contact is on line.
  bool IsContactOnline(const std::string& userId);
  // "share_notification": a contact's shares changed. With "receive_share"
  // on, the friend is browsed; otherwise, or from a stranger, the answer is
  // "rejected". True when a browse was asked for or is under way.
  bool OnShareNotification(const std::string& userId) override;

  // --- Searching friends' shares, and answering a friend's search (KyCoreSearch.cpp).
  // One friend, or every friend on line when userId is "".
  void StartSearch(const std::string& userId, const std::string& query);
  // A piece of a friend's answer, on a message handler thread.
  void ProcessSearchResult(const std::string& userId, std::int32_t chunkNo, const std::string& compressed) override;
  // True when every friend asked has answered, was stopped, or stayed silent
  // for FriendSearch::kSilenceSeconds.
  bool CheckIfSearchWasCompeted();
  // Friends asked, and friends whose answer is in.
  std::pair<std::size_t, std::size_t> GetSearchUserCounts();
  std::map<std::string, FriendSearch::Progress> GetSearchProgress();
  // Stops waiting for that friend's answer, or for every friend's for "".
  void FlagUserEntries(const std::string& userId);
  void ClearSearchState();
  FriendSearch::Page GetSearchResults(std::size_t offset, std::size_t limit);
  // Records a file found in the friend's tree and returns its status there;
  // 0 for a file without a hash, -1 when it could not be recorded.
  int GetFeedEntries(const std::string& userId, const SearchResultRow& file);
  // A friend's search is answered on a worker ("db-search-" + user id), never
  // on the "protocol" thread.
  void OnSearchRequest(const std::string& userId, const std::string& query) override;

  // --- Albums (KyCoreAlbums.cpp): friends' album contents asked for and
  // answered, their thumbnails queued, and where an album file lies. Names
  // from friends (user, album, picture) are each checked as one path
  // component before they name a file.
  // Asks the friend unless a request for the album is under way or was
  // answered in the last 30 s; false when nothing was asked.
  bool RequestAlbumContents(const std::string& userId, const std::string& album);
  void ClearAlbumRequestState(const std::string& userId, const std::string& album);
  std::optional<AlbumRequests::State> GetAlbumRequestState(const std::string& userId, const std::string& album);
  double GetAlbumProgress(const std::string& userId, const std::string& album);
  // The friend's album contents as last received: "server/<user>_<album>_album.xml"; "" when a name is refused.
  std::string AlbumCachePath(const std::string& userId, const std::string& album);
  // Queues the thumbnails of a received album that are missing or out of
  // date; the number queued, or -1 when the file cannot be read.
  int QueueAlbumThumbnails(const std::string& userId, const std::string& album, const std::string& path);
  // Queues the cover thumbnails of a friend's album list that are missing,
  // so that the albums show their covers before any is opened; the number
  // queued.
  int QueueAlbumCovers(const std::string& userId, const std::vector<AlbumInfo>& albums);
  // The own album's item; with no album, the media cache's item of the file name (80 pixels).
  std::shared_ptr<MediaItem> GetSharedAlbumItem(const std::string& album, const std::string& name);
  // The local file a page shows: a friend's downloaded picture or thumbnail
  // (userId set), else the own album's; "" when there is none.
  std::string GetPhotoFilePath(const std::string& album, const std::string& name, const std::string& userId,
                               bool thumbnail, bool picture);
  // An album transfer name's local file: own, the shared item's source or
  // thumbnail; else (userOrPath holding the friend's id on entry) the path
  // below the download folder, its folders made. False for no album name or no such file.
  bool ResolveAlbumFileRequest(const std::string& name, bool own, std::string& userOrPath);
  // Whether the friend's album picture (or thumbnail) is in the download
  // folder's table with that size (and checksum, when one is given).
  bool IsAlbumFileDownloaded(const std::string& userId, const std::string& album, const std::string& name,
                             bool thumbnail, const std::string& checksum, std::int64_t size);
  // A friend's request for an own album's picture or thumbnail: only from an album the friend may see.
  UploadSource ResolveAlbumUpload(const std::string& userId, const std::string& name, std::int64_t requestedSize);

  // --- Messages of other parts of the service (KyCoreMessages.cpp): logged.
  void OnAlbumContentsRequest(const std::string& userId, const std::string& album) override;
  void OnAlbumContents(const std::string& userId, const std::string& album, std::int32_t chunkNo,
                       const std::string& compressed) override;
  bool OnAlbumsList(const std::string& userId, const std::string& compressed) override;
  void OnHttpProxyTransferRequest(const std::string& userId, const std::string& proxyHost, std::int32_t proxyPort,
                                  const std::string& query) override;
  void OnHttpQueryResult(const std::string& origTo, const std::string& origQuery, const std::string& address) override;
  void DecodeRelayQuery(const std::string& forUser, const std::string& query) override;
  void OnPassiveTransfer(const std::string& userId) override;
  void OnProxyTransferRequest(const std::string& userId, std::int32_t role, const std::string& proxyHost,
                              std::int32_t proxyPort) override;

  Database* GetDatabase() const { return m_pDatabase.get(); }
  // The table object of type T (SettingsStore, SharesDb, BrowseDb,
  // KyContactList, TransferHistoryDb) while the user's database is open;
  // null otherwise. The first look-up that finds none is logged, the next
  // ones only after a database was open again.
  template <class T>
  T* OpenTable() const {
    T* table = IsDatabaseOpen() ? m_pDatabase->GetTable<T>() : nullptr;
    NoteTableLookUp(table != nullptr);
    return table;
  }
  UserStatistics* GetUserStatistics() const { return m_pStatistics.get(); }
  NotificationManager* GetNotificationManager() const { return m_pNotificationManager.get(); }

  // --- NotificationOwner (KyCoreNotifications.cpp): what popups ask of the client.
  std::string NotifiedNick(const std::string& userId) override;
  std::string NotifiedPhotoId(const std::string& userId) override;
  bool IsPopupTypeEnabled(const std::string& type) override;
  void OpenNotifiedPage(const std::string& page) override;
  bool OpenDownloadedFile(const std::string& nick, const std::string& name) override;
  bool OpenSharedFile(const std::string& name) override;


 private:
  // KyCoreStartup.cpp
  int RunStartup() REQUIRES(m_createCloseMutex);
  bool AcquireSingleInstance();
  bool StartControlServer();
  // The local page to open for the requested one: the oldest unread
  // conversation for the home page while a message waits, the logon page while signed out.
  std::string LocalPageFor(const std::string& requested);
  // "file://RUNTIME/launch.html#PAGE": the launch page's file address for a page, as logged (it holds no
  // secret: the key is inside the file); "" without a private runtime folder.
  std::string LaunchPageFileAddress(const std::string& page) const;
  // Writes the launch page with a fresh key for the web port and renews it at each use of the key.
  void WriteLaunchFile();
  // Logs the address; for a local page, launchPage, opens the launch page (never the key on a command line).
  void OpenAddress(const std::string& address, const std::string& launchPage = "", bool local = false);
  std::string RegistryText(const char* key, const std::string& fallback) const;
  int RegistryInt(const char* key, int fallback) const;

  // KyCoreSecondInstance.cpp
  // Steps E1-E6: hands the options to the running client (if any) and ends.
  int EndStartEarly(bool secondInstance) REQUIRES(m_createCloseMutex);
  bool SendToRunningClient(const platform::ControlRequest& request, const std::string& what);
  int WaitForRunningWebPort();

  // KyCoreControl.cpp
  std::int64_t HandleControlRequest(const platform::ControlRequest& request);
  // Stops serving control requests; those waiting for the GUI loop get no answer.
  void CloseControlServer();
  std::int64_t OnShareRequest(const std::string& path);
  std::int64_t OnDownloadFolderRequest(const std::string& path);

  // KyCoreClose.cpp
  void Shutdown();
  void StopWebServer();
  void StopDbWorkers();

  // KyCoreConnection.cpp
  // Reads the server's host and port table from the registry values.
  void LoadServiceAddress();
  // False when the call comes from the thread of a connection that is no
  // longer the current one (stopped or replaced): its news is stale.
  bool IsFromCurrentConnection() const;
  // Drops the current connection when it is `connection` (any, when null).
  void DropConnection(const Halcor::BlockProtocol* connection);
  void CancelLoginTimer();
  // This controller's running connection threads of that name ("protocol", "protocol_stopper").
  std::set<std::shared_ptr<Halcor::Thread>> ConnectionThreads(const std::string& name);

  // KyCoreSession.cpp
  void DeviceDisconnectLocked(int silent) REQUIRES(m_loginMutex);
  // The steps of a new session: the database, the statistics, the session
  // id, the start-up folders, the loads. False when the database did not open.
  bool OpenSession(const std::string& sessionId, bool storeSessionId) REQUIRES(m_loginMutex);
  void TakeStartFolders();
  void PlaySessionSound(const char* alias);
  // Removes what writers killed mid-way left in the session's folders that nothing else clears.
  void RemoveSessionLeftovers();
  // pause runs on the worker when a pause it was asked for begins.
  bool StartDbWorker(const std::string& name, const std::function<void(bool)>& body, bool load,
                     std::function<void()> pause = {});
  // The pause of the download-folder workers: it gives up the friends' locks
  // the worker holds, so that a page or a parse waiting for one goes on.
  void ReleaseToMeWorkerLocks();
  bool IsDatabaseOpen() const;
  void NoteTableLookUp(bool found) const;
  // A folder handed in from outside (second start, file manager), signed in.
  bool ShareFolderFromOutside(const std::string& path, bool scan);

  // KyCoreShareWatchers.cpp
  DirectoryWatcher* ShareWatcher(int kind);

  // KyCoreLocalFolders.cpp: the listing with the show-hidden switch and the
  // share attributes of this moment.
  LocalFolderListing FolderListing();

  // KyCoreTimer.cpp
  void StartTimerThread();
  void StopTimerThread();
  void TimerThreadProc();
  // No pass over the download folder runs (or no database is open).
  bool IsBrowseDbIdle() const;
  void PollShareRoots();
  void SendChangedStatistics();
  // Starts body on a thread of that name, kept in jobs, unless one of this controller's runs already.
  void StartTimerJob(OwnedThreads& jobs, const char* name, std::function<void()> body);
  // The same for a gateway step, under the UPnP lock; `step` names it in the log.
  void StartUpnpJob(const char* name, const std::function<void()>& check, const char* step);

  // KyCoreUpdater.cpp: the update check.
  void InitUpdater();
  void CheckForUpdates(bool forced, bool interactive);
  // KyCoreUpnp.cpp: the gateway and the mappings of the client's ports,
  // all under the UPnP lock.
  // Removes this machine's mappings of the ports the last run took, when
  // this run took others.
  void RemoveStaleMappings();
  void MapPortsOnGateway();
  // Removes the mappings made on the gateway.
  void UnforwardPorts();
  // The timer's gateway check (the direct port) and its HTTP port's check.
  void GatewayCheck();
  void PortMappingCheck();
  UpnpController::Options UpnpOptions() const;
  // Clears the direct-port-open flag and asks the service to test the ports again.
  void RetestPorts();
  void SendDueShareNotifications();
  void ExpireResultChunks();

  // A popup of that kind ("im", "invite", "user", "profile", "content") with
  // that data, unless the user switched it off (KyCoreNotifications.cpp).
  void ShowNotification(const std::string& kind, const std::string& userId, const std::string& text);
  void ShowNotification(const std::shared_ptr<NotificationItem>& item);
  // The tray's tooltip after the connection or the friends on line changed.
  void RefreshTray();
  // The contacts of that status (2: on line); 0 without a database.
  int CountContactsWithStatus(int status);
  // Opens path with its program when OpenTargetFor allows it below roots.
  bool OpenCheckedFile(const std::string& path, const std::vector<std::string>& roots);
  // The tray blinks for the user's unread message; only while signed in.
  void ShowNewMessage(const std::string& userId);
  // KyCoreInvitations.cpp: invitations this client sent, so that only the
  // invited user's answer is taken.
  void RememberInvitation(const std::string& userId);
  bool TakeInvitationAnswer(const std::string& userId);

  // KyCoreBrowseAnswers.cpp
  // Starts answer(user) on the worker prefix + user id for a contact's
  // request; false (logged) for a stranger, while that friend's previous
  // answer is being made, when kMaxAnswerWorkers of the kind run, or when
  // the worker cannot start. what names the request in the log.
  bool StartAnswerWorker(const std::string& what, const std::string& prefix, const std::string& from,
                         const std::function<void(const std::string& user)>& answer);
  void AnswerBrowseRequest(const std::string& from, const std::string& userId, std::int64_t lastBrowseTime,
                           const std::string& localUuid);
  bool WaitForSharesReady();

  // KyCoreAlbums.cpp
  // Queues one thumbnail of a friend's album unless a local copy is current:
  // newer than the friend's stamp and as large as listed, or, without a
  // stamp, there at all. True when queued.
  bool QueueAlbumThumbnail(const std::string& userId, const std::string& album, const std::string& imageId,
                           std::uint64_t size, const std::optional<std::string>& stamp);

  // KyCoreSearch.cpp
  void AnswerSearchRequest(const std::string& from, const std::string& user, const std::string& query);

  // KyCoreBrowsing.cpp
  struct BrowseChunkInfo {
    std::uint32_t total = 0;  // 0 until the first piece
    std::uint32_t last = 0;   // number of the last piece received
    std::int64_t time = 0;    // of the request
    std::uint64_t unpacked = 0;
    std::unique_ptr<BrowseListingFile> file;
  };
  // Drops the request and its partial file; the listing is never handed on.
  void FailBrowse(const std::string& key, const std::string& why) REQUIRES(m_browseLock);
  std::uint64_t BrowseListingLimit();
  std::string ServerDir();

  // KyCoreBrowseParse.cpp
  void RequeueRefusedDownloads(const std::string& userId, const std::string& nick);
  void ShowNewShares(const std::string& userId, std::int64_t lastBrowseBefore, const ContactInfo& now);

  void PostCommand(int command);
  void OpenHelpPage(const std::string& localPage, const std::string& sitePath);

  Services m_services;
  // The pages' own sessions; every sign-out ends their tokens
  // (DeviceDisconnectLocked), and the web server's threads use them until it stops.
  PageSessions m_pageSessions;
  // Written once the web server runs; kept until the client is destroyed,
  // since a web server thread may renew its key until the server stops.
  std::unique_ptr<LaunchFile> m_pLaunchFile;

  // Start-up options; the folders wait for the next sign-in.
  bool m_bNoUIOnStart = false;
  std::atomic<bool> m_bUnattendedExit{false};
  Mutex m_startFoldersMutex;  // the GUI thread sets them, sign-in on the "protocol" thread takes them
  std::vector<std::string> m_listAddFromMe GUARDED_BY(m_startFoldersMutex);
  std::string m_strSetToMe GUARDED_BY(m_startFoldersMutex);

  // Flags that the timer, web, protocol and transfer threads read and set.
  std::atomic<bool> m_bLoggedIn{false};
  std::atomic<bool> m_bFirstConnectPending{true};
  std::atomic<bool> m_bConnected{false};
  std::atomic<bool> m_bAutoLoginPending{false};
  std::atomic<bool> m_bClosing{false};
  std::atomic<bool> m_bCloseRequested{false};
  std::atomic<bool> m_bCloseConfirmed{false};
  std::atomic<bool> m_bExitQuestionOpen{false};
  std::atomic<bool> m_bAuthFailed{false};
  std::atomic<bool> m_bSessionSetupFailed{false};
  std::atomic<bool> m_bKicked{false};
  std::atomic<bool> m_bServerClosed{false};
  std::atomic<bool> m_bSharesReady{true};
  std::atomic<bool> m_bFromMeUpdatePending{false};
  std::atomic<bool> m_bToMeUpdatePending{false};
  std::atomic<std::int64_t> m_tLastSound{0};
  std::atomic<int> m_nWebPort{0};
  std::atomic<int> m_nPresenceState{1};
  std::atomic<int> m_nExitCode{0};
  std::atomic<int> m_nPingInterval{90};
  std::atomic<int> m_nContactListsReceived{0};
  std::atomic<int> m_nPasswordChangeResult{0};

  // Users invited by this client whose answer has not come yet.
  Mutex m_invitedMutex;
  std::set<std::string> m_setInvited GUARDED_BY(m_invitedMutex);

  // Contacts being added, each waiting for the service's verdict.
  ContactAddWaiters m_contactAdds;

  // The service's message server; set by start-up before any thread connects.
  std::string m_strServiceHost = kDefaultServiceHost;

  // The current connection and its "protocol" thread.
  mutable Mutex m_connectionMutex;
  std::shared_ptr<Halcor::BlockProtocol> m_pConnection GUARDED_BY(m_connectionMutex);
  std::shared_ptr<Halcor::Thread> m_pProtocolThread GUARDED_BY(m_connectionMutex);
  // Every protocol and stopper thread this controller started that may still run.
  std::set<std::shared_ptr<Halcor::Thread>> m_setConnectionThreads GUARDED_BY(m_connectionMutex);

  // The retry state of the connection attempts.
  mutable Mutex m_retryMutex;
  int m_nReconnectInterval GUARDED_BY(m_retryMutex) = 1;
  double m_dRetryDelay GUARDED_BY(m_retryMutex) = 1.0;
  int m_nFirstPortOfCycle GUARDED_BY(m_retryMutex) = 0;

  // Keeps DeviceConnect and DeviceDisconnect apart. Held while the workers
  // are stopped and the database closes, so those threads never take it.
  Mutex m_loginMutex;

  // The keep-alive: the timer sends "ping", the "pong" handler answers.
  mutable Mutex m_pingMutex;
  bool m_bPingPending GUARDED_BY(m_pingMutex) = false;
  int m_nTicksSincePing GUARDED_BY(m_pingMutex) = 0;
  std::atomic<int> m_nPingTicks{0};  // reset by OnConnected on the "protocol" thread

  // Tick counters, touched by the timer alone.
  int m_nReconnectTicks = 0;
  int m_nSharePollTicks = 0;
  int m_nFromMeTicks = 0;
  int m_nToMeTicks = 0;
  int m_nStatisticsTicks = 0;
  int m_nUpdaterTicks = 540;
  bool m_bUpdaterFirstCheck = true;
  int m_nGatewayTicks = 0;
  int m_nUpnpTicks = 540;
  int m_nShareNotificationTicks = 0;

  // Held by the UPnP operations and the timer's gateway jobs; a tick never waits on it.
  RecursiveMutex m_upnpLock;
  std::unique_ptr<UpnpController> m_pUpnp GUARDED_BY(m_upnpLock);
  bool m_bDirectPortForwarded GUARDED_BY(m_upnpLock) = false;
  bool m_bHttpPortForwarded GUARDED_BY(m_upnpLock) = false;
  // The ports the settings held before this start took its own: their
  // mappings, when they differ, are left over from the last run.
  int m_nPreviousDirectPort GUARDED_BY(m_upnpLock) = 0;
  int m_nPreviousHttpPort GUARDED_BY(m_upnpLock) = 0;
  // Set by the UPnP switch: the timer starts its gateway count anew and
  // checks the HTTP port's mapping about 31 s later.
  std::atomic<bool> m_bUpnpSwitched{false};

  // Keeps OnCreate and OnClose apart.
  Mutex m_createCloseMutex;
  // Shutdown runs once.
  std::atomic<bool> m_bShutdownStarted{false};
  // Set before the control server closes, so a request it waits for ends too.
  std::atomic<bool> m_bControlClosing{false};

  // This controller's timer thread and its jobs: the update check, which
  // holds its updater itself and may be left running, and the gateway's,
  // which use the settings and the UPnP state and are waited for to their end.
  OwnedThreads m_timerThread;
  OwnedThreads m_updateJobs;
  OwnedThreads m_upnpJobs;
  // The timer thread sleeps on this between ticks, so a stop wakes it at once.
  Mutex m_timerMutex;
  std::condition_variable m_timerWake;
  std::atomic<bool> m_bTimerStop{false};

  // The contacts' addresses and presence, which the contact list keeps up to
  // date; before the transfer service, whose ports' handlers hold it.
  const std::shared_ptr<ContactAddresses> m_contactAddresses = std::make_shared<ContactAddresses>();
  // The transfers, first among the subsystems: the Database's history table
  // writes from its TransferManager, so it outlives the Database.
  TransferService m_transferService;
  // Owned objects, deleted by Shutdown in a fixed order.
  std::unique_ptr<AppSettings> m_pSettings;
  std::unique_ptr<Database> m_pDatabase;
  // A failed OpenTable was logged since the last one that found its table.
  mutable std::atomic<bool> m_bNoTableLogged{false};
  std::unique_ptr<UserStatistics> m_pStatistics;
  // Made by InitUpdater; checks run on the timer's "updater-check" job.
  // Shared with the install offer's action, which may come after the client is gone.
  std::shared_ptr<Updater> m_pUpdater;
  std::unique_ptr<NotificationManager> m_pNotificationManager;

  // Held around the listing of the shares for a friend; the FromMe worker
  // holds it for its whole pass (SharesWorker::RunPass).
  Mutex m_sharesLock;
  // The watcher semaphore: a check and the watch it leads to are one step.
  Mutex m_watcherLock;
  // The shared folders' watcher and the download folder's, with their handlers.
  std::unique_ptr<DirectoryWatcher> m_pFromMeWatcher;
  std::unique_ptr<DirectoryWatcher> m_pToMeWatcher;
  std::shared_ptr<FolderChangeHandler> m_pFromMeHandler;
  std::shared_ptr<FolderChangeHandler> m_pToMeHandler;
  // Pieces of answers to friends (browse, search, album contents).
  ResultChunkStore m_resultChunks;
  AlbumRequests m_albumRequests;
  // Browse requests to friends, keyed by the friend's user id in lower case.
  Mutex m_browseLock;
  std::map<std::string, BrowseRequestState> m_mapBrowseRequests GUARDED_BY(m_browseLock);
  std::map<std::string, BrowseChunkInfo> m_mapBrowseChunksInfo GUARDED_BY(m_browseLock);
  // The running search of friends' shares, with its own lock.
  FriendSearch m_search{m_services.searchLimits};
};

// The one controller, for the threads that reach it without being handed it; null outside its life.
KyCore* GetKyCore();
// Calls visit for every other controller alive in the process, under a lock that keeps them alive.
void ForEachOtherCore(const KyCore* self, const std::function<void(KyCore&)>& visit);
