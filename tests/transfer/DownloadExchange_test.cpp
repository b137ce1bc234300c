// The downloader's receive buffer follows its limit: held to about a second
// of it while there is one, the system's own again when it goes, asked of
// the system itself on a real connection.
#include "transfer/DownloadExchange.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include "tests/transfer/TransferTlsFixture.h"

#ifndef SO_BUF_LOCK
#define SO_BUF_LOCK 72
#endif

namespace transfertest {
namespace {

int SocketValue(TlsSocket& socket, int name) {
  int value = -1;
  socklen_t size = sizeof value;
  getsockopt(socket.Tcp().Descriptor(), SOL_SOCKET, name, &value, &size);
  return value;
}

TEST(DownloadExchangeTest, TheReceiveBufferHoldsASecondOfTheLimitAndIsTheSystemsOwnWithoutOne) {
  constexpr int kReceiveBufferLock = 2;
  TlsPair pair;
  DownloadExchange exchange(*pair.client, ExchangeLimits{});
  const int untouched = SocketValue(*pair.client, SO_RCVBUF);
  // The system keeps twice what it is asked for.
  const struct {
    const char* what;
    std::int64_t limit;
    int buffer;  // 0: the system's own, larger than any held here
    bool changes;
  } steps[] = {
      {"no limit yet", 0, 0, false},
      {"64 KiB/s", 64 * 1024, 2 * 64 * 1024, true},
      {"the same again", 64 * 1024, 2 * 64 * 1024, false},
      {"below the least", 1024, 2 * 16 * 1024, true},
      {"lifted", 0, 0, true},
      {"set again", 32 * 1024, 2 * 32 * 1024, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const std::optional<std::size_t> held = exchange.HoldToRate(step.limit);
    EXPECT_EQ(held.has_value(), step.changes);
    const int locks = SocketValue(*pair.client, SO_BUF_LOCK);
    if (step.buffer > 0) {
      EXPECT_EQ(SocketValue(*pair.client, SO_RCVBUF), step.buffer);
    } else {
      EXPECT_GE(SocketValue(*pair.client, SO_RCVBUF), untouched);
      // The system sizes it (where it can be asked whether it does).
      if (locks >= 0) EXPECT_EQ(locks & kReceiveBufferLock, 0);
      EXPECT_EQ(exchange.Backlog(), 0u);
    }
  }
}

}  // namespace
}  // namespace transfertest
