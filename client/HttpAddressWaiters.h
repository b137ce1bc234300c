#pragma once
// The pages' requests for the address of a friend's file over HTTP that
// wait for the service's answer. A page's thread begins a wait, sends the
// request and waits, holding nothing else, until the "protocol" thread hands
// in the answer for its key (the friend's id, "/" and the query) or its time
// is up. Every wait has its own entry: two waits with the same key never
// share one, and each answer goes to the oldest wait of its key that has
// none yet (the service answers each request once).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/Mutex.h"

class HttpAddressWaiters {
 public:
  using WaitId = std::uint64_t;

  // Registers a wait before its request goes out, so no answer is missed.
  WaitId Begin(const std::string& key) EXCLUDES(m_mutex);
  // Waits at most limit for the answer and forgets the wait; "" when none came.
  std::string Wait(WaitId wait, std::chrono::milliseconds limit) EXCLUDES(m_mutex);
  // Forgets a wait whose request could not be sent.
  void Cancel(WaitId wait) EXCLUDES(m_mutex);
  // The answer for key; false when no wait of that key is without one (a late answer).
  bool Answer(const std::string& key, const std::string& answer) EXCLUDES(m_mutex);

 private:
  struct Waiting {
    std::string key;
    std::optional<std::string> answer;
  };

  Mutex m_mutex;
  std::condition_variable m_answered;
  WaitId m_nextId GUARDED_BY(m_mutex) = 1;
  std::map<WaitId, Waiting> m_waits GUARDED_BY(m_mutex);
};
