#pragma once
// Caps the connections on the direct port whose opening has not come yet,
// over the whole port and per remote address, so that peers who connect and
// send nothing hold a bounded number of sockets until their deadline.
//
// The listeners' thread only; no lock.
#include <cstddef>
#include <map>
#include <string>

class PendingOpenings {
 public:
  PendingOpenings(std::size_t maxTotal, std::size_t maxPerAddress)
      : m_maxTotal(maxTotal), m_maxPerAddress(maxPerAddress) {}

  // Counts one more from the address; false, counting nothing, when the port
  // or the address is at its cap.
  bool Admit(const std::string& address);
  // One from the address is no longer pending.
  void Leave(const std::string& address);
  std::size_t Total() const { return m_total; }

 private:
  std::size_t m_maxTotal;
  std::size_t m_maxPerAddress;
  std::size_t m_total = 0;
  std::map<std::string, std::size_t> m_perAddress;
};
