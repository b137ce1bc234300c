// The account's pages: the password change "/241" with its outcome "/914",
// and the usage statistics "/940".
#include "base/Checksum.h"
#include "base/Logger.h"
#include "base/Text.h"
#include "webui/Connection.h"
#include "webui/Request.h"
#include "webui/RequestHandler.h"
#include "webui/StatusView.h"
#include "webui/WebController.h"
#include "webui/WebUI.h"

namespace {

// Fewer bytes than this (of the UTF-8 text) is too short a password.
constexpr std::size_t kMinPasswordBytes = 6;

// A posted form field; the target's query never carries a password, where
// the browser's history and the server's logs would keep it.
std::string PostedField(const Request& request, const std::string& name) {
  const auto found = request.PostParams().find(name);
  return found == request.PostParams().end() ? std::string() : TrimWhiteSpace(found->second);
}

const char* PasswordChangeText(int result) {
  switch (result) {
    case 1:
      return "Ok";
    case -1:
      return "Failed";
    case -3:
      return "Short";
    case -4:
      return "Incorrect";
    default:
      return "";
  }
}

}  // namespace

std::string WebUI::CDataXml(const std::string& text) {
  // "]]>" would end the section early: it is split across two sections.
  std::string out = "<![CDATA[";
  std::size_t from = 0;
  for (std::size_t at; (at = text.find("]]>", from)) != std::string::npos; from = at + 2) {
    out.append(text, from, at + 2 - from);
    out += "]]><![CDATA[";
  }
  out.append(text, from, std::string::npos);
  return out + "]]>";
}

WebUI::ResponsePtr WebUI::HandleChangePassword(const ConnectionPtr& connection, const RequestPtr& request) {
  StatusView* status = m_core->Status();
  if (!status) return MakeUnhandledResponse(connection, *request);
  if (request->Method() != "POST") {
    connection->Log("Refused a password change that was not posted");
    return MakeStatusResponse(connection, "1");
  }
  // The same trimming as the sign-in's, so the new password is the one that signs in.
  const std::string oldPassword = PostedField(*request, "oldpass");
  const std::string pass1 = PostedField(*request, "pass1");
  const std::string pass2 = PostedField(*request, "pass2");
  status->SetPasswordChangeResult(0);
  if (!SecretsEqual(Md5Hex(oldPassword), m_core->GetPasswordHash())) {
    Log("PASSWORD: change refused, the current password is wrong");
    status->SetPasswordChangeResult(-4);
  } else if (!SecretsEqual(pass1, pass2)) {
    Log("PASSWORD: change refused, the two new passwords differ");
    status->SetPasswordChangeResult(-1);
  } else if (pass1.size() < kMinPasswordBytes) {
    Log("PASSWORD: change refused, the new password is too short");
    status->SetPasswordChangeResult(-3);
  } else {
    const std::string before = m_core->GetPasswordHash();
    m_core->SetPasswordHash(Md5Hex(pass1));
    if (status->SendPasswordProperty()) {
      Log("PASSWORD: the new password was sent to the service");
    } else {
      // The service keeps the old one, so the client must too, or the next sign-in fails.
      m_core->SetPasswordHash(before);
      Log("PASSWORD: the new password could not be sent to the service; the old one stays");
      status->SetPasswordChangeResult(-2);
    }
  }
  return MakeStatusResponse(connection, "");
}

WebUI::ResponsePtr WebUI::HandlePasswordChangeResult(const ConnectionPtr& connection, const RequestPtr& request) {
  StatusView* status = m_core->Status();
  if (!status) return MakeUnhandledResponse(connection, *request);
  return MakeStatusResponse(connection, PasswordChangeText(status->GetPasswordChangeResult()));
}

WebUI::ResponsePtr WebUI::HandleStatistics(const ConnectionPtr& connection, const RequestPtr& request) {
  StatusView* status = m_core->Status();
  if (!status) return MakeUnhandledResponse(connection, *request);
  std::string body = "<response>\n<statistics>\n";
  if (request->HasParam("reset") && request->GetParam("reset") == "1") {
    if (request->Method() == "POST") {
      status->ResetStatistics();
    } else {
      connection->Log("Refused a statistics reset that was not posted");
    }
  } else {
    for (const auto& [name, value] : status->GetStatistics(request->GetParam("top_uploads") == "on")) {
      const std::size_t mark = value.find("::UC");
      std::string count;
      std::string text = value;
      if (mark != std::string::npos) {
        count = " count=\"" + HtmlEscape(value.substr(mark + 4)) + "\"";
        text = value.substr(0, mark);
      }
      body += "<" + name + count + ">" + CDataXml(text) + "</" + name + ">\n";
    }
  }
  body += "</statistics>\n</response>\n";
  return MakeXmlResponse(connection, body, "utf-8");
}
