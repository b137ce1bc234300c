/*
 * Counts events by kind and turns them into occasional log lines. Count writes at once when no
 * line has gone out yet or the interval has passed; otherwise the counts wait for a later Count,
 * FlushDue, Flush or the destructor. These paths meet in WriteLine, which logs, zeroes the counts
 * and restarts the interval. A process-wide set of living tallies lets FlushDue reach them.
 */
#include "base/LogTally.h"

#include <algorithm>
#include <set>

#include "base/Logger.h"
#include "platform/Env.h"

namespace {

// Every tally of the process, for FlushDue. Its lock is taken outside any
// tally's, and is held while a tally is flushed, so none goes meanwhile.
struct LiveTallies {
  Mutex mutex;
  std::set<LogTally*> tallies GUARDED_BY(mutex);
};

LiveTallies& TheLiveTallies() {
  static LiveTallies* live = new LiveTallies();  // outlives every tally, static ones too
  return *live;
}

}  // namespace

LogTally::LogTally(std::size_t kinds, std::chrono::milliseconds interval, LineMaker line)
    : m_interval(interval), m_line(std::move(line)), m_counts(std::max<std::size_t>(kinds, 1), 0) {
  LiveTallies& live = TheLiveTallies();
  MutexLock lock(live.mutex);
  live.tallies.insert(this);
}

LogTally::~LogTally() {
  {
    LiveTallies& live = TheLiveTallies();
    MutexLock lock(live.mutex);
    // Leaving the set first waits out a running FlushDue and keeps later ones from reaching a
    // tally that is going.
    live.tallies.erase(this);
  }
  Flush();
}

LogTally::LogTally(const std::string& prefix, std::vector<std::string> names, std::chrono::milliseconds interval)
    : LogTally(names.size(), interval, [start = prefix + ": ", names](const Counts& counts) {
        return start + NamedCounts(counts, names);
      }) {}

void LogTally::Count(std::size_t kind) {
  // Asked before the lock: a test's clock has a lock of its own.
  const auto now = platform::GetEnv().SteadyNow();
  MutexLock lock(m_mutex);
  // A kind out of range counts as the last one: with 3 kinds, 7 lands in slot 2. The constructor
  // keeps at least one slot, so the subtraction cannot wrap.
  ++m_counts[std::min(kind, m_counts.size() - 1)];
  if (m_loggedOnce && now - m_lastLine < m_interval) return;
  WriteLine(now);
}

void LogTally::Flush() {
  const auto now = platform::GetEnv().SteadyNow();
  MutexLock lock(m_mutex);
  if (AnyCounted()) WriteLine(now);
}

void LogTally::FlushIfDue(std::chrono::steady_clock::time_point now) {
  MutexLock lock(m_mutex);
  // If another thread wrote a line after now was read, the difference is negative and the tally is
  // not due.
  if (AnyCounted() && now - m_lastLine >= m_interval) WriteLine(now);
}

void LogTally::FlushDue() {
  const auto now = platform::GetEnv().SteadyNow();
  LiveTallies& live = TheLiveTallies();
  MutexLock lock(live.mutex);
  for (LogTally* tally : live.tallies) tally->FlushIfDue(now);
}

bool LogTally::AnyCounted() const {
  return std::any_of(m_counts.begin(), m_counts.end(), [](std::size_t count) { return count != 0; });
}

void LogTally::WriteLine(std::chrono::steady_clock::time_point now) {
  if (m_line) Log(m_line(m_counts));
  std::fill(m_counts.begin(), m_counts.end(), 0);
  m_loggedOnce = true;
  m_lastLine = now;
}

std::string LogTally::NamedCounts(const Counts& counts, const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t kind = 0; kind < counts.size() && kind < names.size(); ++kind) {
    if (counts[kind] == 0) continue;
    if (!text.empty()) text += ", ";
    text += std::to_string(counts[kind]) + " " + names[kind];
  }
  return text;
}
