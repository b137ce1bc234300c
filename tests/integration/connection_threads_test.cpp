// What runs where: the connection's one I/O thread goes on reading, answering
// and timing out while every handler thread is busy, stops reading only while
// the messages waiting for a handler thread fill their queue, and the
// connection outlives its run whoever drops it meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "base/Logger.h"
#include "protocol/BlockFramer.h"
#include "protocol/BlockProtocol.h"
#include "protocol/WireCodec.h"
#include "tests/protocol/FakeController.h"
#include "tests/protocol/GateHandler.h"
#include "tests/protocol/TestClient.h"
#include "tests/protocol/WireBlock.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCerts.h"
#include "tests/support/TlsTestServer.h"

namespace {

std::string Threaded(int count) {
  std::string blocks;
  for (int i = 0; i < count; ++i) {
    Message message("search_result");
    message.SetLong("n", i);
    blocks += BlockOf(message);
  }
  return blocks;
}

// A server that sends the greeting after the handshake, answers every
// "ping" with a "pong" and never answers the login.
TlsTestServer::Options PongServer(std::string greeting) {
  auto framer = std::make_shared<BlockFramer>();
  TlsTestServer::Options options = TlsTestServer::WithCertificateIn(kCerts, std::move(greeting));
  options.answer = [framer](const std::string& bytes) {
    framer->Append(bytes.data(), bytes.size());
    std::string reply, block;
    while (framer->Next(block) == BlockFramer::Result::kBlock) {
      if (deserialize_message(block)->GetMessage().GetName() == "ping") reply += BlockOf(Message("pong"));
    }
    return reply;
  };
  return options;
}

BlockProtocolSettings Settings(std::size_t threads, std::size_t waiting, std::chrono::milliseconds loginTimeout) {
  BlockProtocolSettings settings;
  settings.maxHandlerThreads = threads;
  settings.maxWaitingHandlerMessages = waiting;
  settings.loginTimeout = loginTimeout;
  return settings;
}

TEST(ConnectionThreads, BusyHandlerThreadsDoNotHoldUpTheConnection) {
  // Every handler thread blocks and one more message waits for a thread.
  const int kThreads = 4;
  struct Case {
    const char* what;
    std::chrono::milliseconds loginTimeout;
    bool ping;
    const char* expected;
  } cases[] = {
      {"a ping is answered", std::chrono::minutes(10), true, "Received:pong"},
      // Its Close stops the handler threads, which end the run.
      {"the login timer fires", std::chrono::milliseconds(200), false, "OnConnectFail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TlsTestServer server(PongServer(Threaded(kThreads + 1)));
    auto gate = std::make_shared<GateHandler>();
    TestClient<> client(kCerts, [gate] {
      return MessageHandlerList{gate, std::make_shared<RecordingHandler>("pong")};
    });
    client.Start(server.Port(), Settings(kThreads, 16, c.loginTimeout));
    if (c.ping) {
      EXPECT_TRUE(gate->WaitEntered(kThreads));
      EXPECT_TRUE(client.Send(Message("ping")));
    }
    EXPECT_TRUE(client.fake.WaitForCall(c.expected));
    // The gate was never opened: the handlers were still blocked.
    EXPECT_LE(gate->Entered(), kThreads);
  }
}

TEST(ConnectionThreads, ReadingPausesWhileWaitingMessagesFillTheQueue) {
  LogCapture log;
  // One thread, one waiting message: the third one is not read until the
  // first is done; nothing is refused.
  TlsTestServer server(PongServer(Threaded(3) + BlockOf(Message("pong"))));
  auto gate = std::make_shared<GateHandler>();
  TestClient<> client(kCerts, [gate] {
    return MessageHandlerList{gate, std::make_shared<RecordingHandler>("pong")};
  });
  client.Start(server.Port(), Settings(1, 1, std::chrono::minutes(10)));
  ASSERT_TRUE(log.WaitFor("Reading paused", kFailSafe));
  EXPECT_TRUE(gate->WaitEntered(1));
  EXPECT_EQ(gate->Entered(), 1);  // one thread, held at the gate
  EXPECT_FALSE(client.fake.HasCall("Received:pong"));

  gate->Open();
  EXPECT_TRUE(client.fake.WaitForCall("Received:pong"));
  EXPECT_TRUE(gate->WaitEntered(3));
  std::vector<std::int32_t> order;
  for (const auto& message : client.fake.Received()) {
    if (message->GetName() == "search_result") order.push_back(message->GetLong("n").GetValue());
  }
  EXPECT_EQ(order, (std::vector<std::int32_t>{0, 1, 2}));
  // Each pause (the third message may fill the queue again) was resumed.
  EXPECT_EQ(log.Count("Reading resumed"), log.Count("Reading paused"));
  EXPECT_EQ(log.Count("refused"), 0);
  EXPECT_EQ(log.Count("NOT HANDLED"), 0);
}

TEST(ConnectionThreads, APauseAfterSignInDoesNotEndTheConnection) {
  LogCapture log;
  // Signed in, the connection has no timer armed: while reading is paused it
  // waits for nothing but the handler thread's room, and must still be there
  // to read the rest when the room comes.
  TlsTestServer server(PongServer(BlockOf(Message("auth_ok")) + Threaded(3) + BlockOf(Message("pong"))));
  auto gate = std::make_shared<GateHandler>();
  auto signedIn = std::make_shared<RecordingHandler>("auth_ok", [](FakeController& owner, const Message&) {
    owner.Connection()->CancelTimer();
    return true;
  });
  TestClient<> client(kCerts, [gate, signedIn] {
    return MessageHandlerList{signedIn, gate, std::make_shared<RecordingHandler>("pong")};
  });
  client.Start(server.Port(), Settings(1, 1, std::chrono::minutes(10)));
  ASSERT_TRUE(log.WaitFor("Reading paused", kFailSafe));
  EXPECT_TRUE(gate->WaitEntered(1));

  gate->Open();
  EXPECT_TRUE(client.fake.WaitForCall("Received:pong"));
  EXPECT_TRUE(gate->WaitEntered(3));
  EXPECT_FALSE(client.fake.HasCall("OnConnectionClosed"));
  EXPECT_EQ(log.Count("io_service finished"), 0);
}

TEST(ConnectionThreads, TheOwnerMayDropTheConnectionWhileItRuns) {
  LogCapture log;
  TlsTestServer server(PongServer(BlockOf(Message("terminate"))));
  TempDir folder;
  std::filesystem::copy_file(kCerts + "/ca-cert.pem", folder.File("ca-cert.pem"));
  // Says in the log when it hears the outcome, so that the log shows the
  // order of the run's end and the object's.
  class Owner : public FakeController {
   public:
    void OnConnectionClosed() override {
      Log("owner: connection closed");
      FakeController::OnConnectionClosed();
    }
  } fake;
  fake.programDir = folder.path();
  // On the I/O thread, from inside the run: the owner closes the connection
  // and lets go of the only pointer to it.
  auto terminate = std::make_shared<RecordingHandler>("terminate", [](FakeController& owner, const Message&) {
    std::shared_ptr<Halcor::BlockProtocol> connection = owner.Connection();
    owner.Attach(nullptr);
    connection->Close();
    return true;
  });
  Halcor::BlockProtocol* run = nullptr;
  {
    auto connection =
        std::make_shared<Halcor::BlockProtocol>(&fake, [terminate] { return MessageHandlerList{terminate}; });
    fake.Attach(connection);
    run = connection.get();
  }
  std::thread thread([run, port = server.Port()] { run->Run("127.0.0.1", port); });
  EXPECT_TRUE(fake.WaitForCall("OnConnectionClosed"));
  thread.join();

  // Discarded once its run is over, not inside it.
  std::vector<std::string> lines = log.Lines();
  auto at = [&](const char* line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
  EXPECT_LT(at("owner: connection closed"), at("Discarding BP"));
  EXPECT_LT(at("Discarding BP"), static_cast<std::ptrdiff_t>(lines.size()));
}

}  // namespace
