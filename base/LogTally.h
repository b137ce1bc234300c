#pragma once
// Events that anyone outside can cause at will (a request answered at once,
// a connection that ends before its request, a newcomer refused at a limit)
// are counted here instead of logged one by one: one line at most once per
// interval tells how many of each kind came since the line before it (the
// first at once, when nothing was logged within the interval). What is
// counted reaches the log within its interval even when nothing more comes
// (FlushDue, which the client's timer calls for every tally), and when the
// server or port stops (Flush) or the tally goes. A flood of them thus adds
// a bounded number of lines however long it lasts.
//
// Any thread. The line is made and written under the tally's own lock, which
// callers may hold theirs around; inside it only the log's is taken. The
// interval runs on the environment's monotonic clock.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/Mutex.h"

class LogTally {
 public:
  using Counts = std::vector<std::size_t>;
  // Makes the line from the count of each kind; it runs under the tally's
  // lock and must take no lock, and, as the tally writes what is left when
  // it goes, use only what outlives the tally.
  using LineMaker = std::function<std::string(const Counts& counts)>;

  LogTally(std::size_t kinds, std::chrono::milliseconds interval, LineMaker line);
  // A kind for each name; the line is "<prefix>: " and the NamedCounts.
  LogTally(const std::string& prefix, std::vector<std::string> names, std::chrono::milliseconds interval);
  // Writes what is still counted.
  ~LogTally();
  LogTally(const LogTally&) = delete;
  LogTally& operator=(const LogTally&) = delete;

  // Counts one event of the kind (below kinds); writes the line when it is due.
  void Count(std::size_t kind = 0) EXCLUDES(m_mutex);
  // Writes the line now if anything is counted.
  void Flush() EXCLUDES(m_mutex);
  // Writes the line of every tally of the process whose counts are due: an
  // interval has passed since its last line. Called every few seconds, it
  // brings the counts of a flood that has stopped to the log within their
  // interval, not when the next event comes.
  static void FlushDue();

  // "3 <name of kind 0>, 1 <name of kind 2>": the kinds counted, in order; "" when none was.
  static std::string NamedCounts(const Counts& counts, const std::vector<std::string>& names);

 private:
  void WriteLine(std::chrono::steady_clock::time_point now) REQUIRES(m_mutex);
  bool AnyCounted() const REQUIRES(m_mutex);
  void FlushIfDue(std::chrono::steady_clock::time_point now) EXCLUDES(m_mutex);

  const std::chrono::milliseconds m_interval;
  const LineMaker m_line;
  Mutex m_mutex;
  Counts m_counts GUARDED_BY(m_mutex);
  bool m_loggedOnce GUARDED_BY(m_mutex) = false;
  std::chrono::steady_clock::time_point m_lastLine GUARDED_BY(m_mutex);
};
