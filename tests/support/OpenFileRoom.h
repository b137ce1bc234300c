#pragma once
// Raises the process's soft limit of open files to at least a count, within
// the hard limit, for as long as the object lives, so that a test holding
// thousands of connections leaves the others their descriptors.
#include <sys/resource.h>

class OpenFileRoom {
 public:
  explicit OpenFileRoom(rlim_t needed) {
    if (getrlimit(RLIMIT_NOFILE, &m_saved) != 0) return;
    m_hard = m_saved.rlim_max;
    if (m_saved.rlim_cur >= needed) {
      m_enough = true;
      return;
    }
    if (m_hard != RLIM_INFINITY && m_hard < needed) return;
    rlimit raised = m_saved;
    raised.rlim_cur = needed;
    m_raised = m_enough = setrlimit(RLIMIT_NOFILE, &raised) == 0;
  }
  ~OpenFileRoom() {
    if (m_raised) setrlimit(RLIMIT_NOFILE, &m_saved);
  }
  OpenFileRoom(const OpenFileRoom&) = delete;
  OpenFileRoom& operator=(const OpenFileRoom&) = delete;

  // Whether the soft limit is at least the count now.
  bool Enough() const { return m_enough; }
  rlim_t Hard() const { return m_hard; }

 private:
  rlimit m_saved{};
  rlim_t m_hard = 0;
  bool m_raised = false;
  bool m_enough = false;
};
