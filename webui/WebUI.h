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
// builders that every page and command handler uses), WebUIXml.cpp (the XML
// fragment builders), WebUILogin.cpp (the login command and the status answer).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/Mutex.h"
#include "webui/RequestHandler.h"

class Connection;
class Request;
class Response;
class ProgressTracker;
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

  // --- XML fragments; every text from users and friends is escaped.
  // <element>, one <item>text</item> line per text, </element>; nothing
  // at all for an empty list when omitWhenEmpty is set.
  static void ListXml(const std::vector<std::string>& items, std::vector<std::string>& lines,
                      const std::string& indent, const std::string& element, const std::string& item,
                      bool omitWhenEmpty);
  // name_path="..." name_progress="0.50" name_total="..." and a trailing blank.
  static std::string ProgressXml(const ProgressTracker& tracker);
  // One <element key="..." value="..." /> line per entry, in key order.
  static void ElementXml(const std::map<std::string, std::int32_t>& entries, std::vector<std::string>& lines,
                         const std::string& element, const std::string& keyName, const std::string& valueName);
  // <type name="..." total="n"> with the members, </type>; nothing when count is 0.
  static void TypeGroupXml(const std::map<std::string, std::int32_t>& members, std::uint32_t count,
                           const std::string& typeName, std::vector<std::string>& lines);
  // Bit i set by the cookie hide_i = "true"; paired panels hide together
  // unless the advanced status view is on.
  static std::uint32_t HiddenPanels(const Request& request);

  // 32 lower-case hexadecimal digits from the system's secure random source; "" when it fails.
  static std::string NewLoginKey();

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
  // "/004": stores the credentials, hands out the one-shot login key, connects.
  ResponsePtr HandleLogin(const ConnectionPtr& connection, const RequestPtr& request);
  // "/910": the connection state, in every session state.
  ResponsePtr HandleStatus(const ConnectionPtr& connection);

  // The paths answered for a signed-in session, by exact decoded path.
  static const std::map<std::string, Handler>& PathTable();

  std::shared_ptr<WebController> m_core;
  // One login request at a time.
  Mutex m_loginMutex;
};
