#pragma once
// The service's test of a client's direct port: connect to the address the
// client's service connection comes from and the direct port it named, send
// the byte 0, expect the byte 3 back, all within a time limit. Runs on the
// service's I/O context without blocking it; the probe keeps itself alive
// (shared_from_this) until it has answered, exactly once.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace localservice {

class ReachabilityProbe : public std::enable_shared_from_this<ReachabilityProbe> {
 public:
  // open: the port answered 3; why: what happened, for the log line.
  using Done = std::function<void(bool open, const std::string& why)>;

  // Starts a probe of ip:port; done runs on the executor's thread. A port
  // outside 1..65535 or an address that is none is answered closed at once
  // (and there is no probe to hold).
  static std::shared_ptr<ReachabilityProbe> Start(const boost::asio::any_io_executor& executor, const std::string& ip,
                                                  int port, std::chrono::milliseconds limit, Done done);

  ReachabilityProbe(const boost::asio::any_io_executor& executor, Done done);
  // Ends a probe that has not answered yet: done runs now, closed. On the executor's thread.
  void Cancel(const std::string& why) { Finish(false, why); }

 private:
  void Run(const boost::asio::ip::tcp::endpoint& endpoint, std::chrono::milliseconds limit);
  void OnConnected(const boost::system::error_code& ec);
  void OnAnswer(const boost::system::error_code& ec);
  void Finish(bool open, const std::string& why);

  boost::asio::ip::tcp::socket m_socket;
  boost::asio::steady_timer m_deadline;
  Done m_done;
  unsigned char m_byte = 0;
  bool m_finished = false;
};

}  // namespace localservice
