/*
 * Calls the notification methods of a FolderChangeHandler directly, with no real watch behind
 * them, and reads the outcome from a FakeSharesController. The type given to the handler picks the
 * queue: events of shared folders are expected in Tasks, those of the download folder in
 * ToMeTasks, and with any other type in neither. A failed read is answered with a new watch, and
 * the start and end of a watch leave only a log line.
 */
#include "shares/FolderChangeHandler.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/shares/FakeSharesController.h"
#include "tests/support/LogCapture.h"

namespace {

using Task = FakeSharesController::Task;

// Each notification becomes the same events for both folders; only the
// queue they go to differs.
TEST(FolderChangeHandlerTest, NotificationsBecomeChangeEventsOfTheirFolder) {
  struct Case {
    const char* name;
    std::function<void(FolderChangeHandler&)> notify;
    std::vector<std::pair<std::string, int>> events;
  };
  // A rename is expected as two events, the old path removed and then the new one added; the lists
  // are compared in order, so swapping them fails. Start and stop must queue nothing.
  const Case cases[] = {
      {"added", [](auto& h) { h.FileAdded("/s/a"); }, {{"/s/a", ChangeEvent::kFileAdded}}},
      {"removed", [](auto& h) { h.FileRemoved("/s/a"); }, {{"/s/a", ChangeEvent::kFileRemoved}}},
      {"modified", [](auto& h) { h.FileModified("/s/a"); }, {{"/s/a", ChangeEvent::kFileModified}}},
      {"renamed",
       [](auto& h) { h.FileRenamed("/s/old", "/s/d/new"); },
       {{"/s/old", ChangeEvent::kFileRemoved}, {"/s/d/new", ChangeEvent::kFileAdded}}},
      {"rescanned", [](auto& h) { h.FolderRescanned("/s/d"); }, {{"/s/d", ChangeEvent::kFolderModified}}},
      {"started", [](auto& h) { h.WatchStarted(0, "/s"); }, {}},
      {"stopped", [](auto& h) { h.WatchStopped("/s"); }, {}},
  };
  for (const int type : {FolderChangeHandler::kSharedFolders, FolderChangeHandler::kDownloadFolder}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " type " + std::to_string(type));
      // Built anew for each case and type, because whole queues are compared and a leftover event
      // would fail the next case.
      FakeSharesController controller;
      FolderChangeHandler handler(controller, type);
      c.notify(handler);
      std::vector<Task> expected;
      for (const auto& [path, kind] : c.events) expected.push_back({path, kind, false, 0});
      const bool shared = type == FolderChangeHandler::kSharedFolders;
      // Both queues are checked, so an event that lands in the wrong one, or in both, fails.
      EXPECT_EQ(controller.Tasks(), shared ? expected : std::vector<Task>{});
      EXPECT_EQ(controller.ToMeTasks(), shared ? std::vector<Task>{} : expected);
    }
  }
}

TEST(FolderChangeHandlerTest, FailedReadWatchesTheFolderAgainWithItsType) {
  FakeSharesController controller;
  FolderChangeHandler handler(controller, FolderChangeHandler::kDownloadFolder);
  handler.ReadFailed(5, "/tome");
  EXPECT_EQ(controller.Watches(), (std::vector<FakeSharesController::Watch>{{"/tome", 1}}));
  EXPECT_TRUE(controller.ToMeTasks().empty());
}

TEST(FolderChangeHandlerTest, UnknownTypeDropsEvents) {
  FakeSharesController controller;
  // 7 is neither of the two types, so there is no queue to choose and QueueEvent reports false.
  FolderChangeHandler handler(controller, 7);
  EXPECT_FALSE(handler.QueueEvent("/x", ChangeEvent::kFileAdded));
  EXPECT_TRUE(controller.Tasks().empty());
  EXPECT_TRUE(controller.ToMeTasks().empty());
}

TEST(FolderChangeHandlerTest, WatchStartAndEndAreLogged) {
  LogCapture log;
  FakeSharesController controller;
  FolderChangeHandler handler(controller, 0);
  handler.WatchStarted(0, "/s");
  // A non-zero error makes the same notification log a failure with its number, here "(Error: 28)
  // /t".
  handler.WatchStarted(28, "/t");
  handler.WatchStopped("/s");
  EXPECT_EQ(log.Count("A watch has begun on the following directory: /s"), 1);
  EXPECT_EQ(log.Count("A watch failed to start on the following directory: (Error: 28) /t"), 1);
  EXPECT_EQ(log.Count("The watch on the following directory has stopped: /s"), 1);
}

}  // namespace
