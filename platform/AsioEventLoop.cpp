/*
 * Runs tasks, timers and signal handlers on the one thread that calls Run. Other threads hand work
 * over by posting to the io_context, so timer state is changed only on the loop and the mutex
 * covers just the id map. Tasks run through RunGuarded, which keeps their exceptions from ending
 * the loop.
 */
#include "platform/AsioEventLoop.h"

#include <boost/asio/post.hpp>

namespace platform {

struct AsioEventLoop::Timer {
  explicit Timer(boost::asio::io_context& context) : timer(context) {}
  boost::asio::steady_timer timer;
  std::chrono::milliseconds period{0};
  Task task;
  bool cancelled = false;  // touched on the loop thread only
};

AsioEventLoop::AsioEventLoop(ExceptionReporter reporter)
    : m_reporter(std::move(reporter)), m_work(boost::asio::make_work_guard(m_context)) {}

// Tasks still queued are destroyed with the io_context, never run.
AsioEventLoop::~AsioEventLoop() { Stop(); }

void AsioEventLoop::Run() {
  m_loopThread = std::this_thread::get_id();
  while (!m_stopped.load()) {
    m_context.run();
    // run() returns after Stop or when nothing is left to do; only Stop ends the loop.
    if (!m_stopped.load()) m_context.restart();
  }
  m_loopThread = std::thread::id();
}

void AsioEventLoop::Stop() {
  // The flag is set before the context stops, so Run sees it when run() returns and does not
  // restart.
  m_stopped = true;
  m_work.reset();
  m_context.stop();
}

bool AsioEventLoop::Post(Task task) {
  if (m_stopped.load() || !task) return false;
  boost::asio::post(m_context, [this, task = std::move(task)] { RunGuarded(task); });
  return true;
}

void AsioEventLoop::RunGuarded(const Task& task) {
  try {
    task();
  } catch (...) {
    // Without a reporter the exception is dropped and the loop goes on.
    if (m_reporter) m_reporter(std::current_exception());
  }
}

EventLoop::TimerId AsioEventLoop::StartTimer(std::chrono::milliseconds delay, std::chrono::milliseconds period,
                                              Task task) {
  auto timer = std::make_shared<Timer>(m_context);
  timer->period = period;
  timer->task = std::move(task);
  TimerId id = 0;
  {
    MutexLock lock(m_timersMutex);
    id = m_nextTimer++;
    m_timers[id] = timer;
  }
  // Armed on the loop: asio timers are not thread-safe.
  boost::asio::post(m_context, [this, timer, delay] { Arm(timer, delay); });
  return id;
}

void AsioEventLoop::Arm(const std::shared_ptr<Timer>& timer, std::chrono::milliseconds delay) {
  // Arming is posted before the caller learns the id, so a later StopTimer is queued behind it.
  if (timer->cancelled) return;
  timer->timer.expires_after(delay);
  timer->timer.async_wait([this, timer](const boost::system::error_code& error) {
    // The flag catches a wait that had already expired when cancel() ran, since its handler then
    // arrives without an error.
    if (error || timer->cancelled) return;
    RunGuarded(timer->task);
    // The period counts from the end of the task: with a period of 1000 ms and a task of 200 ms,
    // starts are about 1200 ms apart.
    if (timer->period.count() > 0) Arm(timer, timer->period);
  });
}

void AsioEventLoop::StopTimer(TimerId id) {
  std::shared_ptr<Timer> timer;
  {
    MutexLock lock(m_timersMutex);
    auto found = m_timers.find(id);
    if (found == m_timers.end()) return;
    timer = found->second;
    m_timers.erase(found);
  }
  boost::asio::post(m_context, [timer] {
    timer->cancelled = true;
    timer->timer.cancel();
  });
}

// Outside Run the stored id is the default one, which matches no running thread.
bool AsioEventLoop::IsLoopThread() const { return m_loopThread.load() == std::this_thread::get_id(); }

bool AsioEventLoop::OnSignals(const std::vector<int>& signals, Task task) {
  boost::system::error_code error;
  m_signals = std::make_unique<boost::asio::signal_set>(m_context);
  for (int signal : signals) {
    m_signals->add(signal, error);
    if (error) return false;
  }
  WaitSignal(std::make_shared<Task>(std::move(task)));
  return true;
}

void AsioEventLoop::WaitSignal(const std::shared_ptr<Task>& task) {
  m_signals->async_wait([this, task](const boost::system::error_code& error, int) {
    if (error) return;
    RunGuarded(*task);
    // A wait delivers one signal only, so it is renewed after each.
    WaitSignal(task);
  });
}

}  // namespace platform
