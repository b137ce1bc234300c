// How the connection reads what a server sends: blocks that share a segment,
// the size limit, and blocks that cannot be decoded or handled.
#include <gtest/gtest.h>

#include "protocol/BlockProtocol.h"
#include "protocol/WireCodec.h"
#include "tests/protocol/FakeController.h"
#include "tests/protocol/TestClient.h"
#include "tests/protocol/WireBlock.h"
#include "tests/support/TestCerts.h"
#include "tests/support/TlsTestServer.h"

namespace {

Message Big(std::size_t payloadBytes) {
  Message message("big");
  message.SetString("d", std::string(payloadBytes - 18, 'x'));  // 18 bytes of name, count and field head
  return message;
}

struct Case {
  const char* what;
  std::string bytes;
  std::vector<std::string> handled;  // in order
  bool closedByClient;
};

TEST(BlockReading, TheConnectionReadsBlocksAndClosesOnBadOnes) {
  ASSERT_EQ(BlockOf(Big(0x80000)).size(), 0x80004u);
  unsigned char tooBig[4];
  encode_length(0x80001, nullptr, tooBig);
  std::string typeNine = encode_bytes("m", 1) + WireLong(1).Serialize() + encode_bytes("f", 1) + '\x09' +
                         WireLong(1).Serialize();

  const Case cases[] = {
      {"two blocks in one segment", BlockOf(Message("pong")) + BlockOf(Message("im")), {"pong", "im"}, false},
      {"a block of exactly the limit", BlockOf(Big(0x80000)) + BlockOf(Message("pong")), {"big", "pong"}, false},
      {"an unhandled message", BlockOf(Message("contact_remove_response")) + BlockOf(Message("pong")), {"pong"}, false},
      {"a header above the limit", BlockOf(Message("pong")) + std::string(reinterpret_cast<char*>(tooBig), 4) + "xx",
       {"pong"}, true},
      {"an undecodable block", encode_bytes(typeNine.data(), typeNine.size()) + BlockOf(Message("pong")), {}, true},
      {"a block that is only a header", std::string(4, '\0') + BlockOf(Message("pong")), {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Sends the bytes in one write after the handshake, then reads until the client closes.
    TlsTestServer server(TlsTestServer::WithCertificateIn(kCerts, c.bytes));
    MessageHandlerList handlers = {std::make_shared<RecordingHandler>("pong"), std::make_shared<RecordingHandler>("im"),
                                   std::make_shared<RecordingHandler>("big")};
    TestClient<> client(kCerts, [handlers] { return handlers; });
    BlockProtocolSettings settings;
    settings.loginTimeout = std::chrono::minutes(10);  // the server never answers the login
    client.Start(server.Port(), settings);

    if (c.closedByClient) {
      EXPECT_TRUE(client.fake.WaitForCall("OnConnectionClosed"));
    } else {
      EXPECT_TRUE(client.fake.WaitForCall("Received:" + c.handled.back()));
      EXPECT_FALSE(client.fake.HasCall("OnConnectionClosed"));
    }
    client.Stop();
    std::vector<std::string> received;
    for (const auto& message : client.fake.Received()) received.push_back(message->GetName());
    EXPECT_EQ(received, c.handled);
    EXPECT_FALSE(client.fake.HasCall("OnConnectFail"));
    EXPECT_TRUE(client.fake.HasCall("OnConnectionClosed"));
  }
}

}  // namespace
