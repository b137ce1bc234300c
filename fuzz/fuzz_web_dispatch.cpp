// Whatever a browser, or a page of another site, sends to the web interface,
// through its dispatch with every page and command handler behind it (a fake
// controller and views stand for the client): each request gets a reply,
// none with a CORS header; a foreign Host is refused with 403, and so is a
// request from another site past the two static files (HEAD, with 405); and
// a request that does not present the pages' session has no view or
// controller read or change anything, nor switch the log or close the
// client; with the session, only the client's own callers do those two.
// "S3SS10N" in an input stands for the page session's token.
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/Text.h"
#include "fuzz/FuzzWorkFolder.h"
#include "tests/webui/FakeBrowseSearchView.h"
#include "tests/webui/FakeTransfersView.h"
#include "tests/webui/FakeWebController.h"
#include "webui/Connection.h"
#include "webui/Request.h"
#include "webui/RequestReader.h"
#include "webui/Response.h"
#include "webui/SiteGuard.h"
#include "webui/WebLogLevel.h"
#include "webui/WebUI.h"

namespace {

constexpr const char* kSession = "S3SS10N";
// Stands for this start's page host in the input.
constexpr const char* kPageHost = "PAGEHOST";
// The connection is never started, so the port it was reached on reads 0.
constexpr std::uint16_t kPort = 0;
constexpr int kMaxRequests = 4;

class DispatchController : public FakeWebController {
 public:
  using FakeWebController::FakeWebController;
  TransfersView* Transfers() override { return &transfers; }
  FakeTransfersView transfers;
};

// Everything a handler asked of the fakes since the last call.
std::vector<std::string> TakeCalls(DispatchController& core, FakeBrowseSearchView& browse) {
  std::vector<std::string> calls;
  for (std::vector<std::string> more : {core.TakeCalls(), core.m_sharing.TakeCalls(), core.m_contacts.TakeCalls(),
                                        core.m_status.TakeCalls(), core.transfers.Calls(), browse.Calls()}) {
    calls.insert(calls.end(), more.begin(), more.end());
  }
  return calls;
}

void CheckReply(const Request& request, const Response* reply, const std::string& pageHost, bool sessionShown,
                const std::vector<std::string>& calls, int closesBefore, int closesAfter, int levelBefore,
                int levelAfter) {
  if (!reply) std::abort();
  for (const auto& [name, value] : reply->Headers()) {
    if (AsciiLower(name).rfind("access-control-", 0) == 0) std::abort();
  }
  const HostKind host = ClassifyHost(request, kPort, pageHost);
  if (host == HostKind::kForeign && reply->Status() != 403) std::abort();
  const bool staticFile = request.Path() == "/favicon.ico" || request.Path() == "/quorvel48.png";
  // HEAD is refused before the site is looked at.
  const bool refused = reply->Status() == 403 || (request.Method() == "HEAD" && reply->Status() == 405);
  const bool onPageHost = host == HostKind::kPageHost;
  if (!staticFile && IsCrossSite(request, kPort, onPageHost ? pageHost : "") && !refused) std::abort();
  const bool ownCaller = IsOwnCallersRequest(request);
  // The session acts only on the page host: under any other name the cookie is another port's too.
  const bool inSession = sessionShown && onPageHost;
  if ((!ownCaller || !inSession) && (closesAfter != closesBefore || levelAfter != levelBefore)) std::abort();
  if (!inSession && !calls.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static boost::asio::io_context io;
  const std::string input(reinterpret_cast<const char*>(data), size);
  // Only a request that carries the secret can be in the session.
  const bool sessionShown = input.find(kSession) != std::string::npos;

  // A client as the pages find it after a login, afresh for every input.
  SetWebLogLevel(0);
  auto core = std::make_shared<DispatchController>(FuzzWorkFolder());
  core->SetUserId("me@example.com");
  core->SetSessionId(kSession);
  // The token is drawn afresh; the input names it by the placeholder.
  std::string requests = input;
  const std::string token = core->OpenPageSession();
  for (std::size_t at = requests.find(kSession); at != std::string::npos;
       at = requests.find(kSession, at + token.size())) {
    requests.replace(at, std::string_view(kSession).size(), token);
  }
  const std::string pageHost = core->PageSessionStore().PageHost();
  for (std::size_t at = requests.find(kPageHost); at != std::string::npos;
       at = requests.find(kPageHost, at + pageHost.size())) {
    requests.replace(at, std::string_view(kPageHost).size(), pageHost);
  }
  auto browse = std::make_shared<FakeBrowseSearchView>();
  auto webUi = std::make_shared<WebUI>(core, TemplateHost{}, browse);
  auto connection = std::make_shared<Connection>(io, webUi, core.get());

  RequestReader reader;
  reader.Append(requests);
  for (int count = 0; count < kMaxRequests; ++count) {
    auto request = std::make_shared<Request>();
    ConsumeResult result = reader.Feed(*request);
    if (result == ConsumeResult::NeedMore) result = reader.FeedRest(*request);
    if (result != ConsumeResult::Complete) break;
    const int closesBefore = core->m_closeRequests.load();
    const int levelBefore = GetWebLogLevel();
    const auto reply = webUi->HandleRequest(connection, request);
    CheckReply(*request, reply.get(), pageHost, sessionShown, TakeCalls(*core, *browse), closesBefore,
               core->m_closeRequests.load(), levelBefore, GetWebLogLevel());
  }
  SetWebLogLevel(0);
  return 0;
}
