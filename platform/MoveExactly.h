#pragma once
// The loop of a read or write that must move exactly n bytes: step(done)
// moves some of the rest and says how many (Result has ok() and bytes); the
// first step that fails ends it, its result carrying the bytes moved so far.
#include <cstddef>

namespace platform {

template <class Result, class Step>
Result MoveExactly(std::size_t n, Step step) {
  std::size_t done = 0;
  while (done < n) {
    Result some = step(done);
    if (!some.ok()) {
      some.bytes = done;
      return some;
    }
    done += some.bytes;
  }
  Result all;
  all.bytes = done;
  return all;
}

}  // namespace platform
