// Choosing the handler, and the handler threads: started, bounded and stopped.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "base/Thread.h"
#include "protocol/MessageDispatcher.h"
#include "tests/protocol/FakeController.h"
#include "tests/support/FakeEnv.h"

namespace {

// Blocks in Handle until released; counts how many run at once.
class GateHandler : public MessageHandler {
 public:
  explicit GateHandler(bool result = true) : m_bResult(result) {}
  bool Handle(ClientController*, const std::shared_ptr<Message>&) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_nEntered;
    ++m_nRunning;
    m_nMaxRunning = std::max(m_nMaxRunning, m_nRunning);
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_bOpen || CheckStopOrPause() == 1; });
    --m_nRunning;
    return m_bResult;
  }
  bool RunsInOwnThread() const override { return true; }
  const char* MessageName() const override { return "search_result"; }

  void Open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bOpen = true;
    m_changed.notify_all();
  }
  void WaitEntered(int count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_nEntered >= count; });
  }
  int Entered() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nEntered;
  }
  int MaxRunning() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nMaxRunning;
  }
  // Lets a waiting handler look at its stop flag again.
  void Nudge() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_changed.notify_all();
  }

 private:
  bool m_bResult;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_bOpen = false;
  int m_nEntered = 0;
  int m_nRunning = 0;
  int m_nMaxRunning = 0;
};

std::shared_ptr<Message> Named(const std::string& name) { return std::make_shared<Message>(name); }

TEST(MessageDispatcher, FirstExactMatchTakesTheMessage) {
  FakeController owner;
  MessageDispatcher dispatcher(&owner);
  auto fails = std::make_shared<RecordingHandler>("im", [](FakeController& fake, const Message&) {
    fake.Record("first");
    return false;
  });
  auto second = std::make_shared<RecordingHandler>("im", [](FakeController& fake, const Message&) {
    fake.Record("second");
    return true;
  });
  auto pong = std::make_shared<RecordingHandler>("pong");
  dispatcher.SetHandlers({pong, fails, second});

  EXPECT_FALSE(dispatcher.Dispatch(Named("im")));  // the first match's result, even when false
  EXPECT_TRUE(owner.HasCall("first"));
  EXPECT_FALSE(owner.HasCall("second"));
  EXPECT_TRUE(dispatcher.Dispatch(Named("pong")));
  for (const char* name : {"Pong", "pon", "pong ", "contact_remove_response", ""}) {
    EXPECT_FALSE(dispatcher.Dispatch(Named(name))) << name;
  }
}

TEST(MessageDispatcher, ThreadedHandlersRunAlongsideAndAreBounded) {
  FakeController owner;
  auto gate = std::make_shared<GateHandler>(false);
  {
    MessageDispatcher dispatcher(&owner, 2);
    dispatcher.SetHandlers({gate});
    // True at once, even though Handle will report failure.
    EXPECT_TRUE(dispatcher.Dispatch(Named("search_result")));
    EXPECT_TRUE(dispatcher.Dispatch(Named("search_result")));
    gate->WaitEntered(2);  // both run at the same time
    EXPECT_EQ(dispatcher.RunningHandlerThreads(), 2u);

    // A third waits for a free thread; releasing the first two lets it through.
    std::thread third([&] { EXPECT_TRUE(dispatcher.Dispatch(Named("search_result"))); });
    EXPECT_EQ(gate->Entered(), 2);
    gate->Open();
    third.join();
    dispatcher.WaitHandlerThreads();
    EXPECT_EQ(gate->Entered(), 3);
    EXPECT_EQ(gate->MaxRunning(), 2);
    EXPECT_EQ(dispatcher.RunningHandlerThreads(), 0u);
  }
}

TEST(MessageDispatcher, StoppingReleasesAWaitingDispatchAndEndsTheThreads) {
  FakeController owner;
  auto gate = std::make_shared<GateHandler>();
  MessageDispatcher dispatcher(&owner, 1);
  dispatcher.SetHandlers({gate});
  EXPECT_TRUE(dispatcher.Dispatch(Named("search_result")));
  gate->WaitEntered(1);
  std::thread blocked([&] { EXPECT_FALSE(dispatcher.Dispatch(Named("search_result"))); });
  dispatcher.StopHandlerThreads();
  blocked.join();
  gate->Nudge();  // the running handler sees its stop request
  dispatcher.WaitHandlerThreads();
  EXPECT_EQ(gate->Entered(), 1);
  EXPECT_FALSE(dispatcher.Dispatch(Named("search_result")));
}

}  // namespace

namespace {

TEST(MessageDispatcher, AThreadThatCannotBeCreatedGivesItsSlotBack) {
  FakeController owner;
  auto gate = std::make_shared<GateHandler>();
  MessageDispatcher dispatcher(&owner, 1);
  dispatcher.SetHandlers({gate});
  FakeEnv env;
  ScopedEnvInstaller installed(env);
  env.FailThreadStarts("no threads left");
  EXPECT_FALSE(dispatcher.Dispatch(Named("search_result")));
  env.AllowThreadStarts();
  EXPECT_EQ(dispatcher.RunningHandlerThreads(), 0u);
  // The slot is free again: the next message gets a thread at once.
  gate->Open();
  EXPECT_TRUE(dispatcher.Dispatch(Named("search_result")));
  dispatcher.WaitHandlerThreads();
  EXPECT_EQ(gate->Entered(), 1);
}

}  // namespace
