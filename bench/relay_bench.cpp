// Messages per second from one client to another through the local service
// on loopback (TLS both ways), beside ping/pong round trips on one
// connection as the baseline.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/Compression.h"
#include "protocol/BlockProtocol.h"
#include "tests/protocol/FakeController.h"
#include "tests/protocol/TestClient.h"
#include "tests/support/TempDir.h"
#include "tools/local-service/LocalService.h"

namespace {

const std::string kCerts = QUORVEL_TEST_CERTS_DIR;

// Counts the messages of one name without recording them.
class CountingHandler : public MessageHandler {
 public:
  // Keeps the pointer, not a copy, so the name must outlive the handler; the callers here pass
  // string literals.
  explicit CountingHandler(const char* name) : m_name(name) {}
  bool Handle(ClientController*, const std::shared_ptr<Message>&) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The count only grows and is never reset, so callers wait for an absolute total: the count
    // read beforehand plus what they are about to send.
    ++m_count;
    m_changed.notify_all();
    return true;
  }
  const char* MessageName() const override { return m_name; }
  // False when the count is not reached within the fail-safe time.
  bool WaitFor(std::uint64_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is tested before sleeping, so messages that arrived before the call still
    // count and no wakeup is missed.
    return m_changed.wait_for(lock, kFailSafe, [&] { return m_count >= count; });
  }
  std::uint64_t Count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count;
  }

 private:
  const char* m_name;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::uint64_t m_count = 0;
};

// One signed-in user. The handler factory captures this, so the object must stay at one address;
// Setup holds it by unique_ptr.
struct BenchClient {
  BenchClient(const std::string& user, const std::string& hash, int port)
      : client(kCerts, [this] { return MessageHandlerList{authOk, im, pong}; }, user, hash) {
    if (!client.SignIn(port)) throw std::runtime_error(user + " could not sign in");
  }
  // False when the connection has ended: a full queue only makes it wait.
  bool Send(const Message& message) {
    // Converted once per message; retries on a full queue pass the same map again.
    auto map = std::make_shared<WireMap>(message);
    auto connection = client.fake.Connection();
    while (!connection->Send(map)) {
      // A refused send alone does not tell a full queue from a dead connection, so both signs of
      // an ended connection are checked before retrying.
      if (connection->GetState() != Halcor::BlockProtocol::kConnected || client.fake.HasCall("OnConnectionClosed")) {
        return false;
      }
      std::this_thread::yield();
    }
    return true;
  }

  std::shared_ptr<RecordingHandler> authOk = std::make_shared<RecordingHandler>(
      "auth_ok", [](FakeController& f, const Message&) { return f.DeviceConnect(""); });
  std::shared_ptr<CountingHandler> im = std::make_shared<CountingHandler>("im");
  std::shared_ptr<CountingHandler> pong = std::make_shared<CountingHandler>("pong");
  // Declared last so that the handlers exist before the client is built and are released only
  // after it is destroyed.
  TestClient<> client;
};

struct Setup {
  Setup() {
    WriteFileBytes(folder.File("accounts.txt"), "alice hash-a bob\nbob hash-b\n");
    localservice::LocalServiceSettings settings;
    // Port 0 lets the system pick a free port; BoundPorts gives the real one after Start.
    settings.ports = {0};
    settings.certFile = kCerts + "/server-cert.pem";
    settings.keyFile = kCerts + "/server-key.pem";
    settings.accountsFile = folder.File("accounts.txt");
    service = std::make_unique<localservice::LocalService>(settings);
    std::string error;
    if (!service->Start(error)) throw std::runtime_error(error);
    int port = service->BoundPorts().at(0);
    alice = std::make_unique<BenchClient>("alice", "hash-a", port);
    bob = std::make_unique<BenchClient>("bob", "hash-b", port);
  }
  // Members are destroyed in reverse order: both clients go first, then the service, then the
  // folder with its accounts file.
  TempDir folder;
  std::unique_ptr<localservice::LocalService> service;
  std::unique_ptr<BenchClient> alice;
  std::unique_ptr<BenchClient> bob;
};

Setup& Shared() {
  // Built on the first call and shared by both benchmarks, so sign-in happens once and outside the
  // timed loops.
  static Setup setup;
  return setup;
}

void BM_RelayedMessages(benchmark::State& state) {
  Setup& setup = Shared();
  // Built and compressed once before the loop, so compression is not timed, while the conversion
  // in Send is.
  Message im("im");
  im.SetString("to", "bob");
  im.SetString("content", CompressString("a short instant message of ordinary length"));
  const std::uint64_t batch = 2000;
  for (auto _ : state) {
    // Read before sending, or early arrivals would be counted twice: with 4000 already received,
    // the batch is complete at 6000.
    std::uint64_t target = setup.bob->im->Count() + batch;
    bool sent = true;
    for (std::uint64_t i = 0; i < batch && sent; ++i) sent = setup.alice->Send(im);
    if (!sent || !setup.bob->im->WaitFor(target)) {
      state.SkipWithError("the relayed messages did not all arrive");
      break;
    }
  }
  // Counts messages, not batches: 3 iterations report 6000 items.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
}

void BM_PingPongBaseline(benchmark::State& state) {
  Setup& setup = Shared();
  for (auto _ : state) {
    // Only one ping is outstanding at a time, so each iteration is a full round trip.
    std::uint64_t target = setup.alice->pong->Count() + 1;
    if (!setup.alice->Send(Message("ping")) || !setup.alice->pong->WaitFor(target)) {
      state.SkipWithError("a ping was not answered");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// Wall time sets the rate, because this thread sleeps in WaitFor while other threads do the work,
// and its own CPU time would leave that out.
BENCHMARK(BM_RelayedMessages)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PingPongBaseline)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
