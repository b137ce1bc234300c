// The reply builders of the web interface and the user-agent log line.
#include "base/Logger.h"
#include "platform/Mutex.h"
#include "base/Text.h"
#include "webui/Connection.h"
#include "webui/FileResponse.h"
#include "webui/Request.h"
#include "webui/TextResponse.h"
#include "webui/WebUI.h"

// Builds the replies that the page and command handlers return, and logs browsers' user agents.
// The text builder sets the content type and body, and the XML, status and error replies are
// layered on it, the error ones adding their HTTP status afterwards. Redirects and file replies
// create their response objects directly. A handler may still adjust the reply it gets back before
// returning it.
WebUI::ResponsePtr WebUI::MakeTextResponse(const ConnectionPtr& connection, const std::string& contentType,
                                           std::string body) {
  auto reply = std::make_shared<TextResponse>(connection);
  reply->SetHeader("Content-Type", contentType);
  reply->SetBody(std::move(body));
  return reply;
}

// The 302 is only a starting value: HandlePreferences replaces it with 303 after a stored form.
// The location goes into the header exactly as given.
WebUI::ResponsePtr WebUI::MakeRedirect(const ConnectionPtr& connection, const std::string& location) {
  auto reply = std::make_shared<TextResponse>(connection);
  reply->SetStatus(302);
  reply->SetHeader("Location", location);
  return reply;
}

std::string WebUI::XmlDeclaration(const std::string& charset) {
  return "<?xml version=\"1.0\" encoding=\"" + charset + "\"?>\r\n";
}

WebUI::ResponsePtr WebUI::MakeXmlResponse(const ConnectionPtr& connection, std::string body,
                                          const std::string& charset) {
  // The declaration must be the very first thing in an XML document, so the body passed in must
  // not bring its own.
  body.insert(0, XmlDeclaration(charset));
  return MakeXmlDocumentResponse(connection, std::move(body));
}

// Adds no declaration, so the caller supplies one: HandleDownloadProgress passes an empty
// document, then sets body pieces whose first begins with XmlDeclaration.
WebUI::ResponsePtr WebUI::MakeXmlDocumentResponse(const ConnectionPtr& connection, std::string document) {
  return MakeTextResponse(connection, "text/xml; charset=\"utf-8\"", std::move(document));
}

WebUI::ResponsePtr WebUI::MakeStatusResponse(const ConnectionPtr& connection, const std::string& status) {
  // The status lands inside a quoted attribute, hence the escaping; "3" gives a lone response
  // element with status="3".
  return MakeXmlResponse(connection, "<response status=\"" + HtmlEscape(status) + "\" />", "utf-8");
}

WebUI::ResponsePtr WebUI::MakeFileResponse(const ConnectionPtr& connection, const std::string& path, bool cacheable) {
  return std::make_shared<FileResponse>(connection, path, FileResponse::Kind::kSuppliedFile, cacheable);
}

WebUI::ResponsePtr WebUI::MakeProgramFileResponse(const ConnectionPtr& connection, const std::string& path) {
  // Differs from MakeFileResponse in the file kind, and in that caching is fixed to true here.
  return std::make_shared<FileResponse>(connection, path, FileResponse::Kind::kProgramFile, true);
}

WebUI::ResponsePtr WebUI::MakeUnhandledResponse(const ConnectionPtr& connection, const Request& request) {
  // A page in the pages' own look (the stylesheet is served without a session): what went wrong, and the way on.
  auto reply = MakeTextResponse(
      connection, "text/html; charset=utf-8",
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>No such page - Quorvel</title>\n<link rel=\"stylesheet\" href=\"/432/style.css\">\n</head>\n<body>\n"
      "<header id=\"top\" class=\"bar\"><span class=\"brand\">Quorvel</span></header>\n<main class=\"page\">\n"
      "<section class=\"panel\">\n<h1>No such page</h1>\n<p>Quorvel has no page at the address <code>" +
          HtmlEscape(request.RawUri()) +
          "</code>. A link may be old, or the address mistyped.</p>\n"
          "<p><a class=\"button\" href=\"/\">Go to the home page</a></p>\n</section>\n</main>\n</body>\n</html>\n");
  reply->SetStatus(404);
  return reply;
}

WebUI::ResponsePtr WebUI::MakeErrorResponse(const ConnectionPtr& connection) {
  auto reply = MakeTextResponse(
      connection, "text/html",
      "<html><head><title>Error</title></head><body>Request could not be handled at this time</body></html>");
  reply->SetStatus(500);
  return reply;
}

WebUI::ResponsePtr WebUI::MakeMethodNotAllowedResponse(const ConnectionPtr& connection) {
  auto reply = MakeTextResponse(connection, "text/html", "");
  reply->SetStatus(405);
  // HTTP requires a 405 to name the methods that are accepted.
  reply->SetHeader("Allow", "GET, POST");
  return reply;
}

WebUI::ResponsePtr WebUI::MakeForbiddenResponse(const ConnectionPtr& connection) {
  auto reply = MakeTextResponse(connection, "text/html", "<html><head></head><body><h3>Forbidden</h3></body></html>");
  reply->SetStatus(403);
  return reply;
}

void WebUI::LogRequest(const Connection& connection, const Request& request) {
  // Both statics are shared by all connections, so lastAgent is touched only under the mutex.
  static Mutex mutex;
  static std::string lastAgent;
  const std::string agent = request.Header("user-agent");
  // A request without the header leaves lastAgent as it was.
  if (agent.empty()) return;
  {
    // Comparing and storing under one lock keeps two threads with the same new agent from both
    // logging it; the lock is released before the log call.
    MutexLock lock(mutex);
    // Only the latest agent is remembered: A, A, B, A logs A, B and A again.
    if (agent == lastAgent) return;
    lastAgent = agent;
  }
  connection.Log("User Agent is " + agent);
}
