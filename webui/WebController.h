#pragma once
// What the local web interface asks of the client controller. KyCore stands
// behind it in the program; tests use a fake. Called on the web server's I/O
// threads, several at once, so implementations guard their own state.
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AlbumsView;
class PageSessions;
class ContactsView;
class ProgressTracker;
class SharingView;
class TransfersView;
class StatusView;

class WebController {
 public:
  // The controller's connection flags, each read on its own.
  struct ConnectionState {
    bool loggedIn = false;
    bool firstConnectPending = false;
    bool connected = false;
    bool serverClosed = false;
    bool authFailed = false;
    bool kicked = false;
    bool directPortOpen = false;
  };

  // The notification types, each with its popup switch, in the pages' order.
  static constexpr std::array<const char*, 9> kNotificationTypes = {"all",    "user",    "im",    "download", "upload",
                                                                     "invite", "content", "share", "profile"};

  // The settings the preferences page shows and stores.
  struct Preferences {
    // Kilobytes per second; 0: no limit.
    int downSpeed = 0;
    int upSpeed = 0;
    // The listening ports, used when the sockets are next made.
    int directPort = 0;
    int httpPort = 0;
    int addAuth = 0;
    // 0: sound effects on.
    int sound = 1;
    int overwrite = 0;
    int receiveShare = 0;
    // Popup switches by notification type name.
    std::map<std::string, int> popups;
    // Shown only; each has its own call below.
    bool startOnBoot = false;
    bool upnp = false;
    int showHidden = 0;
  };

  virtual ~WebController() = default;

  // The pages' own sessions. The controller owns them: its sign-outs (the
  // tray's, a lost service session) end every token, and its launch page
  // needs the launch key.
  virtual PageSessions& PageSessionStore() = 0;
  // The signed-in user's session id with the service; "" while there is
  // none. It never goes into a page, a cookie or a log.
  virtual std::string GetSessionId() = 0;
  virtual void SetSessionId(const std::string& sessionId) = 0;
  // A new id (stored in lower case) forgets the password hash and the session id.
  virtual std::string GetUserId() = 0;
  virtual void SetUserId(const std::string& userId) = 0;
  virtual std::string GetPasswordHash() = 0;
  virtual void SetPasswordHash(const std::string& hash) = 0;
  // 9: the sign-in is repeated at start; 3: by hand.
  virtual int GetLoginMode() = 0;
  virtual void SetLoginMode(int mode) = 0;
  virtual void SetAuthFailed(bool failed) = 0;
  // Ends the running session and tells the service.
  virtual void DeviceDisconnect() = 0;
  // Starts the connection to the service with the stored credentials.
  virtual void Connect() = 0;
  virtual ConnectionState GetConnectionState() = 0;
  // The database workers' progress, in the order the status answer lists them.
  virtual std::vector<std::shared_ptr<ProgressTracker>> GetStatusTrackers() = 0;
  // The version of a downloaded, verified update that waits for the user's yes; "" when none.
  virtual std::string GetWaitingUpdate() { return ""; }
  // The program's folder (the static files live there).
  virtual std::string GetProgramDir() = 0;
  // The user wants to be on-line.
  virtual bool IsLoggedIn() = 0;
  // No connection attempt or disconnection has happened yet.
  virtual bool IsFirstConnectPending() = 0;
  // Closes the client soon on its own thread, without asking.
  virtual void RequestClose() = 0;
  // The user's unread messages and notices as XML, which they stop being.
  virtual std::string GetPendingImXml(const std::string& userId) = 0;
  // The conversation with the user as XML.
  virtual std::string GetImHistoryXml(const std::string& userId) = 0;
  // What the contact and message pages ask for; null where the controller offers none.
  virtual ContactsView* Contacts() { return nullptr; }
  // What the file and album pages ask for; null where the controller offers none.
  virtual AlbumsView* Albums() { return nullptr; }
  // The contact's profile page (HTML), built for the one request that asks;
  // nothing when there is none to show.
  virtual std::optional<std::string> MemberInfoPage(const std::string& nickname) = 0;
  // The signed-in user's page language; "en" when none is stored.
  virtual std::string GetLanguage() = 0;
  virtual void SetLanguage(const std::string& language) = 0;
  virtual Preferences GetPreferences() = 0;
  // Stores the numbers, the switches and the popup switches; not the three
  // that are only shown.
  virtual void StorePreferences(const Preferences& preferences) = 0;
  virtual void SetAutostart(bool startOnBoot) = 0;
  virtual void SetUpnpEnabled(bool on) = 0;
  virtual void SetShowHidden(bool on) = 0;
  // The user's profile switches as the service keeps them.
  virtual void SendRequest2SeeIdProperty(bool on) = 0;
  virtual void SendAllow2SeeIdProperty(bool on) = 0;
  // Sends the stored "add needs my approval" switch.
  virtual void SendRequireAuthProperty() = 0;
  // Asks the friend's client, through the service's relay, to serve what the
  // query names, and waits for the address it serves it on
  // ("http://host:port/path"); without one, what the client knows of why.
  struct PeerHttpAddress {
    enum class Failure { kNone, kNotConnected, kFriendOffline, kNoAnswer };
    std::string address;
    Failure failure = Failure::kNone;
  };
  virtual PeerHttpAddress WaitForPeerHttpAddress(const std::string& userId, const std::string& query) = 0;
  // The sharing pages' and folder pickers' side of the client.
  virtual SharingView& Sharing() = 0;
  // What the transfer pages ask for; null where the controller offers none.
  virtual TransfersView* Transfers() { return nullptr; }
  // What the status, settings and activity pages ask for; null where the controller offers none.
  virtual StatusView* Status() { return nullptr; }
};
