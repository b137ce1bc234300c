// Who gives way at the limit, looked at with connections whose bytes stay
// in their sockets: their I/O service does not run, so nothing is read
// from them, as when the server's threads have not come to them yet.
#include "webui/ConnectionLimit.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <memory>
#include <vector>

#include "tests/support/HttpTestClient.h"
#include "webui/Connection.h"

namespace {

namespace asio = boost::asio;

class ConnectionLimitTest : public ::testing::Test {
 protected:
  ~ConnectionLimitTest() override {
    // Lets the connections close and their handlers go before the service does.
    for (const auto& connection : m_connections) connection->CloseIfWaiting();
    m_io.restart();
    m_io.poll();
  }

  // A connection accepted now; the other end sends `bytes` first when there are any.
  std::shared_ptr<Connection> Accept(const std::string& bytes) {
    m_clients.push_back(std::make_unique<HttpTestClient>(m_acceptor.local_endpoint().port()));
    auto connection = std::make_shared<Connection>(m_io, nullptr, nullptr);
    m_acceptor.accept(connection->Socket());
    if (!bytes.empty()) {
      EXPECT_TRUE(m_clients.back()->Send(bytes));
      // On loopback the bytes are in the socket once the send returns.
      EXPECT_TRUE(connection->RequestOnItsWay());
    }
    m_connections.push_back(connection);
    return connection;
  }
  void Start(const std::shared_ptr<Connection>& connection) {
    connection->Start(static_cast<std::uint32_t>(m_connections.size() + 1));
  }

  asio::io_context m_io;
  asio::ip::tcp::acceptor m_acceptor{m_io, {asio::ip::make_address("127.0.0.1"), 0}};
  std::vector<std::unique_ptr<HttpTestClient>> m_clients;
  std::vector<std::shared_ptr<Connection>> m_connections;
};

// Fresh connections that have sent nothing keep their places against
// newcomers that have sent nothing either (a flood of connections), but
// give way, the oldest first, to one whose request is in its socket; a
// fresh one whose request is in its socket never gives way.
TEST_F(ConnectionLimitTest, ANewcomerWithItsRequestTakesThePlaceOfAFreshOneThatSentNothing) {
  ConnectionLimit limit(3, std::chrono::hours(1), std::chrono::hours(1));
  const std::string request = GetRequest(80, "/910");
  const auto silentOld = Accept("");
  const auto sending = Accept(request.substr(0, 10));
  const auto silentNew = Accept("");
  for (const auto& connection : {silentOld, sending, silentNew}) {
    ASSERT_TRUE(limit.Admit(connection));
    Start(connection);
  }
  EXPECT_FALSE(limit.Admit(Accept(""))) << "a newcomer that sent nothing";
  EXPECT_EQ(limit.Count().open, 3u);

  const auto pageLoad = Accept(request);
  ASSERT_TRUE(limit.Admit(pageLoad));
  Start(pageLoad);
  EXPECT_FALSE(silentOld->IsOpen()) << "the oldest that sent nothing gave way";
  EXPECT_TRUE(sending->IsOpen());
  EXPECT_TRUE(silentNew->IsOpen());

  const auto secondLoad = Accept(request);
  ASSERT_TRUE(limit.Admit(secondLoad));
  Start(secondLoad);
  EXPECT_FALSE(silentNew->IsOpen());
  EXPECT_TRUE(sending->IsOpen());

  EXPECT_FALSE(limit.Admit(Accept(request))) << "every fresh one has its request on its way";
  EXPECT_TRUE(sending->IsOpen());
  EXPECT_TRUE(pageLoad->IsOpen());
  EXPECT_TRUE(secondLoad->IsOpen());
  EXPECT_EQ(limit.Count().open, 3u);
}

}  // namespace
