/*
 * Runs the event loop on the test's own thread and checks the order of tasks, the reporting of
 * exceptions and the life of timers. Run blocks until a task or timer calls Stop, so the lists and
 * counters are compared only after it returns.
 */
#include "platform/AsioEventLoop.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

namespace {

TEST(AsioEventLoop, RunsTasksInOrderOnItsThreadAndSurvivesExceptions) {
  std::vector<std::string> reported;
  platform::AsioEventLoop loop([&](std::exception_ptr exception) {
    try {
      std::rethrow_exception(exception);
    } catch (const std::exception& e) {
      reported.push_back(e.what());
    }
  });
  std::vector<int> order;
  std::thread::id ranOn;
  bool onLoop = false;
  ASSERT_TRUE(loop.Post([&] { order.push_back(1); }));
  // The exception must reach the handler given to the constructor and leave Run going, or the
  // third task would never add its 2.
  ASSERT_TRUE(loop.Post([&] { throw std::runtime_error("task failed"); }));
  ASSERT_TRUE(loop.Post([&] {
    order.push_back(2);
    ranOn = std::this_thread::get_id();
    onLoop = loop.IsLoopThread();
  }));
  // Posted from another thread while the loop runs, it stops the loop after the others.
  std::thread poster([&] { loop.Post([&] { loop.Stop(); }); });
  loop.Run();
  poster.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(reported, std::vector<std::string>{"task failed"});
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_TRUE(onLoop);
  EXPECT_FALSE(loop.IsLoopThread()) << "only while Run runs";
  EXPECT_FALSE(loop.Post([] {})) << "a stopped loop takes nothing";
}

TEST(AsioEventLoop, TimersRepeatUntilStopped) {
  platform::AsioEventLoop loop({});
  int oneShot = 0;
  int repeated = 0;
  loop.StartTimer(std::chrono::milliseconds(1), std::chrono::milliseconds(0), [&] { ++oneShot; });
  // Declared ahead of the timer and captured by reference, because the callback needs the id that
  // StartTimer returns only once the callback has been handed over.
  platform::EventLoop::TimerId id = 0;
  id = loop.StartTimer(std::chrono::milliseconds(1), std::chrono::milliseconds(1), [&] {
    if (++repeated == 3) {
      loop.StopTimer(id);
      // The wait of 20 ms leaves room for many more 1 ms ticks, so a timer that outlived StopTimer
      // would push the count past 3.
      loop.StartTimer(std::chrono::milliseconds(20), std::chrono::milliseconds(0), [&] { loop.Stop(); });
    }
  });
  loop.Run();
  EXPECT_EQ(oneShot, 1);
  EXPECT_EQ(repeated, 3) << "a stopped timer fires no more";
}

}  // namespace
