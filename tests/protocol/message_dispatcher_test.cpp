// Choosing the handler, and the handler threads: started, bounded, queued
// for, stopped, and never waited for by Dispatch.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "base/Thread.h"
#include "base/ThreadRegistry.h"
#include "protocol/MessageDispatcher.h"
#include "tests/protocol/FakeController.h"
#include "tests/protocol/GateHandler.h"
#include "tests/support/FakeEnv.h"
#include "tests/support/LogCapture.h"

namespace {

std::shared_ptr<Message> Named(const std::string& name) { return std::make_shared<Message>(name); }

// Dispatch from a thread of its own, so that a Dispatch that waits fails the
// test instead of hanging it: nullopt when it did not return in time (the
// gate is then opened to let it go).
std::optional<bool> DispatchAtOnce(MessageDispatcher& dispatcher, const std::string& name, GateHandler& gate) {
  std::promise<bool> result;
  std::future<bool> returned = result.get_future();
  std::thread caller([&] { result.set_value(dispatcher.Dispatch(Named(name))); });
  bool inTime = returned.wait_for(kFailSafe) == std::future_status::ready;
  if (!inTime) gate.Open();
  caller.join();
  if (!inTime) return std::nullopt;
  return returned.get();
}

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

TEST(MessageDispatcher, BusyThreadsLeaveMessagesWaitingInABoundedQueue) {
  LogCapture log;
  FakeController owner;
  // Handle fails every time: a threaded handler's result is not Dispatch's,
  // and a throwing one does not lose its thread for the messages waiting.
  auto gate = std::make_shared<GateHandler>("search_result", GateHandler::Outcome::kThrow);
  MessageDispatcher dispatcher(&owner, 2, 1);
  dispatcher.SetHandlers({gate});
  std::mutex roomMutex;
  std::vector<std::size_t> waitingAtRoom;  // on handler threads, several at once
  dispatcher.SetRoomCallback([&] {
    std::lock_guard<std::mutex> lock(roomMutex);
    waitingAtRoom.push_back(dispatcher.WaitingMessages());
  });

  EXPECT_EQ(DispatchAtOnce(dispatcher, "search_result", *gate), true);
  EXPECT_EQ(DispatchAtOnce(dispatcher, "search_result", *gate), true);
  ASSERT_TRUE(gate->WaitEntered(2));  // both run at the same time
  EXPECT_FALSE(dispatcher.QueueFull());

  // Both threads busy: the third waits, and Dispatch does not.
  EXPECT_EQ(DispatchAtOnce(dispatcher, "search_result", *gate), true);
  EXPECT_EQ(dispatcher.WaitingMessages(), 1u);
  EXPECT_TRUE(dispatcher.QueueFull());
  // Beyond the bound: refused at once, with a log line.
  EXPECT_EQ(DispatchAtOnce(dispatcher, "search_result", *gate), false);
  EXPECT_EQ(log.Count("'search_result' refused"), 1);
  EXPECT_EQ(dispatcher.RunningHandlerThreads(), 2u);

  gate->Open();
  dispatcher.WaitHandlerThreads();
  EXPECT_EQ(gate->Entered(), 3);
  EXPECT_EQ(gate->MaxRunning(), 2);
  EXPECT_EQ(dispatcher.RunningHandlerThreads(), 0u);
  EXPECT_FALSE(dispatcher.QueueFull());
  // Room is announced when the waiting message is taken and when each
  // thread ends; the queue is empty every time.
  EXPECT_EQ(waitingAtRoom, (std::vector<std::size_t>{0, 0, 0}));
}

TEST(MessageDispatcher, StoppingDropsTheWaitingMessagesAndEndsTheThreads) {
  FakeController owner;
  auto gate = std::make_shared<GateHandler>();
  MessageDispatcher dispatcher(&owner, 1, 4);
  dispatcher.SetHandlers({gate});
  EXPECT_TRUE(dispatcher.Dispatch(Named("search_result")));
  ASSERT_TRUE(gate->WaitEntered(1));
  EXPECT_EQ(DispatchAtOnce(dispatcher, "search_result", *gate), true);
  EXPECT_EQ(DispatchAtOnce(dispatcher, "search_result", *gate), true);
  EXPECT_EQ(dispatcher.WaitingMessages(), 2u);

  dispatcher.StopHandlerThreads();  // the running handler sees its stop request
  dispatcher.WaitHandlerThreads();
  EXPECT_EQ(gate->Entered(), 1);
  EXPECT_EQ(dispatcher.WaitingMessages(), 0u);
  EXPECT_FALSE(dispatcher.Dispatch(Named("search_result")));
}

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

TEST(MessageDispatcher, AHandlerThreadThatEndsItsDispatcherDoesNotWaitForItself) {
  FakeController owner;
  auto gate = std::make_shared<GateHandler>();
  auto dispatcher = std::make_unique<MessageDispatcher>(&owner, 2);
  auto ender = std::make_shared<RecordingHandler>(
      "terminate",
      [&dispatcher](FakeController& fake, const Message&) {
        dispatcher.reset();
        fake.Record("ended");
        return true;
      },
      true);
  dispatcher->SetHandlers({gate, ender});
  EXPECT_TRUE(dispatcher->Dispatch(Named("search_result")));
  ASSERT_TRUE(gate->WaitEntered(1));
  EXPECT_TRUE(dispatcher->Dispatch(Named("terminate")));

  // The end stops the other handler thread and waits for it, not for itself.
  bool ended = owner.WaitForCall("ended");
  EXPECT_TRUE(ended) << "the handler thread waits for itself";
  EXPECT_EQ(gate->Running(), 0);
  if (ended) WaitThreads(ThreadRegistry::Instance().FindThreadsByName(MessageDispatcher::kHandlerThreadName));
}

}  // namespace
