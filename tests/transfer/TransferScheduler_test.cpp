#include "transfer/TransferScheduler.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/FakeEnv.h"
#include "transfer/TransferHistory.h"
#include "transfer/TransferQueue.h"
#include "transfer/TransferSlots.h"
#include "transfer/TransferTypes.h"

namespace {

using std::chrono::seconds;
using Peer = TransferScheduler::PeerAddress;

const TransferQueueKey kBobFiles{"bob", kTransferKindFile};

// Records what the scheduler asked of the client, in order.
class FakeController : public TransferScheduler::Controller {
 public:
  bool ReadPeerAddress(const std::string& user, Peer& out) override {
    auto it = peers.find(user);
    if (it == peers.end()) return false;
    out = it->second;
    return true;
  }
  bool OwnDirectPortOpen() override { return ownPortOpen; }
  bool SendTransferRequest(TransferScheduler::Request request, const std::string& user) override {
    static const char* const kNames[] = {"transfer", "passive_transfer", "proxy_transfer_request"};
    calls.push_back(std::string(kNames[static_cast<int>(request)]) + " " + user);
    return true;
  }
  bool StartDirectDownload(const TransferQueueKey& key, TransferSlots::Ticket ticket, const Peer& peer) override {
    calls.push_back("direct " + key.user + " " + peer.ip + ":" + std::to_string(peer.dataPort));
    started[key.user] = ticket;
    return startSucceeds;
  }
  std::string Calls() {
    std::string all;
    for (const std::string& call : calls) all += (all.empty() ? "" : "; ") + call;
    calls.clear();
    return all;
  }

  std::map<std::string, Peer> peers;
  bool ownPortOpen = false;
  bool startSucceeds = true;
  std::vector<std::string> calls;
  std::map<std::string, TransferSlots::Ticket> started;  // the slot each direct thread was handed
};

class TransferSchedulerTest : public ::testing::Test {
 protected:
  void Queue(const TransferQueueKey& key, const std::string& name, int active = 1) {
    TransferQueueEntry entry(name, 100, 0);
    entry.active = active;
    m_queue.Add(key, entry);
  }
  void Advance(seconds by) { m_now += by; }
  // What the slot's holder (a thread's end) does.
  void EmptySlot(const TransferQueueKey& key) { m_slots.Release(key, m_slots.TicketOf(key)); }

  FakeEnv m_env;
  ScopedEnvInstaller m_installed{m_env};
  TransferHistory m_history;
  TransferQueue m_queue{m_history};
  TransferSlots m_slots;
  FakeController m_controller;
  std::chrono::steady_clock::time_point m_now{seconds(1000)};
  TransferScheduler m_scheduler{m_queue, m_slots, m_controller, [this] { return m_now; },
                                TransferScheduler::Limits{seconds(90), seconds(5), seconds(40)}};
};

// What each state of a friend's address leads to, and what the slot holds after the pass.
TEST_F(TransferSchedulerTest, EachAddressStateLeadsToItsWay) {
  struct Case {
    const char* what;
    Peer peer;
    bool ownPortOpen;
    std::string calls;
    std::optional<std::string> slot;
  };
  const std::vector<Case> cases = {
      {"no address: asked of the service", {false, "", -1, -1}, false, "transfer bob", std::nullopt},
      {"address not yet tested", {false, "10.0.0.2", 7000, -1}, true, "transfer bob", std::nullopt},
      {"no port", {false, "10.0.0.2", -1, 1}, false, "transfer bob", std::nullopt},
      {"off line without an address: nothing", {true, "", -1, -1}, false, "", std::nullopt},
      {"direct port open", {false, "10.0.0.2", 7000, 1}, false, "direct bob 10.0.0.2:7000",
       "transfer-client-direct-bob"},
      {"closed port, this client reachable", {false, "10.0.0.2", 7000, 0}, true, "passive_transfer bob", ""},
      {"closed port, neither reachable", {false, "10.0.0.2", 7000, 0}, false, "proxy_transfer_request bob", ""},
      {"an unknown open value counts as closed", {false, "10.0.0.2", 7000, 2}, false,
       "proxy_transfer_request bob", ""},
  };
  Queue(kBobFiles, "a.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EmptySlot(kBobFiles);
    Advance(seconds(1000));  // past any delay of an earlier case
    m_controller.peers["bob"] = c.peer;
    m_controller.ownPortOpen = c.ownPortOpen;
    EXPECT_FALSE(m_scheduler.Pass());
    EXPECT_EQ(m_controller.Calls(), c.calls);
    EXPECT_EQ(m_slots.ThreadOf(kBobFiles), c.slot);
    // A second pass starts nothing while the slot is held, nor asks again at once.
    m_scheduler.Pass();
    EXPECT_EQ(m_controller.Calls(), "");
  }
}

TEST_F(TransferSchedulerTest, PausedStrangersAndEmptyQueuesAreSkipped) {
  m_controller.peers["bob"] = {false, "10.0.0.2", 7000, 1};
  m_controller.peers["carol"] = {false, "10.0.0.3", 7000, 1};
  Queue(kBobFiles, "paused.txt", 0);
  Queue({"mallory", kTransferKindFile}, "x.txt");  // no friend
  Queue({"carol", kTransferKindAlbumItem}, "::Aalbum::N1");
  m_scheduler.Pass();
  EXPECT_EQ(m_controller.Calls(), "direct carol 10.0.0.3:7000");
}

TEST_F(TransferSchedulerTest, AnAwaitedSlotIsGivenUpAfterTheLimitAndAskedAgainAfterTheDelay) {
  Queue(kBobFiles, "a.txt");
  m_controller.peers["bob"] = {false, "10.0.0.2", 7000, 0};
  m_scheduler.Pass();
  EXPECT_EQ(m_controller.Calls(), "proxy_transfer_request bob");
  EXPECT_TRUE(m_scheduler.HasAwaiting());

  Advance(seconds(90));
  EXPECT_FALSE(m_scheduler.Prune()) << "kept up to the limit";
  EXPECT_EQ(m_slots.ThreadOf(kBobFiles), "");
  Advance(seconds(1));
  EXPECT_TRUE(m_scheduler.Prune());
  EXPECT_EQ(m_slots.ThreadOf(kBobFiles), std::nullopt);
  EXPECT_FALSE(m_scheduler.HasAwaiting());

  // The unanswered request counts as a failure: the friend waits for its delay.
  EXPECT_TRUE(m_scheduler.Pass());
  EXPECT_EQ(m_controller.Calls(), "");
  Advance(seconds(5));
  EXPECT_FALSE(m_scheduler.Pass());
  EXPECT_EQ(m_controller.Calls(), "proxy_transfer_request bob");
}

TEST_F(TransferSchedulerTest, AFilledSlotIsNotPruned) {
  Queue(kBobFiles, "a.txt");
  m_controller.peers["bob"] = {false, "10.0.0.2", 7000, 0};
  m_controller.ownPortOpen = true;
  m_scheduler.Pass();
  ASSERT_TRUE(m_slots.Fill(kBobFiles, "transfer-client-passive-bob"));
  m_scheduler.OnConnected(kBobFiles);
  Advance(seconds(200));
  EXPECT_FALSE(m_scheduler.Prune());
  EXPECT_EQ(m_slots.ThreadOf(kBobFiles), "transfer-client-passive-bob");
}

// Failures of one friend double its delay up to the longest; a completed
// download clears it; another friend is not held back.
TEST_F(TransferSchedulerTest, FailuresBackOffPerFriendAndASuccessEndsIt) {
  Queue(kBobFiles, "a.txt");
  Queue({"carol", kTransferKindFile}, "c.txt");
  m_controller.peers["bob"] = {false, "10.0.0.2", 7000, 1};
  m_controller.peers["carol"] = {false, "10.0.0.3", 7000, 1};
  for (int delay : {5, 10, 20, 40, 40}) {
    SCOPED_TRACE(delay);
    EmptySlot(kBobFiles);
    m_scheduler.OnDownloadEnded("bob", SessionEnd::kNetworkFailure);
    EXPECT_EQ(m_scheduler.RetryDelay("bob"), seconds(delay));
  }
  EmptySlot({"carol", kTransferKindFile});
  EXPECT_TRUE(m_scheduler.Pass()) << "bob waits";
  EXPECT_EQ(m_controller.Calls(), "direct carol 10.0.0.3:7000");
  Advance(seconds(39));
  EXPECT_TRUE(m_scheduler.Pass());
  EXPECT_EQ(m_controller.Calls(), "");
  Advance(seconds(1));
  EXPECT_FALSE(m_scheduler.Pass());
  EXPECT_EQ(m_controller.Calls(), "direct bob 10.0.0.2:7000");

  m_scheduler.OnDownloadEnded("bob", SessionEnd::kFinished);
  EXPECT_EQ(m_scheduler.RetryDelay("bob"), seconds(0));
  m_scheduler.OnDownloadEnded("bob", SessionEnd::kNetworkFailure);
  EXPECT_EQ(m_scheduler.RetryDelay("bob"), seconds(5)) << "starts over";
}

// Only an end that would come again at once holds the friend back: the
// user's pause or cancel, a change in the queue and the client's own
// shutdown neither add a delay nor clear one.
TEST_F(TransferSchedulerTest, OnlyFailuresOfTheFriendOrTheWayBackOff) {
  struct Case {
    SessionEnd end;
    int delay;  // seconds, after one earlier failure of 5 s
  };
  const Case cases[] = {
      {SessionEnd::kFinished, 0},       {SessionEnd::kPaused, 5},      {SessionEnd::kCancelled, 5},
      {SessionEnd::kQueueChanged, 5},   {SessionEnd::kShutDown, 5},    {SessionEnd::kNetworkFailure, 10},
      {SessionEnd::kRefused, 10},       {SessionEnd::kLocalError, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(SessionEndText(c.end));
    m_scheduler.OnDownloadEnded("bob", SessionEnd::kFinished);
    m_scheduler.OnDownloadEnded("bob", SessionEnd::kNetworkFailure);
    m_scheduler.OnDownloadEnded("bob", c.end);
    EXPECT_EQ(m_scheduler.RetryDelay("bob"), seconds(c.delay));
    EXPECT_EQ(m_scheduler.RetryDelay("carol"), seconds(0));
  }
}

// The slot a direct thread is handed is released by that thread's end
// alone: an end that comes twice, or late, leaves the next thread's slot.
TEST_F(TransferSchedulerTest, ALateReleaseOfAnEndedThreadLeavesTheNextThreadsSlot) {
  Queue(kBobFiles, "a.txt");
  m_controller.peers["bob"] = {false, "10.0.0.2", 7000, 1};
  m_scheduler.Pass();
  const TransferSlots::Ticket first = m_controller.started["bob"];
  ASSERT_TRUE(first);
  EXPECT_EQ(m_slots.TicketOf(kBobFiles), first);
  ASSERT_TRUE(m_slots.Release(kBobFiles, first));  // the first thread's end
  m_scheduler.Pass();
  EXPECT_EQ(m_controller.Calls(), "direct bob 10.0.0.2:7000; direct bob 10.0.0.2:7000");
  EXPECT_FALSE(m_slots.Release(kBobFiles, first));  // the same end once more
  m_scheduler.Pass();
  EXPECT_EQ(m_controller.Calls(), "") << "one download of the queue at a time";
  EXPECT_EQ(m_slots.ThreadOf(kBobFiles), "transfer-client-direct-bob");
}

TEST_F(TransferSchedulerTest, ADirectThreadThatCannotStartFreesItsSlotAndBacksOff) {
  Queue(kBobFiles, "a.txt");
  m_controller.peers["bob"] = {false, "10.0.0.2", 7000, 1};
  m_controller.startSucceeds = false;
  EXPECT_TRUE(m_scheduler.Pass());
  EXPECT_EQ(m_controller.Calls(), "direct bob 10.0.0.2:7000");
  EXPECT_EQ(m_slots.ThreadOf(kBobFiles), std::nullopt);
  EXPECT_EQ(m_scheduler.RetryDelay("bob"), seconds(5));
}

// The service's answer wakes a pass at once; an answer without a whole
// address must not make every pass ask again.
TEST_F(TransferSchedulerTest, TheServiceIsAskedAgainForAnAddressOnlyAfterAGrowingDelay) {
  Queue(kBobFiles, "a.txt");
  m_controller.peers["bob"] = {false, "10.0.0.2", 7000, -1};
  struct Step {
    int after;  // seconds since the previous step
    const char* calls;
  };
  for (const Step& step : {Step{0, "transfer bob"}, Step{0, ""}, Step{4, ""}, Step{1, "transfer bob"},
                           Step{9, ""}, Step{1, "transfer bob"}}) {
    SCOPED_TRACE(step.after);
    Advance(seconds(step.after));
    EXPECT_EQ(m_scheduler.Pass(), std::string(step.calls).empty());
    EXPECT_EQ(m_controller.Calls(), step.calls);
  }
  // A whole address ends the delay: once it is lost again, the first ask goes at once.
  m_controller.peers["bob"].open = 0;
  m_scheduler.Pass();
  EXPECT_EQ(m_controller.Calls(), "proxy_transfer_request bob");
  EmptySlot(kBobFiles);
  m_controller.peers["bob"].open = -1;
  m_scheduler.Pass();
  EXPECT_EQ(m_controller.Calls(), "transfer bob");
}

}  // namespace
