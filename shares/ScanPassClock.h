#pragma once
// The start of the scan pass that is running. A pass stamps the rows it
// writes with its start and commits them only at its end, so a browse
// answer built in between must not tell the friend it holds everything up
// to a later time.
#include <atomic>
#include <cstdint>
#include <limits>

#include "platform/Env.h"

class ScanPassClock {
 public:
  static constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::max();

  // The start of the running pass; kNone when none runs. Read it after
  // reading the clock: a pass not seen yet takes its start after that.
  std::int64_t RunningSince() const { return m_since.load(); }

  // Publishes a pass's start for as long as it lives. A pass inside another
  // one leaves the outer pass's earlier start in place.
  class Pass {
   public:
    explicit Pass(ScanPassClock& clock) : m_clock(clock) {
      std::int64_t none = kNone;
      m_owner = m_clock.m_since.compare_exchange_strong(none, platform::GetEnv().UnixTime());
      // Read after publishing, so it is never before what a browse answer saw.
      m_started = platform::GetEnv().UnixTime();
    }
    ~Pass() {
      if (m_owner) m_clock.m_since.store(kNone);
    }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

    std::int64_t Started() const { return m_started; }

   private:
    ScanPassClock& m_clock;
    bool m_owner = false;
    std::int64_t m_started = 0;
  };

 private:
  std::atomic<std::int64_t> m_since{kNone};
};
