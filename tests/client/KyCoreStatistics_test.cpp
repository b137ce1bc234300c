// The transfer connection count of the statistics: the transfer threads by
// the direction their names say.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "base/Thread.h"
#include "client/KyCore.h"
#include "tests/support/WaitUntil.h"

namespace {

TEST(TransferConnections, TransferThreadsAreCountedByTheirDirection) {
  // Both start at -1, so the zeros expected below show that the call writes them even when it
  // finds no transfer thread.
  int outgoing = -1;
  int incoming = -1;
  KyCore::CountTransferConnections(outgoing, incoming);
  EXPECT_EQ(outgoing, 0);
  EXPECT_EQ(incoming, 0);

  std::vector<std::shared_ptr<Halcor::Thread>> threads;
  // Two client names make outgoing 2 and one server name makes incoming 1; the lookalike has the
  // words only after a prefix, and the scheduler's name gives no direction.
  for (const char* name : {"transfer-client-direct-bob", "transfer-client-passive-carol", "transfer-server-proxy-bob",
                           "a-transfer-client-lookalike", "transfer-scheduler"}) {
    // Each thread loops until told to stop, so it is still running when counted.
    threads.push_back(StartThread(name, [] {
      while (CheckStopOrPause() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));
  }
  KyCore::CountTransferConnections(outgoing, incoming);
  EXPECT_EQ(outgoing, 2);
  EXPECT_EQ(incoming, 1);
  for (auto& thread : threads) {
    thread->Stop();
    thread->Wait();
  }
  // Polled, so the counts need not drop the moment Wait returns.
  ASSERT_TRUE(WaitUntil([&] {
    KyCore::CountTransferConnections(outgoing, incoming);
    return outgoing == 0 && incoming == 0;
  }));
}

}  // namespace
