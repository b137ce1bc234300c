#include "transfer/TakenRate.h"

#include "platform/Env.h"

void TakenRate::Add(std::int64_t taken) {
  const Clock::time_point now = platform::GetEnv().SteadyNow();
  if (!m_first) m_first = now;
  if (now - *m_first < kFill) return;
  if (!m_steps.empty() && taken <= m_steps.back().taken) return;
  // After a span of nothing a new run begins: what came over the silence says no rate.
  if (!m_steps.empty() && now - m_steps.back().at > kSpan) m_steps.clear();
  m_steps.push_back({now, taken});
  // The first step within the span stays, and the one before it: a step is
  // the end of what came since the last one.
  while (m_steps.size() > 2 && now - m_steps[1].at > kSpan) m_steps.pop_front();
}

std::int64_t TakenRate::Rate() const {
  if (m_steps.size() < 2) return 0;
  const Step& first = m_steps.front();
  const Step& last = m_steps.back();
  if (platform::GetEnv().SteadyNow() - last.at > kSpan) return 0;
  if (last.at - first.at < kLeast) return 0;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(last.at - first.at).count();
  return (last.taken - first.taken) * 1000 / elapsed;
}
