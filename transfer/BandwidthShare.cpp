#include "transfer/BandwidthShare.h"

#include <algorithm>

namespace {

// A transfer within this many bytes per second of its even share counts as
// using it.
constexpr std::int64_t kNearShare = 512;

}  // namespace

std::int64_t ShareBandwidth(const std::vector<std::int64_t>& rates, std::int64_t limit, std::int64_t rate) {
  if (limit <= 0) return 0;
  if (rates.size() < 2) return limit;
  rate = std::max<std::int64_t>(rate, 0);
  const std::int64_t share = std::max<std::int64_t>(1, limit / static_cast<std::int64_t>(rates.size()));
  if (rate < share - kNearShare) return share;

  std::int64_t sum = 0;
  std::int64_t count = 0;
  std::int64_t highest = share;
  for (std::int64_t v : rates) {
    v = std::max<std::int64_t>(v, 0);
    if (v == 0) {
      sum += share;
      ++count;
      continue;
    }
    sum += v;
    if (v > share - kNearShare) ++count;
    highest = std::max(highest, v);
  }
  // Only reachable when the asker sits exactly at share - 512 and nobody
  // else is near the share: nothing to hand out beyond the even share.
  if (count == 0) return share;

  std::int64_t mine = std::max(share, rate + (limit - sum) / count);
  mine += mine < highest ? share / 100 : -(share / 100);
  // What the others use (the asker's own entry taken out) is not the
  // asker's to take; the even share stays owed whatever the others do.
  const std::int64_t othersUse = sum - (rate == 0 ? share : rate);
  const std::int64_t left = limit - othersUse;
  if (mine > left) mine = std::max(left, share);
  return std::min(mine, limit);
}
