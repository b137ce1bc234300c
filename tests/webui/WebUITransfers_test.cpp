// The transfer paths of the web interface against a fake controller: the
// transfers page and its actions by category, direction and id, the polled
// lists and one item's progress, album pictures and a friend's new files
// queued. Everything that changes a transfer is taken only as POST.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/FakeEnv.h"
#include "tests/support/HttpTestClient.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCerts.h"
#include "tests/webui/FakeBrowseSearchView.h"
#include "tests/webui/FakeTransfersView.h"
#include "tests/webui/FakeWebController.h"
#include "tests/webui/TestServer.h"
#include "tests/webui/TestUpstream.h"
#include "tests/webui/WebUITestTexts.h"
#include "webui/WebUI.h"

namespace {

using namespace std::chrono_literals;
using upstream_test::Answer;
using upstream_test::Reply;
using upstream_test::Upstream;
using Calls = std::vector<std::string>;

// Adds a transfers view to the fake controller. The view is a plain member, so the pointer handed
// out is valid exactly as long as the controller itself.
class TransfersController : public FakeWebController {
 public:
  using FakeWebController::FakeWebController;
  TransfersView* Transfers() override { return &view; }
  FakeTransfersView view;
};

Answer PageAnswer(const std::string& body) { return Reply("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n", body); }

class TransferPages : public ::testing::Test {
 protected:
  // Each test starts with the fake clock at kNow and a service session id set, so that the page
  // session cookies sent by Get and Post are admitted.
  TransferPages() {
    m_env.SetUnixTime(kNow);
    m_core->SetSessionId(kSession);
  }

  // Must run before Get or Post, since m_server is null until then. A test that passes a web host
  // gets its templates from that host's port; the others name port 1 and ask for nothing that
  // needs a template.
  void Serve(Upstream* webHost = nullptr) {
    TemplateHost host;
    host.host = "127.0.0.1";
    host.httpsPort = webHost ? webHost->Port() : "1";
    host.caFile = kCerts + "/ca-cert.pem";
    host.connectTimeout = 5s;
    host.readTimeout = 5s;
    m_server = std::make_unique<TestServer>(
        std::make_shared<WebUI>(m_core, host, std::make_shared<FakeBrowseSearchView>()), m_core);
  }
  HttpReply Get(const std::string& target) {
    const auto reply = HttpGet(m_server->Port(), target, {m_core->SessionCookie()});
    // A missing reply fails the test here without ending it. The empty HttpReply returned instead
    // lets the caller's own comparisons go on without reading an empty optional.
    EXPECT_TRUE(reply) << target;
    return reply.value_or(HttpReply{});
  }
  HttpReply Post(const std::string& path, const std::string& form) {
    const auto reply = HttpPost(m_server->Port(), path, form, {m_core->SessionCookie()});
    EXPECT_TRUE(reply) << path << " " << form;
    return reply.value_or(HttpReply{});
  }
  // The XML body without its declaration.
  static std::string Xml(const HttpReply& reply) {
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.rfind(kDeclaration, 0), 0u) << reply.body;
    // substr throws when its start lies past the end, and the checks above do not stop the test.
    // The min turns a body shorter than the declaration into an empty string instead.
    return reply.body.substr(std::min(reply.body.size(), kDeclaration.size()));
  }

  // The order of these members matters, as they are destroyed in reverse. The server goes first,
  // then the controller with its view, then the directory, and the fake clock last, after
  // everything that may read it. m_view refers into m_core and so has to follow it.
  FakeEnv m_env;
  ScopedEnvInstaller m_installed{m_env};
  TempDir m_program;
  std::shared_ptr<TransfersController> m_core = std::make_shared<TransfersController>(m_program.path());
  FakeTransfersView& m_view = m_core->view;
  std::unique_ptr<TestServer> m_server;
};

TEST_F(TransferPages, ThePageAndTheUploadsPageComeFromTheWebHost) {
  // The four answers are used in this order, one for each request below, so each expected body
  // also shows which request reached the host.
  Upstream webHost(true,
                   {PageAnswer("downloads"), PageAnswer("uploads"), PageAnswer("uploads after clearing"),
                    PageAnswer("uploads after cancelling")},
                   kCerts);
  Serve(&webHost);
  EXPECT_EQ(Get("/120").body, "downloads");
  // Showing the uploads clears nothing.
  EXPECT_EQ(Get("/120?direction=up").body, "uploads");
  // The expectations on Calls() name just what happened since the previous check, here and in the
  // tables below; a call left over from an earlier step would make the next comparison fail.
  EXPECT_EQ(m_view.Calls(), Calls{});
  EXPECT_EQ(Post("/120", "remove=completed&direction=up").body, "uploads after clearing");
  EXPECT_EQ(m_view.Calls(), Calls{"remove 2 1"});
  // The id is the user and the file joined by a backslash, sent as %5C: bob%5Cf becomes user bob
  // and file f. The action cancel reaches the view as 2.
  EXPECT_EQ(Post("/120", "remove=individual&direction=up&id=bob%5Cf&action=cancel").body, "uploads after cancelling");
  EXPECT_EQ(m_view.Calls(), Calls{"control bob|f|up 2"});

  const auto requests = webHost.Requests();
  // Fatal on purpose: the lines below index into the vector.
  ASSERT_EQ(requests.size(), 4u);
  // rfind with position 0 can match just at the start, so this compares a prefix and leaves the
  // query after the question mark open.
  EXPECT_EQ(requests[0].rfind("GET /0.87/templates/sharingTransfers.tp?", 0), 0u) << requests[0];
  EXPECT_EQ(requests[1].rfind("GET /0.87/templates/sharingTransfersUploads.tp?", 0), 0u) << requests[1];
  // The browser's POST is passed on to the web host as a POST, not turned into a GET.
  EXPECT_EQ(requests[2].rfind("POST /0.87/templates/sharingTransfersUploads.tp?", 0), 0u) << requests[2];
}

// None of these forms says direction=up, because a change to the uploads is answered with a page
// from the web host, and there is none here.
TEST_F(TransferPages, ActionsGoByCategoryDirectionAndId) {
  Serve();
  struct Case {
    const char* name;
    std::string form;
    Calls calls;
  };
  const Case cases[] = {
      {"pause one file", "remove=individual&direction=down&id=bob%5Ca%5Cb.txt&action=pause",
       {"control bob|a\\b.txt|down 1"}},
      {"the action is compared with regard to case: Pause cancels", "remove=Individual&id=bob%5Cf&action=Pause",
       {"control bob|f|down 2"}},
      {"an album picture resumed", "remove=album&id=bob%5C::ASea::Np.jpg&action=resume",
       {"control bob|::ASea::Np.jpg|down 0"}},
      {"a missing action cancels", "remove=individual&id=bob%5Cf", {"control bob|f|down 2"}},
      {"one file's id must name the file", "remove=individual&id=bob&action=pause", {}},
      {"all of a friend's downloads", "id=bob&action=pause", {"control-prefix bob||down 1"}},
      {"a folder, with its backslash", "id=bob%5CTrip&action=resume", {"control-prefix bob|Trip\\|down 0"}},
      {"a folder of a folder", "id=bob%5CTrip%5CDay+1&action=pause", {"control-prefix bob|Trip\\Day 1\\|down 1"}},
      {"clear the completed downloads", "remove=completed&direction=down", {"remove 2 0"}},
      {"clear the paused, in any case", "remove=PAUSED&direction=Both", {"remove 6 2"}},
      {"the pending", "remove=pending", {"remove 1 -1"}},
      {"the failed", "remove=failed&direction=down", {"remove 0 0"}},
      {"bt", "remove=bt", {"remove 4 -1"}},
      {"an unknown category with an action but no id", "remove=junk&action=pause", {"remove -1 -1"}},
      {"an id naming nobody is refused", "remove=individual&id=%5Cf&action=pause", {}},
      {"so is a user id no account can have", "id=a%2Fb%5Cf&action=pause", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Refused forms get status 0 as well, so the recorded calls are what tells a refusal from an
    // action carried out.
    EXPECT_EQ(Xml(Post("/120", c.form)), "<response status=\"0\" />");
    EXPECT_EQ(m_view.Calls(), c.calls);
  }
}

TEST_F(TransferPages, ChangesSentAsGetAreRefusedAndLogged) {
  Serve();
  LogCapture log;
  struct Case {
    std::string target;
    std::string answer;
  };
  // The refusal uses each path's own error number: 3 from /120 and /300, but 1 from /301.
  const Case cases[] = {
      {"/120?remove=completed&direction=down", "<response status=\"3\" />"},
      {"/120?id=bob&action=pause", "<response status=\"3\" />"},
      {"/120?remove=individual&id=bob%5Cf", "<response status=\"3\" />"},
      {"/301?start=1&end=2&userid=bob&path=a", "<response status=\"1\" />"},
      {"/300?user=bob&name=f&type=folder&files=on", "<response status=\"3\" />"},
      {"/300?user=bob&name=p.jpg&type=album&album=Sea", "<response status=\"3\" />"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Xml(Get(c.target)), c.answer) << c.target;
  }
  EXPECT_EQ(m_view.Calls(), Calls{});
  // One line for each row of the table; a new row has to raise this number.
  EXPECT_EQ(log.Count("it changes transfers and is taken only as POST"), 6);
}

TEST_F(TransferPages, ListsAnswerWithTheirTimeAndCount) {
  Serve();
  // The 3 is the total to report. It is set apart from the lines, which hold a single file, so the
  // answer cannot have got it by counting them.
  m_view.SetList({"<file fid=\"Downloads\">", "<file name=\"a\" />", "</file>"}, 3);
  struct Case {
    std::string target;
    Calls calls;
  };
  // The direction words are down 1, up 2 and photo 3, compared with regard to case, so "Up" counts
  // as 0 like a missing one. A "since" that is no number and a negative limit both become 0. Where
  // no user is given, the recorded call has two spaces in a row.
  const Case cases[] = {
      {"/902?dir=down&user=bob&since=1699999990&limit=2", {"list 1 bob 1699999990 2"}},
      {"/902?dir=up", {"list 2  0 0"}},
      {"/902?dir=photo&since=x&limit=-1", {"list 3  0 0"}},
      {"/902?dir=Up", {"list 0  0 0"}},
      {"/902", {"list 0  0 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // The time reported is one second before the fake clock: 1700000000 - 1 = 1699999999. The
    // view's lines follow unchanged, joined by line feeds.
    EXPECT_EQ(Xml(Get(c.target)), "<response last=\"1699999999\" total=\"3\">\n<file fid=\"Downloads\">\n"
                                  "<file name=\"a\" />\n</file>\n</response>");
    EXPECT_EQ(m_view.Calls(), c.calls);
  }
}

// A poll from before what the client no longer knows of in full (a removal
// it forgot, a reload) is answered with the whole list, marked so that the
// page drops the rows it does not hold; later polls get changes again.
TEST_F(TransferPages, PollsTheChangesCannotAnswerGetTheWholeListMarked) {
  Serve();
  m_view.SetList({"<file fid=\"Downloads\">", "</file>"}, 0);
  // The changes are known from this second on, inclusive. A poll since 1699999990 is older, so the
  // view is asked with 0 and the answer is marked whole; one since exactly 1699999995 still gets
  // changes. A poll without "since" also gets everything, but unmarked.
  m_view.SetKnownSince(1699999995);
  struct Case {
    std::string target;
    std::string opening;
    Calls calls;
  };
  const Case cases[] = {
      {"/902?dir=down&since=1699999990", "<response last=\"1699999999\" total=\"0\" whole=\"1\">",
       {"list 1  0 0"}},
      {"/902?dir=down&since=1699999995", "<response last=\"1699999999\" total=\"0\">", {"list 1  1699999995 0"}},
      {"/902?dir=down", "<response last=\"1699999999\" total=\"0\">", {"list 1  0 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(Xml(Get(c.target)), c.opening + "\n<file fid=\"Downloads\">\n</file>\n</response>");
    EXPECT_EQ(m_view.Calls(), c.calls);
  }
}

TEST_F(TransferPages, OneItemsProgressComesFromTheHistoryOrTheDisk) {
  Serve();
  // The three numbers are the state, the total and the part done. {1, 3, 1} gives 1/3, written
  // 0.33333; a total of 0 gives no progress attribute, as there is nothing to divide by.
  m_view.SetItem("queued.txt", {3, 0, 0});
  m_view.SetItem("moving.txt", {1, 3, 1});
  m_view.SetItem("done.txt", {2, 3, 3});
  m_view.SetItem("failed.txt", {14, 3, 1});
  // Album pictures are kept under a composed name: ::A and the album, ::N and the picture, then
  // ::TH for a thumbnail. The request with album=Sea, file=p.jpg and thumb=on has to arrive at
  // this same name.
  m_view.SetItem("::ASea::Np.jpg::TH", {1, 4, 1});
  struct Case {
    const char* name;
    std::string target;
    bool pictureOnDisk;
    std::string answer;
    Calls calls;
  };
  // The history is asked first. Just when it knows nothing of an album picture is the disk asked
  // too, which the second recorded call shows; an ordinary file that was never queued fails
  // without that step.
  const Case cases[] = {
      {"never queued", "/902?dir=down&user=bob&file=nothing.txt", false, "<response status=\"failed\" />",
       {"find 1 nothing.txt bob"}},
      {"queued without a size", "/902?dir=down&user=bob&file=queued.txt", false, "<response status=\"loading\" />",
       {"find 1 queued.txt bob"}},
      {"moving", "/902?dir=down&user=bob&file=moving.txt", false,
       "<response status=\"loading\" progress=\"0.33333\" />", {"find 1 moving.txt bob"}},
      {"done", "/902?dir=down&user=bob&file=done.txt", false, "<response status=\"success\" />",
       {"find 1 done.txt bob"}},
      {"stopped by an error", "/902?dir=down&user=bob&file=failed.txt", false, "<response status=\"failed\" />",
       {"find 1 failed.txt bob"}},
      {"an album thumbnail", "/902?dir=photo&user=bob&file=p.jpg&album=Sea&thumb=on", false,
       "<response status=\"loading\" progress=\"0.25000\" />", {"find 3 ::ASea::Np.jpg::TH bob"}},
      {"an album picture already on the disk", "/902?dir=photo&user=bob&file=q.jpg&album=Sea", true,
       "<response status=\"success\" />", {"find 3 ::ASea::Nq.jpg bob", "picture Sea q.jpg bob"}},
      {"an album picture nowhere", "/902?dir=photo&user=bob&file=q.jpg&album=Sea", false,
       "<response status=\"failed\" />", {"find 3 ::ASea::Nq.jpg bob", "picture Sea q.jpg bob"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The view is shared by all rows and keeps its setting, so each row sets it anew.
    m_view.SetHasPicture(c.pictureOnDisk);
    EXPECT_EQ(Xml(Get(c.target)), c.answer);
    EXPECT_EQ(m_view.Calls(), c.calls);
  }
}

TEST_F(TransferPages, AlbumPicturesAndAFriendsNewFilesAreQueued) {
  Serve();
  struct Case {
    const char* name;
    const char* path;
    std::string form;
    TransfersView::Queued queued;
    std::string answer;
    Calls calls;
  };
  using Q = TransfersView::Queued;
  // The queue's result decides the status of /300: queued 0, downloaded already 8, not taken 1
  // with a reason. A missing album or user is answered with 3 before the view is called. A size
  // that is no number is taken as 0, whereas /301 refuses an end such as 2x. The path's slashes
  // become backslashes: a/b is asked for as a\b.
  const Case cases[] = {
      {"a picture", "/300", "type=album&user=bob&album=Sea&name=p.jpg&size=5&priority=1&hash=h", Q::kQueued,
       "<response status=\"0\" />", {"album bob Sea p.jpg h 5 1"}},
      {"a thumbnail, size not a number", "/300", "type=album&user=bob&album=Sea&name=p.jpg&size=x&thumb=on",
       Q::kQueued, "<response status=\"0\" />", {"album bob Sea p.jpg  0 0 thumb"}},
      {"downloaded already", "/300", "type=album&user=bob&album=Sea&name=p.jpg", Q::kDownloaded,
       "<response status=\"8\" />", {"album bob Sea p.jpg  0 0"}},
      {"not taken by the queue", "/300", "type=album&user=bob&album=Sea&name=p.jpg", Q::kUnavailable,
       "<response status=\"1\" reason=\"the download queue did not take it\" />", {"album bob Sea p.jpg  0 0"}},
      {"no album", "/300", "type=album&user=bob&name=p.jpg", Q::kQueued, "<response status=\"3\" />", {}},
      {"no user", "/300", "type=album&album=Sea&name=p.jpg", Q::kQueued, "<response status=\"3\" />", {}},
      {"new files of a folder", "/301", "start=10&end=20&userid=bob&path=a/b", Q::kQueued,
       "<response folders=\"1\" files=\"4\" status=\"0\" />", {"new 10 20 bob a\\b"}},
      {"without a start", "/301", "end=20&userid=bob&path=a", Q::kQueued, "<response status=\"1\" />", {}},
      {"an end that is no number", "/301", "start=1&end=2x&userid=bob", Q::kQueued, "<response status=\"1\" />", {}},
      {"without a friend", "/301", "start=1&end=2", Q::kQueued, "<response status=\"1\" />", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_view.SetQueued(c.queued);
    EXPECT_EQ(Xml(Post(c.path, c.form)), c.answer);
    EXPECT_EQ(m_view.Calls(), c.calls);
  }
}

// Uses the plain fake controller, which has no transfers view here, instead of the fixture's.
TEST(TransferPagesWithoutView, ThePathsAreNotAnswered) {
  TempDir program;
  auto core = std::make_shared<FakeWebController>(program.path());
  // With a session, a 404 can be put down to the absent view; without one, /120 would lead to the
  // logon page instead.
  core->SetSessionId(kSession);
  TestServer server(std::make_shared<WebUI>(core, TemplateHost{}), core);
  // With a view, the first two would be refused with an XML status and HTTP 200, as they change
  // transfers by GET. The 404 shows that the view is looked for before the method is judged.
  for (const char* target : {"/120?remove=completed", "/301", "/902?dir=down"}) {
    const auto reply = HttpGet(server.Port(), target, {core->SessionCookie()});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 404) << target;
  }
}

}  // namespace
