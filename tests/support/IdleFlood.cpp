/*
 * Holds a fixed number of silent connections open from one background thread. Each slot goes from
 * no descriptor to connecting to connected, and back to a new connect when the server closes it.
 * Only the thread touches the slots; other threads see the two atomic counters and set the stop
 * flag.
 */
#include "tests/support/IdleFlood.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

IdleFlood::IdleFlood(std::uint16_t port, std::size_t count)
    : m_port(port), m_count(count), m_thread([this] { Run(); }) {}

IdleFlood::~IdleFlood() {
  // The flag must be set before the join, or Run would never leave its loop. A step waits at most
  // 10 ms in poll, so the join is short.
  m_stop = true;
  m_thread.join();
}

void IdleFlood::Open(Slot& slot) const {
  slot.connected = false;
  slot.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (slot.fd < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(m_port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The socket does not block, so a connect under way reports EINPROGRESS; Step finds out later
  // how it ended.
  if (connect(slot.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 || errno == EINPROGRESS) return;
  // Refused or out of ports for a moment: tried again at the next step.
  close(slot.fd);
  slot.fd = -1;
}

void IdleFlood::Drop(Slot& slot) {
  // A slot whose connect never completed was not counted, so it must not be subtracted; below zero
  // the unsigned counter would wrap.
  if (slot.connected) --m_connected;
  close(slot.fd);
  slot.fd = -1;
  slot.connected = false;
}

void IdleFlood::Step(std::vector<Slot>& slots) {
  std::vector<pollfd> ready;
  ready.reserve(slots.size());
  for (const Slot& slot : slots) {
    // A finished connect shows as writable, a close by the server as readable. Slots without a
    // descriptor hold -1, which poll skips, but they keep their place so that ready[i] matches
    // slots[i].
    ready.push_back({slot.fd, static_cast<short>(slot.connected ? POLLIN : POLLOUT), 0});
  }
  poll(ready.data(), ready.size(), 10);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    Slot& slot = slots[i];
    if (slot.fd < 0) {
      Open(slot);
      continue;
    }
    if (ready[i].revents == 0) continue;
    if (!slot.connected) {
      int error = 0;
      socklen_t size = sizeof error;
      // Being writable does not mean success: a refused connect wakes poll too, and SO_ERROR tells
      // the two apart.
      if (getsockopt(slot.fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) {
        slot.connected = true;
        ++m_connected;
      } else {
        Drop(slot);
        Open(slot);
      }
      continue;
    }
    char byte = 0;
    const ssize_t got = recv(slot.fd, &byte, 1, MSG_DONTWAIT);
    // Bytes from the server are discarded one at a time and the connection stays. Zero means
    // closed, and errors other than these two count as closed as well.
    if (got > 0 || (got < 0 && (errno == EAGAIN || errno == EINTR))) continue;
    Drop(slot);
    ++m_closed;
    Open(slot);
  }
}

void IdleFlood::Run() {
  std::vector<Slot> slots(m_count);
  for (Slot& slot : slots) Open(slot);
  while (!m_stop) Step(slots);
  for (Slot& slot : slots) {
    if (slot.fd >= 0) Drop(slot);
  }
}
