#pragma once
// Both sides of the per-file exchange as the transfer threads run them,
// with files in memory instead of on disk: the uploading side answers each
// request from a table of files, the downloading side asks for a list of
// files; each records where it ended and why. The openings of the three
// ways (direct, passive, relayed) and a relay that joins two clients.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/Mutex.h"
#include "tests/support/OpenDescriptors.h"
#include "tests/transfer/TransferTlsFixture.h"
#include "transfer/DownloadExchange.h"
#include "transfer/PeerOpening.h"
#include "transfer/UploadExchange.h"

namespace transfertest {

// The sides take the product's limits unless told otherwise; a side facing
// a hostile peer takes these short ones, so that every refusal comes within
// a second or two.
inline ExchangeLimits ShortLimits() {
  ExchangeLimits limits;
  limits.wait = 300ms;
  limits.opening = 2000ms;
  limits.frame = 1000ms;
  limits.chunk = 1000ms;
  return limits;
}

inline constexpr std::size_t kChunk = 64 * 1024;

// How one side's session ended: the step ("opening", "handshake",
// "request", "command", "offset", "data", "prefix"; "end" when it ended as
// the exchange says) and the result of that step.
struct Ending {
  std::string stage;
  ExchangeResult result;
  double seconds = 0;  // from the session's start
};

inline Ending Ended(std::string stage, ExchangeResult result, Clock::time_point start) {
  return {std::move(stage), std::move(result), SecondsSince(start)};
}
inline Ending Ended(std::string stage, TlsResult io, Clock::time_point start) {
  ExchangeResult result;
  result.io = std::move(io);
  return Ended(std::move(stage), std::move(result), start);
}
inline Ending Ended(std::string stage, const platform::SocketResult& io, TransferWireReader::Fault fault,
                    Clock::time_point start) {
  ExchangeResult result;
  if (!io.ok()) {
    result.io.status = io.status == platform::SocketStatus::TimedOut  ? TlsStatus::TimedOut
                       : io.status == platform::SocketStatus::Closed  ? TlsStatus::Closed
                       : io.status == platform::SocketStatus::Stopped ? TlsStatus::Stopped
                                                                      : TlsStatus::NetworkError;
    result.io.sysError = io.error;
  }
  result.fault = fault;
  return Ended(std::move(stage), std::move(result), start);
}

// The uploading side's files, by transfer name. Names beginning with
// "secret" are refused for permission, "hashing" while indexing.
using Files = std::map<std::string, std::string>;

inline std::int32_t Decide(const Files& files, const transferwire::FileRequest& request) {
  if (request.name.rfind("secret", 0) == 0) return transferwire::kNoPermission;
  if (request.name == "hashing") return transferwire::kHashing;
  const auto found = files.find(request.name);
  if (found == files.end()) return transferwire::kRefused;
  if (static_cast<std::int64_t>(found->second.size()) != request.size) return transferwire::kSizeDiffers;
  return transferwire::kAccepted;
}

struct UploadSessionLog {
  Ending ending;
  std::int32_t lastCommand = 0;
  std::vector<std::string> requesters;  // the id in each request
  std::vector<std::int64_t> offsets;    // of each accepted request
};

// The uploading side of a session: requests answered until 254 or another
// command, or the first failure.
inline UploadSessionLog ServeSession(TlsSocket& tls, const Files& files, const std::string& peerVersion = "",
                                     ExchangeLimits limits = {}) {
  const auto start = Clock::now();
  UploadSessionLog log;
  UploadExchange exchange(tls, limits);
  for (;;) {
    UploadExchange::Command command;
    ExchangeResult result = exchange.NextCommand(command);
    if (!result.ok()) {
      log.ending = Ended("command", result, start);
      return log;
    }
    log.lastCommand = command.value;
    if (command.kind != UploadExchange::CommandKind::Request) {
      log.ending = Ended("end", result, start);
      return log;
    }
    log.requesters.push_back(command.request.userId);
    const std::int32_t code = Decide(files, command.request);
    result = exchange.SendReply(code, peerVersion);
    if (!result.ok()) {
      log.ending = Ended("reply", result, start);
      return log;
    }
    if (code < 0) continue;
    const std::string& content = files.at(command.request.name);
    std::int64_t offset = -1;
    result = exchange.ReceiveOffset(static_cast<std::int64_t>(content.size()), offset);
    if (!result.ok()) {
      log.ending = Ended("offset", result, start);
      return log;
    }
    log.offsets.push_back(offset);
    for (auto at = static_cast<std::size_t>(offset); at < content.size(); at += kChunk) {
      result = exchange.SendData(content.data() + at, std::min(kChunk, content.size() - at));
      if (!result.ok()) {
        log.ending = Ended("data", result, start);
        return log;
      }
    }
  }
}

struct Want {
  std::string name;
  std::int64_t size = 0;
  std::int64_t offset = 0;  // what a partial file holds already
};

struct DownloadSessionLog {
  Ending ending;
  std::vector<std::int32_t> replies;
  std::map<std::string, std::string> received;  // from each file's offset on
};

// The downloading side of a session: each wanted file asked for in turn,
// then 254; nothing more after a failure.
inline DownloadSessionLog FetchSession(TlsSocket& tls, const std::vector<Want>& wants,
                                       const std::string& ownId = "downloader", ExchangeLimits limits = {}) {
  const auto start = Clock::now();
  DownloadSessionLog log;
  DownloadExchange exchange(tls, limits);
  for (const Want& want : wants) {
    std::int32_t reply = 0;
    ExchangeResult result = exchange.RequestFile({ownId, want.name, want.size}, reply);
    if (!result.ok()) {
      log.ending = Ended("request", result, start);
      return log;
    }
    log.replies.push_back(reply);
    if (reply < 0) continue;
    result = exchange.SendOffset(want.offset);
    if (!result.ok()) {
      log.ending = Ended("offset", result, start);
      return log;
    }
    std::string& data = log.received[want.name];
    data.resize(static_cast<std::size_t>(want.size - want.offset));
    for (std::size_t at = 0; at < data.size(); at += kChunk) {
      result = exchange.ReceiveData(data.data() + at, std::min(kChunk, data.size() - at));
      if (!result.ok()) {
        log.ending = Ended("data", result, start);
        return log;
      }
    }
  }
  log.ending = Ended("end", exchange.SendEnd(), start);
  return log;
}

// The installation's contexts, made once per test.
struct Installation {
  ProgramFolder folder;
  std::shared_ptr<const TlsContext> server = TlsContext::ForServer(folder.path()).context;
  std::shared_ptr<const TlsContext> peer = TlsContext::ForPeer(folder.path()).context;
  std::shared_ptr<const TlsContext> relay = TlsContext::ForRelay(folder.path()).context;
};

// The accepting end of a direct or passive connection: the opening read
// and, for 1 and 2, the TLS server handshake. tls is set when both went well.
struct Accepted {
  Ending ending;  // "opening" or "handshake" on failure, else "accepted"
  OpeningRead opening;
  std::unique_ptr<TlsSocket> tls;
};

inline Accepted AcceptConnection(platform::TcpListener& listener, const TlsContext& server,
                                 ExchangeLimits limits = {}) {
  const auto start = Clock::now();
  Accepted accepted;
  platform::AcceptResult incoming = listener.Accept(In(10s));
  if (!incoming.result.ok()) {
    accepted.ending = Ended("accept", incoming.result, TransferWireReader::Fault::None, start);
    return accepted;
  }
  incoming.socket.SetWaitLimit(limits.wait);
  const auto deadline = ExchangeLimits::From(limits.opening);
  accepted.opening = ReadOpening(incoming.socket, deadline);
  if (!accepted.opening.ok() || accepted.opening.opening == transferwire::Opening::ConnectivityTest) {
    accepted.ending = Ended("opening", accepted.opening.io, accepted.opening.fault, start);
    incoming.socket.Close();
    return accepted;
  }
  auto tls = std::make_unique<TlsSocket>(std::move(incoming.socket));
  const TlsResult shaken = tls->Handshake(server, deadline);
  accepted.ending = Ended(shaken.ok() ? "accepted" : "handshake", shaken, start);
  if (shaken.ok()) accepted.tls = std::move(tls);
  return accepted;
}

// The connecting end: the connect, the plain opening (2, or 1 and the own
// id when lowConnectId is given) and the TLS client handshake.
struct Connected {
  Ending ending;  // "connect", "opening" or "handshake" on failure, else "connected"
  std::unique_ptr<TlsSocket> tls;
};

// The TCP connect every connecting end begins with; false, with the
// ending said, when it fails.
inline bool ConnectSocket(std::uint16_t port, ExchangeLimits limits, Clock::time_point start,
                          platform::TcpSocket& socket, Connected& connected) {
  socket.SetWaitLimit(limits.wait);
  const platform::SocketResult step = socket.Connect("127.0.0.1", port, ExchangeLimits::From(limits.opening));
  if (!step.ok()) connected.ending = Ended("connect", step, TransferWireReader::Fault::None, start);
  return step.ok();
}

inline Connected ConnectTo(std::uint16_t port, const TlsContext& client, const std::string& lowConnectId = "",
                           ExchangeLimits limits = {}) {
  const auto start = Clock::now();
  const auto deadline = ExchangeLimits::From(limits.opening);
  Connected connected;
  platform::TcpSocket socket;
  if (!ConnectSocket(port, limits, start, socket, connected)) return connected;
  const platform::SocketResult step =
      lowConnectId.empty() ? SendDirectOpening(socket, deadline) : SendLowConnect(socket, lowConnectId, deadline);
  if (!step.ok()) {
    connected.ending = Ended("opening", step, TransferWireReader::Fault::None, start);
    return connected;
  }
  auto tls = std::make_unique<TlsSocket>(std::move(socket));
  const TlsResult shaken = tls->Handshake(client, deadline);
  connected.ending = Ended(shaken.ok() ? "connected" : "handshake", shaken, start);
  if (shaken.ok()) connected.tls = std::move(tls);
  return connected;
}

// A client of the relay: connect, TLS towards the relay (its CA and
// address), the prefix.
inline Connected ConnectToRelay(std::uint16_t port, const TlsContext& relay, transferwire::RelaySide side,
                                const std::string& ownId, const std::string& peerId, ExchangeLimits limits = {}) {
  const auto start = Clock::now();
  const auto deadline = ExchangeLimits::From(limits.opening);
  Connected connected;
  platform::TcpSocket socket;
  if (!ConnectSocket(port, limits, start, socket, connected)) return connected;
  auto tls = std::make_unique<TlsSocket>(std::move(socket));
  const TlsResult shaken = tls->Handshake(relay, deadline, "127.0.0.1");
  if (!shaken.ok()) {
    connected.ending = Ended("handshake", shaken, start);
    return connected;
  }
  const ExchangeResult prefix = SendRelayPrefix(*tls, side, ownId, peerId, deadline);
  connected.ending = Ended(prefix.ok() ? "connected" : "prefix", prefix, start);
  if (prefix.ok()) connected.tls = std::move(tls);
  return connected;
}

// A listener on loopback for one end of the connections, the
// installation's contexts, and the check that a test left no descriptor open.
struct LoopbackTest : ::testing::Test {
  void SetUp() override {
    descriptors = OpenDescriptorCount();
    ASSERT_TRUE(listener.Listen("127.0.0.1", 0).ok());
  }
  void TearDown() override {
    listener.Close();
    EXPECT_EQ(OpenDescriptorCount(), descriptors) << "a descriptor was left open";
  }
  int descriptors = 0;
  Installation installation;
  platform::TcpListener listener;
};

// The service's relay, as far as the clients see it: TLS with the
// service's certificate, two prefixes naming the same pair in opposite
// order, then the bytes of each passed to the other until one ends.
class TestRelay {
 public:
  TestRelay() : m_context(TlsContext::ForServer(m_folder.path()).context) {
    EXPECT_TRUE(m_listener.Listen("127.0.0.1", 0).ok());
    m_port = m_listener.Port();
    m_thread = std::thread([this] { Run(); });
  }
  ~TestRelay() {
    m_stop = true;
    m_listener.Stopper().Stop();
    m_thread.join();
  }
  std::uint16_t Port() const { return m_port; }
  // "side own>peer" of each prefix, in the order they came.
  std::vector<std::string> Prefixes() {
    MutexLock lock(m_mutex);
    return m_prefixes;
  }

 private:
  void Run() {
    std::unique_ptr<TlsSocket> ends[2];
    for (auto& end : ends) {
      platform::AcceptResult incoming = m_listener.Accept(In(10s));
      if (!incoming.result.ok()) return;
      end = std::make_unique<TlsSocket>(std::move(incoming.socket));
      if (!end->Handshake(*m_context, In(10s)).ok()) return;
      TransferWireReader reader;
      if (!ReadRelayPrefix(*end, reader, In(10s)).ok()) return;
      MutexLock lock(m_mutex);
      m_prefixes.push_back(std::to_string(static_cast<int>(reader.relaySide())) + " " + reader.ownId() + ">" +
                           reader.peerId());
    }
    // The exchange goes one way at a time, so one thread passes both ways,
    // looking at each end briefly in turn.
    char buffer[kChunk];
    while (!m_stop) {
      for (int from = 0; from < 2; ++from) {
        const TlsResult got =
            ends[from]->ReadSome(buffer, sizeof buffer, platform::Deadline::Fixed(Clock::now() + 2ms));
        if (got.status == TlsStatus::TimedOut) continue;
        if (!got.ok() || !ends[1 - from]->WriteAll(buffer, got.bytes, platform::Deadline::Fixed(In(10s))).ok()) {
          ends[1 - from]->Close(In(1s));
          return;
        }
      }
    }
  }

  // The relay presents the service's certificate.
  ProgramFolder m_folder{kCerts + "/server-cert.pem", kCerts + "/server-key.pem"};
  std::shared_ptr<const TlsContext> m_context;
  platform::TcpListener m_listener;
  std::uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  Mutex m_mutex;
  std::vector<std::string> m_prefixes GUARDED_BY(m_mutex);
  std::thread m_thread;
};

}  // namespace transfertest
