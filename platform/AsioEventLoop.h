#pragma once
// The GUI thread's loop: a single-threaded asio io_context. Posted tasks and
// timers run in order on the thread that calls Run; a task that throws is
// handed to the exception reporter and the loop goes on.
#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "platform/Mutex.h"
#include "platform/EventLoop.h"

namespace platform {

class AsioEventLoop final : public EventLoop {
 public:
  // Receives the exception that escaped a task, on the loop thread.
  using ExceptionReporter = std::function<void(std::exception_ptr)>;

  explicit AsioEventLoop(ExceptionReporter reporter);
  ~AsioEventLoop() override;
  AsioEventLoop(const AsioEventLoop&) = delete;
  AsioEventLoop& operator=(const AsioEventLoop&) = delete;

  void Run() override;
  void Stop() override;
  bool Post(Task task) override;
  TimerId StartTimer(std::chrono::milliseconds delay, std::chrono::milliseconds period, Task task) override;
  void StopTimer(TimerId id) override;
  bool IsLoopThread() const override;
  boost::asio::io_context* AsioContext() override { return &m_context; }

  // Runs task on the loop when one of the signals arrives (SIGINT, SIGTERM:
  // Ctrl-C and a polite kill), for as long as the loop lives.
  bool OnSignals(const std::vector<int>& signals, Task task);

 private:
  struct Timer;
  void RunGuarded(const Task& task);
  void Arm(const std::shared_ptr<Timer>& timer, std::chrono::milliseconds delay);
  void WaitSignal(const std::shared_ptr<Task>& task);

  ExceptionReporter m_reporter;
  boost::asio::io_context m_context{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
  std::atomic<bool> m_stopped{false};
  std::atomic<std::thread::id> m_loopThread{};
  Mutex m_timersMutex;
  std::map<TimerId, std::shared_ptr<Timer>> m_timers GUARDED_BY(m_timersMutex);
  TimerId m_nextTimer GUARDED_BY(m_timersMutex) = 1;
  std::unique_ptr<boost::asio::signal_set> m_signals;
};

}  // namespace platform
