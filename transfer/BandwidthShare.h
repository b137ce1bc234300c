#pragma once
// How one direction's limit is shared out among its running transfers:
// every transfer is owed at least the even share; the capacity that slow or
// idle transfers leave (a transfer not yet measured counts at the even share)
// goes to those that use at least about their share; and a share nudged
// towards the fastest transfer never takes more than the others leave of
// the limit. All in 64 bits: limits of several GB/s and rates above 2^31
// neither wrap nor go negative. No I/O, no lock: the caller holds whatever
// guards the rates.
#include <cstdint>
#include <vector>

// rates: the last measured rate of every running transfer in bytes per
// second (0: not measured yet), the asking transfer's own entry included
// and holding rate. limit: the direction's limit, above 0. Returns the
// asking transfer's limit: the whole limit for fewer than two transfers,
// otherwise at least limit / rates.size() and at most limit.
std::int64_t ShareBandwidth(const std::vector<std::int64_t>& rates, std::int64_t limit, std::int64_t rate);
