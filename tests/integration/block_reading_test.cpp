// How the connection reads what a server sends: blocks that share a segment,
// the size limit, and blocks that cannot be decoded or handled.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <thread>

#include "protocol/BlockProtocol.h"
#include "protocol/WireCodec.h"
#include "tests/protocol/FakeController.h"
#include "tests/support/TempDir.h"

namespace {

const std::string kCerts = QUORVEL_TEST_CERTS_DIR;

// Serves one TLS connection with the service's certificate: sends the given
// bytes in one write after the handshake, then reads until the client closes.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::string bytes)
      : m_context(boost::asio::ssl::context::tls_server),
        m_acceptor(m_io, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    m_context.use_certificate_chain_file(kCerts + "/server-cert.pem");
    m_context.use_private_key_file(kCerts + "/server-key.pem", boost::asio::ssl::context::pem);
    m_thread = std::thread([this, bytes = std::move(bytes)] {
      boost::system::error_code ec;
      boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream(m_io, m_context);
      m_acceptor.accept(stream.lowest_layer(), ec);
      if (!ec) stream.handshake(boost::asio::ssl::stream_base::server, ec);
      if (!ec) boost::asio::write(stream, boost::asio::buffer(bytes), ec);
      char sink[4096];
      while (!ec) stream.read_some(boost::asio::buffer(sink), ec);
    });
  }
  ~ScriptedServer() { m_thread.join(); }
  int Port() const { return m_acceptor.local_endpoint().port(); }

 private:
  boost::asio::io_context m_io;
  boost::asio::ssl::context m_context;
  boost::asio::ip::tcp::acceptor m_acceptor;
  std::thread m_thread;
};

std::string BlockOf(const Message& message) { return WireMap(message).Serialize(); }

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
    ScriptedServer server(c.bytes);
    TempDir folder;
    std::filesystem::copy_file(kCerts + "/ca-cert.pem", folder.File("ca-cert.pem"));
    FakeController fake;
    fake.programDir = folder.path();
    MessageHandlerList handlers = {std::make_shared<RecordingHandler>("pong"), std::make_shared<RecordingHandler>("im"),
                                   std::make_shared<RecordingHandler>("big")};
    BlockProtocolSettings settings;
    settings.connectTimeout = std::chrono::minutes(5);
    auto connection = std::make_shared<Halcor::BlockProtocol>(&fake, [handlers] { return handlers; }, settings);
    fake.Attach(connection);
    std::thread run([&] { connection->Run("127.0.0.1", server.Port()); });

    if (c.closedByClient) {
      EXPECT_TRUE(fake.WaitForCall("OnConnectionClosed"));
    } else {
      ASSERT_TRUE(fake.WaitForCall("Received:" + c.handled.back()));
      EXPECT_FALSE(fake.HasCall("OnConnectionClosed"));
      connection->Close();
    }
    run.join();
    std::vector<std::string> received;
    for (const auto& message : fake.Received()) received.push_back(message->GetName());
    EXPECT_EQ(received, c.handled);
    EXPECT_FALSE(fake.HasCall("OnConnectFail"));
    EXPECT_TRUE(fake.HasCall("OnConnectionClosed"));
  }
}

}  // namespace
