#pragma once
// Lowers the process's limit of open files to the descriptors it holds now,
// so that the next socket, accept or open fails with EMFILE, as under a
// flood of connections; the limit comes back when the object goes.
#include <sys/resource.h>
#include <unistd.h>

class NoDescriptorLeft {
 public:
  NoDescriptorLeft() {
    const int lowest = dup(0);
    if (lowest < 0 || getrlimit(RLIMIT_NOFILE, &m_saved) != 0) return;
    close(lowest);
    rlimit lowered = m_saved;
    lowered.rlim_cur = static_cast<rlim_t>(lowest);
    m_lowered = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~NoDescriptorLeft() { Restore(); }
  NoDescriptorLeft(const NoDescriptorLeft&) = delete;
  NoDescriptorLeft& operator=(const NoDescriptorLeft&) = delete;

  // Whether the limit came down.
  bool Lowered() const { return m_lowered; }
  // Gives the limit back before the object goes; true when it is back.
  bool Restore() {
    if (m_lowered) m_lowered = setrlimit(RLIMIT_NOFILE, &m_saved) != 0;
    return !m_lowered;
  }

 private:
  rlimit m_saved{};
  bool m_lowered = false;
};
