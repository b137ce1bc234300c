// How a direction's limit is shared out among its running transfers, and
// the running keys and limits that feed it.
#include "transfer/BandwidthShare.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "tests/support/FakeEnv.h"
#include "transfer/TransferPacer.h"
#include "transfer/TransferRates.h"
#include "transfer/TransferTypes.h"

namespace {

constexpr std::int64_t k2To31 = std::int64_t{1} << 31;

TEST(BandwidthShareTest, SharesOfALimit) {
  struct Case {
    const char* what;
    std::vector<std::int64_t> rates;  // every running transfer's, the asker's included
    std::int64_t limit;
    std::int64_t rate;  // the asker's
    std::int64_t share;
  };
  const Case cases[] = {
      {"the faster of two takes what the slower leaves, nudged down once it is the fastest",
       {10000, 90000}, 102400, 90000, 91888},
      {"the slower of two gets the even share", {10000, 90000}, 102400, 10000, 51200},
      {"one transfer: the whole limit", {70000}, 102400, 70000, 102400},
      {"no transfer counted: the whole limit, no division by zero", {}, 102400, 0, 102400},
      {"nothing measured yet: the even share", {0, 0, 0}, 300000, 0, 100000},
      {"nobody near the share and the asker right at its edge: the even share", {50688, 1000}, 102400, 50688, 51200},
      {"rates above 2^31 are neither wrapped nor negative", {3 * k2To31, 5 * k2To31}, 8 * k2To31, 5 * k2To31,
       5 * k2To31 - 4 * k2To31 / 100},
      {"a limit above 2^31 split between unmeasured transfers", {0, 0}, 4 * k2To31, 0, 2 * k2To31},
      {"a nudge up never takes what the others use", {60000, 49600}, 100000, 49600, 50000},
      {"the fastest of two at their share is nudged down", {51200, 51200}, 102400, 51200, 51200 - 512},
      {"a negative rate counts as unmeasured", {-5, 90000}, 102400, -5, 51200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ShareBandwidth(c.rates, c.limit, c.rate), c.share);
  }
}

// Whatever the rates, each share lies between the even share (less the
// 1 % nudge) and the limit, and a share above the even one leaves the others what they use.
TEST(BandwidthShareTest, ASharePastTheEvenOneNeverTakesWhatTheOthersUse) {
  const std::int64_t limit = 1024 * 1024;
  const std::vector<std::int64_t> samples = {0, 1, 511, 100000, 262144, 349000, 349525, 500000, 1048576, 4000000};
  for (std::int64_t a : samples) {
    for (std::int64_t b : samples) {
      for (std::int64_t mine : samples) {
        const std::vector<std::int64_t> rates = {a, b, mine};
        const std::int64_t share = ShareBandwidth(rates, limit, mine);
        const std::int64_t even = limit / 3;
        ASSERT_GE(share, even - even / 100) << a << " " << b << " " << mine;
        ASSERT_LE(share, limit) << a << " " << b << " " << mine;
        if (share > even) {
          const std::int64_t others = (a == 0 ? even : a) + (b == 0 ? even : b);
          ASSERT_LE(share + others, limit) << a << " " << b << " " << mine;
        }
      }
    }
  }
}

TEST(TransferRatesTest, ALimitOnlyComesFromAPositiveSettingAndNeverWraps) {
  EXPECT_EQ(TransferRates::LimitFromKilobytes(0), 0);
  EXPECT_EQ(TransferRates::LimitFromKilobytes(-3), 0);
  EXPECT_EQ(TransferRates::LimitFromKilobytes(100), 102400);
  // 2^21 KB/s and more wrapped a 32-bit shift to 0 or below.
  EXPECT_EQ(TransferRates::LimitFromKilobytes(1 << 21), k2To31);
  EXPECT_EQ(TransferRates::LimitFromKilobytes(INT32_MAX), std::int64_t{INT32_MAX} * 1024);

  TransferRates rates;
  rates.SetLimitsFromKilobytes(1 << 22, 100);
  const TransferQueueKey key{"bob", kTransferKindFile};
  EXPECT_EQ(rates.Share(true, key, nullptr, 0), 2 * k2To31);
  EXPECT_EQ(rates.Share(false, key, nullptr, 0), 102400);
  rates.SetLimitsFromKilobytes(0, -1);
  EXPECT_EQ(rates.Share(true, key, nullptr, 0), 0);
  EXPECT_EQ(rates.Share(false, key, nullptr, 0), 0);
}

TEST(TransferRatesTest, EachRunningKeyIsSharedByItsLastRate) {
  TransferRates rates;
  const TransferQueueKey slow{"ann", kTransferKindFile};
  const TransferQueueKey fast{"bob", kTransferKindFile};
  EXPECT_EQ(rates.Share(true, fast, nullptr, 90000), 0) << "no limit";
  rates.Register(true, slow, nullptr);
  rates.Register(true, fast, nullptr);
  EXPECT_EQ(rates.Share(true, fast, nullptr, 90000), 0) << "no limit: nothing kept, nothing shared";
  std::uint64_t changes = rates.Changes(true);
  rates.SetLimit(true, 102400);
  EXPECT_NE(rates.Changes(true), changes) << "a new limit";
  changes = rates.Changes(true);
  EXPECT_EQ(rates.Changes(false), 0u) << "the other direction";
  EXPECT_EQ(rates.Share(true, slow, nullptr, 10000), 51200);
  EXPECT_EQ(rates.Share(true, fast, nullptr, 90000), 91888);
  EXPECT_EQ(rates.Changes(true), changes) << "a new rate alone changes no share at once";
  EXPECT_EQ(rates.Share(false, fast, nullptr, 90000), 0) << "the download direction has a limit of its own";

  // A key that is not running counts as one more but leaves nothing behind.
  const TransferQueueKey stranger{"cid", kTransferKindFile};
  EXPECT_EQ(rates.Share(true, stranger, nullptr, 0), 102400 / 3);
  EXPECT_EQ(rates.RunningKeys(true), 2u);

  const std::uint64_t before = rates.Changes(true);
  rates.Unregister(true, slow, nullptr);
  EXPECT_NE(rates.Changes(true), before) << "the others ask for their share again";
  EXPECT_EQ(rates.Share(true, fast, nullptr, 90000), 102400) << "alone again";
  rates.Unregister(true, fast, nullptr);
  EXPECT_EQ(rates.RunningKeys(true), 0u);
}

TEST(TransferRatesTest, UploadsThroughTheHttpPortTakeTheSmallestFreeKindFromTen) {
  TransferRates rates;
  const TransferQueueKey first = rates.RegisterHttpUpload("bob", nullptr);
  const TransferQueueKey second = rates.RegisterHttpUpload("bob", nullptr);
  EXPECT_EQ(first.kind, 10);
  EXPECT_EQ(second.kind, 11);
  EXPECT_EQ(rates.RegisterHttpUpload("ann", nullptr).kind, 10) << "per friend";
  rates.Unregister(true, first, nullptr);
  EXPECT_EQ(rates.RegisterHttpUpload("bob", nullptr).kind, 10);
  EXPECT_EQ(rates.RegisterHttpUpload("bob", nullptr).kind, 12);
  EXPECT_TRUE(rates.IsRunning(true, "bob", kTransferKindAnyUpload));
  EXPECT_FALSE(rates.IsRunning(true, "bob", kTransferKindFile));
  EXPECT_EQ(rates.RunningKeys(true), 4u);
}

// The limit is the user's: two sessions of one friend and kind (a second
// connection speaking as that friend) share it as a direct upload and one
// through the HTTP port do. Each is paced on the fake clock; over a minute
// of it both together move no more than the limit allows, and each a fair
// part of that.
TEST(TransferRatesTest, TwoSessionsOfOneFriendAndKindShareTheLimit) {
  FakeEnv env;
  ScopedEnvInstaller installed{env};
  constexpr std::int64_t kLimit = 1024;
  constexpr std::int64_t kSeconds = 60;
  struct Case {
    const char* what;
    bool sameKind;
  };
  for (const Case& c : {Case{"two sessions of one kind", true}, Case{"a direct and an HTTP-port upload", false}}) {
    SCOPED_TRACE(c.what);
    TransferRates rates;
    rates.SetLimit(true, kLimit);
    const char first = 0;  // the sessions' objects
    const char second = 0;
    const TransferQueueKey key{"bob", kTransferKindFile};
    rates.Register(true, key, &first);
    TransferQueueKey otherKey = key;
    if (c.sameKind) {
      rates.Register(true, otherKey, &second);
    } else {
      otherKey = rates.RegisterHttpUpload("bob", &second);
    }
    auto changes = [&rates] { return rates.Changes(true); };
    TransferPacer one([&](std::int64_t rate) { return rates.Share(true, key, &first, rate); }, changes);
    TransferPacer other([&](std::int64_t rate) { return rates.Share(true, otherKey, &second, rate); }, changes);
    std::int64_t movedOne = 0;
    std::int64_t movedOther = 0;
    const auto start = env.SteadyNow();
    while (env.SteadyNow() - start < std::chrono::seconds(kSeconds)) {
      movedOne += static_cast<std::int64_t>(one.Chunk());
      one.Moved(one.Chunk());
      movedOther += static_cast<std::int64_t>(other.Chunk());
      other.Moved(other.Chunk());
    }
    // The last chunk of each may start just before the minute ends.
    EXPECT_LE(movedOne + movedOther, kLimit * (kSeconds + 2));
    EXPECT_GE(movedOne, kLimit * kSeconds / 4);
    EXPECT_GE(movedOther, kLimit * kSeconds / 4);
  }
}

}  // namespace
