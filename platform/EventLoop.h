#pragma once
// The GUI thread's stand-in: one thread that runs posted tasks and timers in
// order. A task that throws is logged and the loop goes on.
#include <chrono>
#include <cstdint>
#include <functional>

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace platform {

class EventLoop {
 public:
  using Task = std::function<void()>;
  using TimerId = std::uint64_t;

  virtual ~EventLoop() = default;
  // Runs tasks on the calling thread until Stop.
  virtual void Run() = 0;
  // Safe from any thread; Run returns once the task that is running ends.
  virtual void Stop() = 0;
  // Safe from any thread; false once the loop has stopped.
  virtual bool Post(Task task) = 0;
  // Runs task after delay, then every period when period is non-zero.
  virtual TimerId StartTimer(std::chrono::milliseconds delay, std::chrono::milliseconds period, Task task) = 0;
  virtual void StopTimer(TimerId id) = 0;
  virtual bool IsLoopThread() const = 0;
  // The asio context the loop runs, for sockets whose handlers belong on the
  // loop thread; null for a loop that is no asio context (a test's).
  virtual boost::asio::io_context* AsioContext() { return nullptr; }
};

}  // namespace platform
