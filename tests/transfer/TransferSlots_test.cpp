#include "transfer/TransferSlots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "transfer/TransferTypes.h"

namespace {

TEST(TransferThreadNameTest, NamesEachWayAndSide) {
  struct Case {
    bool upload;
    TransferWay way;
    const char* name;
  };
  const Case cases[] = {
      {false, TransferWay::kDirect, "transfer-client-direct-bob"},
      {false, TransferWay::kPassive, "transfer-client-passive-bob"},
      {false, TransferWay::kRelay, "transfer-client-proxy-bob"},
      // The direct upload learns its peer from the first request only.
      {true, TransferWay::kDirect, "transfer-server-direct-"},
      {true, TransferWay::kPassive, "transfer-server-passive-bob"},
      {true, TransferWay::kRelay, "transfer-server-proxy-bob"},
  };
  for (const Case& c : cases) EXPECT_EQ(TransferThreadName(c.upload, c.way, "bob"), c.name);
}

// A LOW_CONNECT from bob fills only a slot awaiting bob: his files first,
// then his album items, never one with a thread in it, never another user's.
TEST(TransferSlotsTest, APassiveDownloadFillsOnlyAnAwaitingSlotOfItsUser) {
  const std::string passive = "transfer-client-passive-bob";
  struct Case {
    const char* name;
    std::optional<std::string> files;   // bob's files slot: nothing, "" awaiting, or a thread
    std::optional<std::string> albums;  // bob's album items slot
    bool carolAwaits;                   // another user's slot awaits
    std::optional<int> filled;          // the kind filled
  };
  const Case cases[] = {
      {"files await", std::string(), std::nullopt, false, kTransferKindFile},
      {"files before album items", std::string(), std::string(), false, kTransferKindFile},
      {"album items when no files slot", std::nullopt, std::string(), false, kTransferKindAlbumItem},
      {"album items when files run", std::string("transfer-client-direct-bob"), std::string(), false,
       kTransferKindAlbumItem},
      {"both run", std::string("transfer-client-direct-bob"), std::string("transfer-client-proxy-bob"), false,
       std::nullopt},
      {"no slot of bob, only carol's", std::nullopt, std::nullopt, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransferSlots slots;
    const TransferQueueKey files{"bob", kTransferKindFile};
    const TransferQueueKey albums{"bob", kTransferKindAlbumItem};
    const TransferQueueKey carol{"carol", kTransferKindFile};
    for (const auto& [key, slot] : {std::pair{files, c.files}, std::pair{albums, c.albums}}) {
      if (!slot) continue;
      ASSERT_TRUE(slots.Open(key));
      if (!slot->empty()) ASSERT_TRUE(slots.Fill(key, *slot));
    }
    if (c.carolAwaits) ASSERT_TRUE(slots.Open(carol));

    const auto filled = slots.FillPassiveDownload("bob");
    ASSERT_EQ(filled.has_value(), c.filled.has_value());
    if (filled) {
      EXPECT_EQ(filled->user, "bob");
      EXPECT_EQ(filled->kind, *c.filled);
      EXPECT_EQ(slots.ThreadOf(*filled), passive);
      // Filled once: the next LOW_CONNECT finds it taken.
      const auto again = slots.FillPassiveDownload("bob");
      if (again) EXPECT_NE(again->kind, filled->kind);
    }
    if (c.carolAwaits) EXPECT_EQ(slots.ThreadOf(carol), std::string());
    EXPECT_FALSE(slots.FillPassiveDownload("BOB"));  // user ids compare byte for byte
  }
}

TEST(TransferSlotsTest, ASlotIsOpenedOnceFilledOnceAndEmptiedByItsRelease) {
  TransferSlots slots;
  const TransferQueueKey key{"bob", kTransferKindFile};
  EXPECT_FALSE(slots.ThreadOf(key));
  EXPECT_FALSE(slots.Fill(key, "transfer-client-proxy-bob"));  // nobody awaits it
  const TransferSlots::Ticket ticket = slots.Open(key);
  ASSERT_TRUE(ticket);
  EXPECT_FALSE(slots.Open(key));
  EXPECT_EQ(slots.ThreadOf(key), std::string());
  EXPECT_EQ(slots.Fill(key, "transfer-client-proxy-bob"), ticket) << "filling keeps the slot's ticket";
  EXPECT_FALSE(slots.Fill(key, "transfer-client-passive-bob"));
  EXPECT_EQ(slots.ThreadOf(key), "transfer-client-proxy-bob");
  EXPECT_TRUE(slots.Release(key, ticket));
  EXPECT_FALSE(slots.ThreadOf(key));
  EXPECT_TRUE(slots.Open(key));
}

// A thread's end and the scheduler's give-up may both come for one slot,
// late: only the ticket of the slot there now empties it, so a second or
// late release never takes the slot of the download that started since.
TEST(TransferSlotsTest, OnlyTheSlotsOwnTicketEmptiesItAndAFilledSlotIsNoLongerAwaiting) {
  TransferSlots slots;
  const TransferQueueKey key{"bob", kTransferKindFile};
  const TransferSlots::Ticket first = slots.Open(key);
  ASSERT_TRUE(slots.Fill(key, "transfer-client-direct-bob"));
  EXPECT_FALSE(slots.ReleaseAwaiting(key)) << "a filled slot is its thread's";
  ASSERT_TRUE(slots.Release(key, first));

  const TransferSlots::Ticket second = slots.Open(key);
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  ASSERT_TRUE(slots.Fill(key, "transfer-client-direct-bob"));
  EXPECT_FALSE(slots.Release(key, first)) << "the first thread's second release";
  EXPECT_EQ(slots.ThreadOf(key), "transfer-client-direct-bob");
  EXPECT_FALSE(slots.Release({"bob", kTransferKindAlbumItem}, second)) << "another key's slot";
  EXPECT_EQ(slots.TicketOf(key), second);
  EXPECT_TRUE(slots.Release(key, second));
  EXPECT_EQ(slots.TicketOf(key), 0u);

  const TransferSlots::Ticket awaiting = slots.Open(key);
  EXPECT_TRUE(slots.ReleaseAwaiting(key));
  EXPECT_FALSE(slots.Release(key, awaiting)) << "given up already";
}

// Threads that each take the slot, hold it for a moment and release it
// twice (their end and a late second release), beside a pruner giving up
// awaiting slots: never do two of them hold the slot at once.
TEST(TransferSlotsTest, TwoDownloadsNeverHoldOneSlotUnderRacingReleases) {
  TransferSlots slots;
  const TransferQueueKey key{"bob", kTransferKindFile};
  std::atomic<int> holders{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> held{0};
  std::atomic<bool> stop{false};
  auto downloader = [&] {
    for (int i = 0; i < 400; ++i) {
      const TransferSlots::Ticket ticket = slots.Open(key);
      if (!ticket) {
        std::this_thread::yield();
        continue;
      }
      if (!slots.Fill(key, "transfer-client-direct-bob")) continue;  // given up while awaiting
      if (holders.fetch_add(1) != 0) overlaps.fetch_add(1);
      held.fetch_add(1);
      std::this_thread::yield();
      holders.fetch_sub(1);
      slots.Release(key, ticket);
      slots.Release(key, ticket);
    }
  };
  std::thread pruner([&] {
    while (!stop.load()) {
      slots.ReleaseAwaiting(key);
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> downloaders;
  for (int i = 0; i < 3; ++i) downloaders.emplace_back(downloader);
  for (std::thread& thread : downloaders) thread.join();
  stop = true;
  pruner.join();
  EXPECT_GT(held.load(), 0);
  EXPECT_EQ(overlaps.load(), 0);
}

}  // namespace
