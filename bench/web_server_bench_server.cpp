// The local web server as the client runs it (ten I/O threads, the request
// handler with its session check), on a port the system chooses, answering
// "/916" for a page session with a fixed small XML text. Prints "port N"
// and "token T" (the page session's cookie value) and serves until its
// standard input closes. The script
// bench/web_server_bench drives it with wrk beside nginx.
#include <iostream>
#include <memory>
#include <string>

#include "base/Thread.h"
#include "tests/webui/FakeSharingView.h"
#include "webui/PageSessions.h"
#include "webui/WebController.h"
#include "webui/WebServer.h"
#include "webui/WebUI.h"

namespace {

class BenchController : public WebController {
 public:
  PageSessions& PageSessionStore() override { return m_pageSessions; }
  std::string GetSessionId() override { return "bench"; }
  void SetSessionId(const std::string&) override {}
  std::string GetUserId() override { return "bench"; }
  void SetUserId(const std::string&) override {}
  std::string GetPasswordHash() override { return ""; }
  void SetPasswordHash(const std::string&) override {}
  int GetLoginMode() override { return 3; }
  void SetLoginMode(int) override {}
  void SetAuthFailed(bool) override {}
  void DeviceDisconnect() override {}
  void Connect() override {}
  ConnectionState GetConnectionState() override { return {}; }
  std::vector<std::shared_ptr<ProgressTracker>> GetStatusTrackers() override { return {}; }
  std::string GetProgramDir() override { return ""; }
  bool IsLoggedIn() override { return true; }
  bool IsFirstConnectPending() override { return false; }
  void RequestClose() override {}
  std::string GetPendingImXml(const std::string&) override { return "<stub />"; }
  std::string GetImHistoryXml(const std::string&) override { return "<response>\n</response>"; }
  std::optional<std::string> MemberInfoPage(const std::string&) override { return std::nullopt; }
  std::string GetLanguage() override { return "en"; }
  void SetLanguage(const std::string&) override {}
  Preferences GetPreferences() override { return {}; }
  void StorePreferences(const Preferences&) override {}
  void SetAutostart(bool) override {}
  void SetUpnpEnabled(bool) override {}
  void SetShowHidden(bool) override {}
  void SendRequest2SeeIdProperty(bool) override {}
  void SendAllow2SeeIdProperty(bool) override {}
  void SendRequireAuthProperty() override {}
  PeerHttpAddress WaitForPeerHttpAddress(const std::string&, const std::string&) override {
    return {"", PeerHttpAddress::Failure::kNoAnswer};
  }
  SharingView& Sharing() override { return m_sharing; }

 private:
  FakeSharingView m_sharing;  // the pages timed ask nothing of it
  PageSessions m_pageSessions;
};

}  // namespace

int main() {
  auto controller = std::make_shared<BenchController>();
  Halcor::WebServer::Options options;
  options.defaultPort = 0;
  auto server = std::make_shared<Halcor::WebServer>(options, controller, std::make_shared<WebUI>(controller));
  if (server->BoundPort() == 0) {
    std::cerr << "web_server_bench_server: no port\n";
    return 1;
  }
  auto thread = StartThread("webserver", [server] { server->Run(); }, {}, [server] { server->Stop(); });
  if (!thread) return 1;
  std::cout << "port " << server->BoundPort() << std::endl;
  std::cout << "token " << controller->PageSessionStore().Open() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  thread->Stop();
  thread->Wait();
  return 0;
}
