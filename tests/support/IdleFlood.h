#pragma once
// Connections to a loopback port that never send a byte, each opened again
// at once when the server closes it, as a program (or a page in the
// browser, with its preconnects) keeps a count of idle connections up. One
// thread polls them all; it stops, closing them, when the object goes.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

class IdleFlood {
 public:
  IdleFlood(std::uint16_t port, std::size_t count);
  ~IdleFlood();
  IdleFlood(const IdleFlood&) = delete;
  IdleFlood& operator=(const IdleFlood&) = delete;

  // How many are connected now (their connect has completed, and the server has not closed them).
  std::size_t Connected() const { return m_connected.load(); }
  // How many the server has closed so far (each was opened again).
  std::uint64_t Closed() const { return m_closed.load(); }

 private:
  struct Slot {
    int fd = -1;
    bool connected = false;
  };
  void Run();
  void Open(Slot& slot) const;
  // Polls the slots once: marks those connected, opens again those closed or failed.
  void Step(std::vector<Slot>& slots);
  void Drop(Slot& slot);

  const std::uint16_t m_port;
  const std::size_t m_count;
  std::atomic<bool> m_stop{false};
  std::atomic<std::size_t> m_connected{0};
  std::atomic<std::uint64_t> m_closed{0};
  std::thread m_thread;
};
