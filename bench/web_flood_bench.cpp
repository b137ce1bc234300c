// Page loads answered by the local web server, as the client runs it, while
// idle connections of the user's own account come back at once each time
// it closes them: 64 of them (no more than its places), 256 (what a page in
// the browser can hold open) and 2,000, with the server as it is and, side
// by side, with connections that send nothing handed over at once
// (Options::silentHold 0). A page load opens six connections at once, as a
// browser does, each with its request; the figures are the requests
// answered of those made, in the flood's first second and in all, and the
// page loads whose six requests were all answered.
//
//   web_flood_bench [SECONDS]     each run's length, default 20
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/MachineLine.h"
#include "base/Thread.h"
#include "platform/OpenFileLimit.h"
#include "tests/support/HttpTestClient.h"
#include "tests/support/IdleFlood.h"
#include "webui/Connection.h"
#include "webui/Request.h"
#include "webui/RequestHandler.h"
#include "webui/TextResponse.h"
#include "webui/WebServer.h"

namespace {

using Clock = std::chrono::steady_clock;

class ShortAnswer : public RequestHandler {
 public:
  std::shared_ptr<Response> HandleRequest(const std::shared_ptr<Connection>& connection,
                                          const std::shared_ptr<Request>& request) override {
    auto reply = std::make_shared<TextResponse>(connection);
    reply->SetHeader("Content-Type", "text/plain");
    reply->SetBody(request->Path());
    return reply;
  }
};

struct Tally {
  int made = 0;
  int answered = 0;
};

struct Run {
  Tally firstSecond;
  Tally all;
  int pageLoads = 0;
  int wholePageLoads = 0;
  unsigned long long closedIdle = 0;
};

constexpr int kConnectionsPerPage = 6;

// Six connections at once, each with its request; how many were answered.
int PageLoad(std::uint16_t port, int& number) {
  std::vector<std::unique_ptr<HttpTestClient>> connections;
  std::vector<std::string> targets;
  for (int i = 0; i < kConnectionsPerPage; ++i) {
    try {
      connections.push_back(std::make_unique<HttpTestClient>(port));
    } catch (const std::exception&) {
      connections.push_back(nullptr);
    }
    targets.push_back("/page/" + std::to_string(++number));
  }
  for (int i = 0; i < kConnectionsPerPage; ++i) {
    if (connections[i]) connections[i]->Send(GetRequest(port, targets[i]));
  }
  int answered = 0;
  for (int i = 0; i < kConnectionsPerPage; ++i) {
    if (!connections[i]) continue;
    const auto reply = connections[i]->ReadReply(std::chrono::seconds(5));
    if (reply && reply->status == 200 && reply->body == targets[i]) ++answered;
  }
  return answered;
}

Run Measure(std::size_t idle, std::chrono::seconds hold, std::chrono::seconds length) {
  Halcor::WebServer::Options options;  // the client's
  options.defaultPort = 0;
  options.silentHold = hold;
  auto server = std::make_shared<Halcor::WebServer>(options, nullptr, std::make_shared<ShortAnswer>());
  Run run;
  if (server->BoundPort() == 0) return run;
  const auto port = static_cast<std::uint16_t>(server->BoundPort());
  auto thread = StartThread("webserver", [server] { server->Run(); }, {}, [server] { server->Stop(); });
  {
    IdleFlood flood(port, idle);
    const Clock::time_point start = Clock::now();
    int number = 0;
    while (Clock::now() - start < length) {
      const bool first = Clock::now() - start < std::chrono::seconds(1);
      const int answered = PageLoad(port, number);
      for (Tally* tally : {&run.all, first ? &run.firstSecond : nullptr}) {
        if (!tally) continue;
        tally->made += kConnectionsPerPage;
        tally->answered += answered;
      }
      ++run.pageLoads;
      if (answered == kConnectionsPerPage) ++run.wholePageLoads;
    }
    run.closedIdle = flood.Closed();
  }
  if (thread) {
    thread->Stop();
    thread->Wait();
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const std::chrono::seconds length(argc > 1 ? std::atoi(argv[1]) : 20);
  const auto files = platform::RaiseOpenFileLimit();  // as the client does at start
  if (!files.ok || files.after < 4096) {
    std::fprintf(stderr, "web_flood_bench: needs 4,096 open files, has %llu\n",
                 static_cast<unsigned long long>(files.after));
    return 1;
  }
  const std::chrono::seconds clientHold = Halcor::WebServer::Options().silentHold;
  std::printf("web_flood_bench: %lld s each, page loads of %d connections; %s\n",
              static_cast<long long>(length.count()), kConnectionsPerPage, bench::MachineLine().c_str());
  std::printf("%6s  %-22s %18s %20s %18s %14s\n", "idle", "silent connections", "first second", "all requests",
              "whole page loads", "idle closed");
  for (const std::size_t idle : {std::size_t{64}, std::size_t{256}, std::size_t{2000}}) {
    for (const std::chrono::seconds hold : {clientHold, std::chrono::seconds(0)}) {
      const Run run = Measure(idle, hold, length);
      const std::string how = hold.count() > 0 ? "held (the client's)" : "handed over at once";
      char first[32];
      char all[32];
      char pages[32];
      std::snprintf(first, sizeof first, "%d of %d", run.firstSecond.answered, run.firstSecond.made);
      std::snprintf(all, sizeof all, "%d of %d", run.all.answered, run.all.made);
      std::snprintf(pages, sizeof pages, "%d of %d", run.wholePageLoads, run.pageLoads);
      std::printf("%6zu  %-22s %18s %20s %18s %14llu\n", idle, how.c_str(), first, all, pages, run.closedIdle);
      std::fflush(stdout);
    }
  }
  std::printf("goal: with the client's hold, every request answered under 256 and 2,000 idle connections\n");
  return 0;
}
