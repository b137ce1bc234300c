// Messages per second from one client to another through the local service
// on loopback (TLS both ways), beside ping/pong round trips on one
// connection as the baseline.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "base/Compression.h"
#include "protocol/BlockProtocol.h"
#include "tests/protocol/FakeController.h"
#include "tests/support/TempDir.h"
#include "tools/local-service/LocalService.h"

namespace {

const std::string kCerts = QUORVEL_TEST_CERTS_DIR;

// Counts the messages of one name without recording them.
class CountingHandler : public MessageHandler {
 public:
  explicit CountingHandler(const char* name) : m_name(name) {}
  bool Handle(ClientController*, const std::shared_ptr<Message>&) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_count;
    m_changed.notify_all();
    return true;
  }
  const char* MessageName() const override { return m_name; }
  void WaitFor(std::uint64_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_count >= count; });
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

struct BenchClient {
  BenchClient(const std::string& user, const std::string& hash, int port) {
    std::filesystem::copy_file(kCerts + "/ca-cert.pem", folder.File("ca-cert.pem"));
    fake.programDir = folder.path();
    fake.userId = user;
    fake.passwordHash = hash;
    auto authOk = std::make_shared<RecordingHandler>("auth_ok", [](FakeController& f, const Message&) {
      return f.DeviceConnect("");
    });
    MessageHandlerList handlers = {authOk, im, pong};
    connection = std::make_shared<Halcor::BlockProtocol>(&fake, [handlers] { return handlers; });
    fake.Attach(connection);
    thread = std::thread([this, port] { connection->Run("127.0.0.1", port); });
    fake.WaitForCall("DeviceConnect");
  }
  ~BenchClient() {
    connection->Close();
    thread.join();
  }
  void Send(const Message& message) {
    auto map = std::make_shared<WireMap>(message);
    while (!connection->Send(map)) std::this_thread::yield();  // queue full: let it drain
  }

  TempDir folder;
  FakeController fake;
  std::shared_ptr<CountingHandler> im = std::make_shared<CountingHandler>("im");
  std::shared_ptr<CountingHandler> pong = std::make_shared<CountingHandler>("pong");
  std::shared_ptr<Halcor::BlockProtocol> connection;
  std::thread thread;
};

struct Setup {
  Setup() {
    WriteFileBytes(folder.File("accounts.txt"), "alice hash-a bob\nbob hash-b\n");
    localservice::LocalServiceSettings settings;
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
  TempDir folder;
  std::unique_ptr<localservice::LocalService> service;
  std::unique_ptr<BenchClient> alice;
  std::unique_ptr<BenchClient> bob;
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

void BM_RelayedMessages(benchmark::State& state) {
  Setup& setup = Shared();
  Message im("im");
  im.SetString("to", "bob");
  im.SetString("content", CompressString("a short instant message of ordinary length"));
  const std::uint64_t batch = 2000;
  for (auto _ : state) {
    std::uint64_t target = setup.bob->im->Count() + batch;
    for (std::uint64_t i = 0; i < batch; ++i) setup.alice->Send(im);
    setup.bob->im->WaitFor(target);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
}

void BM_PingPongBaseline(benchmark::State& state) {
  Setup& setup = Shared();
  for (auto _ : state) {
    std::uint64_t target = setup.alice->pong->Count() + 1;
    setup.alice->Send(Message("ping"));
    setup.alice->pong->WaitFor(target);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

BENCHMARK(BM_RelayedMessages)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PingPongBaseline)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
