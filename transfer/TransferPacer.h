#pragma once
// The pace and the measured rate of one file's data, for both directions:
// chunks of at most 64 KiB, or of the bandwidth share when smaller; after
// each chunk a sleep that holds the data to the share; every 3 s a new rate
// window, which asks for the share again with the rate it measured and
// lowers the chunk to that rate when it is lower. The share is asked for
// again at once when the running transfers or the limit changed, so a
// transfer that joins does not see the others keep the whole limit for a
// window; the rate is then measured anew, from a new window.
//
// Each chunk is due share-time after the previous one was due, and the
// sleep ends 10 ms before that (a wake-up is rather late than early); the
// next chunk counts from the due time, so those 10 ms are not handed out
// again with every chunk, which would run a fast link some 20 % above its
// share. A chunk that took longer than its due time starts the count anew
// from now: a slow stretch is never made up for with a burst. Until a rate is
// known (after the first second) the transfer counts as starting (status 3),
// then as transferring (1).
//
// Times are the environment's steady clock and sleeps the environment's, so
// a test's clock drives it; wall time never does. One thread uses it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

class TransferPacer {
 public:
  static constexpr std::size_t kMaxChunk = 64 * 1024;
  static constexpr std::chrono::milliseconds kWindow{3000};
  static constexpr std::chrono::milliseconds kFirstRate{1000};
  static constexpr std::chrono::milliseconds kEarly{10};

  // share: the bandwidth share in bytes per second now for the rate
  // measured (0 before it is known), 0 for none.
  using ShareQuery = std::function<std::int64_t(std::int64_t rate)>;
  // changes: a count that moves on whenever the share may have changed
  // (none: only each window asks).
  explicit TransferPacer(ShareQuery share, std::function<std::uint64_t()> changes = {});

  std::size_t Chunk() const { return m_chunk; }
  // The share in bytes per second, 0 for none.
  std::int64_t Limit() const { return m_limit; }

  struct Step {
    int status = 0;         // kTransferQueued until a rate is known, then kTransferTransferring
    std::int64_t rate = 0;  // bytes per second, 0 until measured
  };
  // n bytes were moved: sleeps when ahead of the share, then measures.
  Step Moved(std::size_t n);
  // n bytes that crossed the network before the share held them (they came
  // under a wider window): measured, not paced. The next chunk's time
  // counts from now, so they earn the next ones no burst.
  Step Arrived(std::size_t n);

 private:
  using Clock = std::chrono::steady_clock;
  static std::size_t ChunkFor(std::int64_t limit);
  void AskShare();
  // The running transfers or the limit changed.
  void OnChange();
  Step Measure(Clock::time_point now);

  ShareQuery m_share;
  std::function<std::uint64_t()> m_changes;
  std::uint64_t m_changesSeen = 0;
  std::int64_t m_limit = 0;
  std::size_t m_chunk = kMaxChunk;
  Clock::time_point m_chunkStart;  // when the previous chunk was due, or ended when later
  Clock::time_point m_windowStart;
  std::int64_t m_windowBytes = 0;
  std::int64_t m_rate = 0;
};
