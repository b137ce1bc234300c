// The reply builders of the web interface and the user-agent log line.
#include "base/Logger.h"
#include "platform/Mutex.h"
#include "base/Text.h"
#include "webui/Connection.h"
#include "webui/FileResponse.h"
#include "webui/Request.h"
#include "webui/TextResponse.h"
#include "webui/WebUI.h"

WebUI::ResponsePtr WebUI::MakeTextResponse(const ConnectionPtr& connection, const std::string& contentType,
                                           std::string body) {
  auto reply = std::make_shared<TextResponse>(connection);
  reply->SetHeader("Content-Type", contentType);
  reply->SetBody(std::move(body));
  return reply;
}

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
  body.insert(0, XmlDeclaration(charset));
  return MakeXmlDocumentResponse(connection, std::move(body));
}

WebUI::ResponsePtr WebUI::MakeXmlDocumentResponse(const ConnectionPtr& connection, std::string document) {
  return MakeTextResponse(connection, "text/xml; charset=\"utf-8\"", std::move(document));
}

WebUI::ResponsePtr WebUI::MakeStatusResponse(const ConnectionPtr& connection, const std::string& status) {
  return MakeXmlResponse(connection, "<response status=\"" + HtmlEscape(status) + "\" />", "utf-8");
}

WebUI::ResponsePtr WebUI::MakeFileResponse(const ConnectionPtr& connection, const std::string& path, bool cacheable) {
  return std::make_shared<FileResponse>(connection, path, FileResponse::Kind::kSuppliedFile, cacheable);
}

WebUI::ResponsePtr WebUI::MakeProgramFileResponse(const ConnectionPtr& connection, const std::string& path) {
  return std::make_shared<FileResponse>(connection, path, FileResponse::Kind::kProgramFile, true);
}

WebUI::ResponsePtr WebUI::MakeUnhandledResponse(const ConnectionPtr& connection, const Request& request) {
  auto reply = MakeTextResponse(connection, "text/html",
                                "<html><head></head><body><h3>Unhandled Request</h3>The requested resource was not "
                                "found or an invalid request was made: " +
                                    HtmlEscape(request.RawUri()) + "</body></html>");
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
  reply->SetHeader("Allow", "GET, POST");
  return reply;
}

WebUI::ResponsePtr WebUI::MakeForbiddenResponse(const ConnectionPtr& connection) {
  auto reply = MakeTextResponse(connection, "text/html", "<html><head></head><body><h3>Forbidden</h3></body></html>");
  reply->SetStatus(403);
  return reply;
}

void WebUI::LogRequest(const Connection& connection, const Request& request) {
  static Mutex mutex;
  static std::string lastAgent;
  const std::string agent = request.Header("user-agent");
  if (agent.empty()) return;
  {
    MutexLock lock(mutex);
    if (agent == lastAgent) return;
    lastAgent = agent;
  }
  connection.Log("User Agent is " + agent);
}
