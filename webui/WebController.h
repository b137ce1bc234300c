#pragma once
// What the local web interface asks of the client controller. KyCore stands
// behind it in the program; tests use a fake. Called on the web server's I/O
// threads, several at once, so implementations guard their own state.
#include <string>

class WebController {
 public:
  virtual ~WebController() = default;

  // The signed-in user's session id; "" while there is none.
  virtual std::string GetSessionId() = 0;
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
