#include "transfer/TransferPacer.h"

#include <utility>

#include "platform/Env.h"
#include "transfer/TransferTypes.h"

namespace {

std::int64_t Milliseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

TransferPacer::TransferPacer(ShareQuery share, std::function<std::uint64_t()> changes)
    : m_share(std::move(share)), m_changes(std::move(changes)) {
  AskShare();
  m_chunkStart = m_windowStart = platform::GetEnv().SteadyNow();
}

std::size_t TransferPacer::ChunkFor(std::int64_t limit) {
  return limit > 0 && limit < static_cast<std::int64_t>(kMaxChunk) ? static_cast<std::size_t>(limit) : kMaxChunk;
}

void TransferPacer::AskShare() {
  // The count first: a change while the share is computed is seen next time.
  if (m_changes) m_changesSeen = m_changes();
  m_limit = m_share ? m_share(m_rate) : 0;
  m_chunk = ChunkFor(m_limit);
  if (m_rate > 0 && m_rate < static_cast<std::int64_t>(m_chunk)) m_chunk = static_cast<std::size_t>(m_rate);
}

void TransferPacer::OnChange() {
  AskShare();
  // A rate measured under the share before says nothing of this one (a
  // lifted limit would keep the chunks at its old rate for a window): the
  // chunk follows the new share, and a new window measures the rate anew.
  m_chunk = ChunkFor(m_limit);
  m_windowBytes = 0;
  m_windowStart = platform::GetEnv().SteadyNow();
}

TransferPacer::Step TransferPacer::Moved(std::size_t n) {
  platform::Env& env = platform::GetEnv();
  m_windowBytes += static_cast<std::int64_t>(n);
  if (m_changes && m_changes() != m_changesSeen) OnChange();
  Clock::time_point due{};
  if (m_limit > 0) {
    // In 64 bits and microseconds: whole milliseconds would run 1 MB/s
    // about 1 % fast (62 ms for 62.5), and n * 1000 wraps 32 bits.
    due = m_chunkStart + std::chrono::microseconds(static_cast<std::int64_t>(n) * 1000000 / m_limit);
    const std::int64_t wait = Milliseconds(due - env.SteadyNow()) - kEarly.count();
    if (wait > 0) env.Sleep(std::chrono::milliseconds(wait));
  }
  const Clock::time_point now = env.SteadyNow();
  m_chunkStart = m_limit > 0 && due > now ? due : now;
  return Measure(now);
}

TransferPacer::Step TransferPacer::Arrived(std::size_t n) {
  m_windowBytes += static_cast<std::int64_t>(n);
  if (m_changes && m_changes() != m_changesSeen) OnChange();
  const Clock::time_point now = platform::GetEnv().SteadyNow();
  m_chunkStart = now;
  return Measure(now);
}

TransferPacer::Step TransferPacer::Measure(Clock::time_point now) {
  const std::int64_t elapsed = Milliseconds(now - m_windowStart);
  if (elapsed > kWindow.count()) {
    m_rate = m_windowBytes * 1000 / elapsed;
    m_windowBytes = 0;
    m_windowStart = now;
    AskShare();
  } else if (m_rate == 0 && elapsed > kFirstRate.count()) {
    m_rate = m_windowBytes * 1000 / elapsed;
  }
  return {m_rate == 0 ? kTransferQueued : kTransferTransferring, m_rate};
}
