#pragma once
// The one request handler of the local web server. For every request it
// decides, in a fixed order: the Host check, the two static files, the
// cross-site check, the uninstall shutdown request, which session the
// request belongs to (cookie "sid", parameter "sid", or the one-shot login
// key in cookie "lip"), the "/verbose" switch, the answers to requests
// without a valid session, and the table of command and page paths; a path
// no handler knows gets the "Unhandled Request" page. An exception that
// escapes a handler becomes a log line and the 500 page.
//
// Split by concern: WebUI.cpp (the dispatch), WebUIReplies.cpp (the reply
// builders that every page and command handler uses).
#include <map>
#include <memory>
#include <string>

#include "base/Mutex.h"
#include "webui/RequestHandler.h"

class Connection;
class Request;
class Response;
class WebController;

class WebUI : public RequestHandler {
 public:
  using ConnectionPtr = std::shared_ptr<Connection>;
  using RequestPtr = std::shared_ptr<Request>;
  using ResponsePtr = std::shared_ptr<Response>;

  explicit WebUI(std::shared_ptr<WebController> core);
  ~WebUI() override;

  // Never empty: every request ends in a reply, at worst the 404 or 500 page.
  ResponsePtr HandleRequest(const ConnectionPtr& connection, const RequestPtr& request) override;

  // --- Reply builders.
  static ResponsePtr MakeTextResponse(const ConnectionPtr& connection, const std::string& contentType,
                                      const std::string& body);
  static ResponsePtr MakeRedirect(const ConnectionPtr& connection, const std::string& location);
  // The XML declaration with the charset, CR LF, then the body.
  static ResponsePtr MakeXmlResponse(const ConnectionPtr& connection, const std::string& body,
                                     const std::string& charset);
  // <response status="..." /> with the status escaped.
  static ResponsePtr MakeStatusResponse(const ConnectionPtr& connection, const std::string& status);
  // contentType "" chooses one by the file's extension.
  static ResponsePtr MakeFileResponse(const ConnectionPtr& connection, const std::string& path, bool cacheable,
                                      const std::string& contentType);
  // 404 with the requested target, escaped.
  static ResponsePtr MakeUnhandledResponse(const ConnectionPtr& connection, const Request& request);
  static ResponsePtr MakeErrorResponse(const ConnectionPtr& connection);
  static ResponsePtr MakeForbiddenResponse(const ConnectionPtr& connection);
  // Logs the browser's user agent when it differs from the last one logged.
  static void LogRequest(const Connection& connection, const Request& request);

 private:
  using Handler = ResponsePtr (WebUI::*)(const ConnectionPtr&, const RequestPtr&);

  ResponsePtr Answer(const ConnectionPtr& connection, const RequestPtr& request);
  // The session id the request presents, admitting it by the login key when that matches.
  std::string PresentedSessionId(Request& request, const std::string& coreSessionId);
  ResponsePtr AnswerStaticFile(const ConnectionPtr& connection, const Request& request);
  ResponsePtr HandleVerbose(const ConnectionPtr& connection, const RequestPtr& request);
  ResponsePtr HandlePendingMessages(const ConnectionPtr& connection, const RequestPtr& request);
  ResponsePtr HandleEmptyAnswer(const ConnectionPtr& connection, const RequestPtr& request);
  ResponsePtr HandleMessageHistory(const ConnectionPtr& connection, const RequestPtr& request);

  // The paths answered for a signed-in session, by exact decoded path.
  static const std::map<std::string, Handler>& PathTable();

  std::shared_ptr<WebController> m_core;
};
