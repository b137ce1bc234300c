#pragma once
// What the local web interface asks of the client controller. KyCore stands
// behind it in the program; tests use a fake. Called on the web server's I/O
// threads, several at once, so implementations guard their own state.
#include <memory>
#include <string>
#include <vector>

class ProgressTracker;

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

  virtual ~WebController() = default;

  // The signed-in user's session id; "" while there is none.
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
};
