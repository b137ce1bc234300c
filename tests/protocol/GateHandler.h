#pragma once
// A threaded handler for tests that holds every message at a gate until the
// test opens it or the handler thread is asked to stop, and tells how many
// entered and how many ran at once. It records each message with the fake
// controller on entry.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/Mutex.h"
#include "base/Thread.h"
#include "protocol/MessageHandler.h"
#include "tests/protocol/FakeController.h"

class GateHandler : public MessageHandler {
 public:
  enum class Outcome { kTrue, kFalse, kThrow };

  explicit GateHandler(std::string name = "search_result", Outcome outcome = Outcome::kTrue)
      : m_name(std::move(name)), m_outcome(outcome) {}

  bool Handle(ClientController* owner, const std::shared_ptr<Message>& message) override {
    if (owner) static_cast<FakeController*>(owner)->RecordMessage(message);
    {
      MutexLock lock(m_mutex);
      ++m_nEntered;
      ++m_nRunning;
      m_nMaxRunning = std::max(m_nMaxRunning, m_nRunning);
      m_changed.notify_all();
      // A stop request comes without a notification: look at it now and then.
      while (!lock.WaitFor(m_changed, std::chrono::milliseconds(20), [&]() REQUIRES(m_mutex) { return m_bOpen; })) {
        if (CheckStopOrPause() == 1) break;
      }
      --m_nRunning;
    }
    if (m_outcome == Outcome::kThrow) throw std::runtime_error("handler failed");
    return m_outcome == Outcome::kTrue;
  }
  bool RunsInOwnThread() const override { return true; }
  const char* MessageName() const override { return m_name.c_str(); }

  void Open() {
    MutexLock lock(m_mutex);
    m_bOpen = true;
    m_changed.notify_all();
  }
  // False when fewer than count entered within the fail-safe time.
  bool WaitEntered(int count) {
    MutexLock lock(m_mutex);
    return lock.WaitFor(m_changed, kFailSafe, [&]() REQUIRES(m_mutex) { return m_nEntered >= count; });
  }
  int Entered() {
    MutexLock lock(m_mutex);
    return m_nEntered;
  }
  int Running() {
    MutexLock lock(m_mutex);
    return m_nRunning;
  }
  int MaxRunning() {
    MutexLock lock(m_mutex);
    return m_nMaxRunning;
  }

 private:
  const std::string m_name;
  const Outcome m_outcome;
  Mutex m_mutex;
  std::condition_variable m_changed;
  bool m_bOpen GUARDED_BY(m_mutex) = false;
  int m_nEntered GUARDED_BY(m_mutex) = 0;
  int m_nRunning GUARDED_BY(m_mutex) = 0;
  int m_nMaxRunning GUARDED_BY(m_mutex) = 0;
};
