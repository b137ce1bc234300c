#pragma once
// The contact adds that wait for the service's verdict. A page's thread
// begins an add, sends the request and waits, holding nothing else, until
// the "protocol" thread hands in the verdict for that user or its time is
// up. Every add has a verdict of its own: a second add of the same user
// never resets the first's, and a verdict reaches every add of that user
// that has none yet.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <string>

#include "platform/Mutex.h"

class ContactAddWaiters {
 public:
  using AddId = std::uint64_t;
  static constexpr int kNoVerdict = -1;

  // Registers an add before its request goes out, so no verdict is missed.
  AddId Begin(const std::string& userId) EXCLUDES(m_mutex);
  // Waits at most limit for the add's verdict (1 accepted, 0 refused,
  // kNoVerdict when none came) and forgets the add.
  int Wait(AddId add, std::chrono::milliseconds limit) EXCLUDES(m_mutex);
  // The service's answer for userId: valid 1 accepts, anything else
  // refuses. False when no add of that user waits for one (a late answer).
  bool Answer(const std::string& userId, std::int32_t valid) EXCLUDES(m_mutex);

 private:
  struct Add {
    std::string userId;
    int verdict = kNoVerdict;
  };

  Mutex m_mutex;
  std::condition_variable m_answered;
  AddId m_nextId GUARDED_BY(m_mutex) = 1;
  std::map<AddId, Add> m_adds GUARDED_BY(m_mutex);
};
