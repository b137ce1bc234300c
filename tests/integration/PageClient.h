#pragma once
// An in-process client with its local web interface in front of it, as
// start-up makes it, on a port of its own; the tests drive its pages over
// HTTP with the session's cookie.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/KyCore.h"
#include "client/KyCoreWebController.h"
#include "platform/HeadlessDesktopUi.h"
#include "tests/integration/InProcessClient.h"
#include "tests/support/ClientLog.h"
#include "tests/support/HttpTestClient.h"
#include "tests/webui/TestServer.h"
#include "webui/WebUI.h"

struct PageClient {
  std::unique_ptr<FakeEventLoop> loop = std::make_unique<FakeEventLoop>();
  std::shared_ptr<FakeControlState> control = std::make_shared<FakeControlState>();
  std::shared_ptr<platform::HeadlessDesktopUi> desktop = std::make_shared<platform::HeadlessDesktopUi>();
  std::unique_ptr<KyCore> core;
  std::unique_ptr<TestServer> pages;

  // Signs the client in as user, with its configuration folder and log below the environment's root.
  void SignIn(FakeEnv& env, const localservice::LocalService& service, const std::string& user,
              const std::string& hash) {
    const std::string config = env.Root() + "/" + user + "-config";
    env.SetFolder(platform::Folder::Config, config);
    ASSERT_TRUE(inprocess::PointAtService(config, service));
    EnableClientLog(config);
    KyCore::Services services = inprocess::FakeServices(*loop, control);
    services.desktop = desktop;
    core = std::make_unique<KyCore>(std::move(services));
    ASSERT_EQ(core->OnCreate(), 0);
    ASSERT_TRUE(inprocess::SignInAndSettle(*core, user, hash));
    auto controller = std::make_shared<KyCoreWebController>(*core);
    pages = std::make_unique<TestServer>(std::make_shared<WebUI>(controller), controller);
  }
  // The pages first, then the client as the user closes it.
  void Close() {
    pages.reset();
    if (!core) return;
    core->RequestClose();
    loop->RunPending();
    core.reset();
  }

  // A page session on the page host as the launch page opens one; a fresh one each time, since a sign-out ends
  // them all.
  std::vector<std::string> Cookie() const {
    PageSessions& sessions = core->PageSessionStore();
    return {PageSessionHeader(sessions.PageHost(), sessions.Open())};
  }
  std::string PostBody(const std::string& path, const std::string& form) {
    const auto reply = HttpPost(pages->Port(), path, form, Cookie());
    return reply && reply->status == 200 ? reply->body : "no answer";
  }
  // A command's status ("" when the answer has none).
  std::string Command(const std::string& path, const std::string& form) {
    const std::string body = PostBody(path, form);
    if (body == "no answer") return body;
    const std::size_t at = body.find("status=\"");
    return at == std::string::npos ? "" : body.substr(at + 8, body.find('"', at + 8) - at - 8);
  }
  std::string Poll(const std::string& target) {
    const auto reply = HttpGet(pages->Port(), target, Cookie());
    return reply && reply->status == 200 ? reply->body : "";
  }
  // The contact's line of the contact list, "" when it has none.
  std::string ContactLine(const std::string& userId) {
    const std::string list = Poll("/903");
    const std::size_t at = list.find("<contact id=\"" + userId + "\"");
    return at == std::string::npos ? "" : list.substr(at, list.find('\n', at) - at);
  }
};

// alice and bob, each a page client, against the local service over the
// accounts given (lines of "user hash friend,friend").
class TwoPageClients : public ::testing::Test {
 protected:
  explicit TwoPageClients(const std::string& accounts) {
    inprocess::PrepareProgramFolder(m_env);
    m_service = inprocess::StartService(m_folder, accounts);
    EXPECT_TRUE(m_service);
  }
  ~TwoPageClients() override {
    m_bob.Close();
    m_alice.Close();
    m_service.reset();
  }

  void SignIn(PageClient& client, const std::string& user, const std::string& hash) {
    client.SignIn(m_env, *m_service, user, hash);
  }

  FakeEnv m_env;
  ScopedEnvInstaller m_installed{m_env};
  TempDir m_folder;
  std::unique_ptr<localservice::LocalService> m_service;
  PageClient m_alice;
  PageClient m_bob;
};
