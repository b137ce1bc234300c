#pragma once
// A client of the local service that sends exactly the messages a test gives
// it and reads only when asked: a hostile or a stalled client as the service
// sees it. Everything runs on the caller's thread; every wait has a fail-safe
// limit that is never a timing check.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/BlockFramer.h"
#include "protocol/Message.h"
#include "protocol/WireCodec.h"
#include "protocol/WireMap.h"

class RawServiceClient {
 public:
  using Done = std::function<void(const boost::system::error_code&)>;

  // Opens the socket (its file descriptor exists from here on) without
  // connecting; from a loopback address of its own (127.x.y.z) when one is
  // given, so that the service sees the client on "another machine".
  explicit RawServiceClient(const std::string& from = "")
      : m_tls(boost::asio::ssl::context::tls_client), m_stream(m_io, m_tls) {
    m_tls.set_verify_mode(boost::asio::ssl::verify_none);  // the service's certificate is not what is tried here
    m_stream.lowest_layer().open(boost::asio::ip::tcp::v4());
    if (!from.empty()) {
      boost::system::error_code ignored;  // a failed bind shows as the address the service sees
      m_stream.lowest_layer().bind({boost::asio::ip::make_address(from), 0}, ignored);
    }
  }

  bool ConnectTcp(int port) {
    boost::asio::ip::tcp::endpoint service(boost::asio::ip::make_address("127.0.0.1"),
                                           static_cast<unsigned short>(port));
    return !Await([&](Done done) { m_stream.lowest_layer().async_connect(service, done); });
  }
  bool Handshake() {
    return !Await([&](Done done) { m_stream.async_handshake(boost::asio::ssl::stream_base::client, done); });
  }
  bool Connect(int port) { return ConnectTcp(port) && Handshake(); }

  // The limit of every later wait: for a test whose client waits out a
  // long silence that only ends when the service has worked through a
  // flood, which on a busy machine can take longer than the usual limit.
  void SetFailSafe(std::chrono::seconds limit) { m_failSafe = limit; }

  bool Send(const Message& message) {
    std::string bytes = WireMap(message).Serialize();
    return !Await([&](Done done) {
      boost::asio::async_write(m_stream, boost::asio::buffer(bytes),
                               [done](const boost::system::error_code& ec, std::size_t) { done(ec); });
    });
  }

  // The messages read up to and including the first one named `name`;
  // empty when the connection ended (or the fail-safe ran out) before it.
  std::vector<Message> ReadUntil(const std::string& name) {
    std::vector<Message> read;
    while (auto message = Read()) {
      read.push_back(*message);
      if (message->GetName() == name) return read;
    }
    return {};
  }
  // The next message; null when the connection has ended.
  std::unique_ptr<Message> Read() {
    std::string block;
    for (;;) {
      auto result = m_framer.Next(block);
      if (result == BlockFramer::Result::kBlock) {
        return std::make_unique<Message>(deserialize_message(block)->GetMessage());
      }
      if (result == BlockFramer::Result::kTooBig) return nullptr;
      std::size_t got = 0;
      auto ec = Await([&](Done done) {
        m_stream.async_read_some(boost::asio::buffer(m_chunk), [&got, done](const boost::system::error_code& e,
                                                                            std::size_t n) {
          got = n;
          done(e);
        });
      });
      if (ec) return nullptr;
      m_framer.Append(m_chunk, got);
    }
  }

  // "signon" with the password hash, or "c_login" with a session id; the
  // session id that "auth_ok" grants, empty when the sign-in was refused.
  std::string SignOn(const std::string& user, const std::string& hash) {
    return SignIn(LoginMessage("signon", user, "password", hash));
  }
  std::string CLogin(const std::string& user, const std::string& session) {
    return SignIn(LoginMessage("c_login", user, "token", session));
  }
  static Message LoginMessage(const char* name, const std::string& user, const char* secretField,
                              const std::string& secret) {
    Message login(name);
    login.SetString("username", user);
    login.SetString(secretField, secret);
    return login;
  }

  // Ping, and the messages that came before the pong: the service answers a
  // connection in order, so these are all it had queued for this client.
  // Nothing when the connection has ended.
  std::optional<std::vector<Message>> Drain() {
    if (!Send(Message("ping"))) return std::nullopt;
    auto read = ReadUntil("pong");
    if (read.empty()) return std::nullopt;
    read.pop_back();
    return read;
  }

 private:
  std::string SignIn(const Message& login) {
    if (!Send(login)) return "";
    while (auto answer = Read()) {
      if (answer->GetName() == "auth_failed") return "";
      if (answer->GetName() == "auth_ok") return answer->GetString("session_id").GetString();
    }
    return "";
  }

  // Runs one operation to its end; timed_out when the fail-safe ran out.
  boost::system::error_code Await(const std::function<void(Done)>& start) {
    bool finished = false;
    boost::system::error_code result;
    start([&](const boost::system::error_code& ec) {
      finished = true;
      result = ec;
    });
    m_io.restart();
    m_io.run_for(m_failSafe);
    if (finished) return result;
    boost::system::error_code ignored;
    m_stream.lowest_layer().close(ignored);
    m_io.restart();
    m_io.run();
    return boost::asio::error::timed_out;
  }

  std::chrono::seconds m_failSafe{30};
  boost::asio::io_context m_io;
  boost::asio::ssl::context m_tls;
  boost::asio::ssl::stream<boost::asio::ip::tcp::socket> m_stream;
  BlockFramer m_framer;
  char m_chunk[16384];
};
