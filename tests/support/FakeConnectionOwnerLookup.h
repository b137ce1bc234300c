#pragma once
// Owner lookups whose answer a test sets: every connection's other end is
// held by the account given, or no owner can be learned at all. Counts the
// lookups, which may come from any of the server's threads.
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/ConnectionOwnerLookup.h"
#include "platform/Mutex.h"

class FakeConnectionOwnerLookup final : public platform::ConnectionOwnerLookup {
 public:
  static constexpr std::uint32_t kOwnAccount = 1000;

  void SetAnswer(platform::ConnectionOwner answer) {
    MutexLock lock(m_mutex);
    m_answer = std::move(answer);
  }
  void AnswerAccount(std::uint32_t uid) {
    platform::ConnectionOwner answer;
    answer.kind = platform::ConnectionOwner::Kind::kAccount;
    answer.uid = uid;
    SetAnswer(std::move(answer));
  }
  void AnswerUnavailable(std::string reason) {
    platform::ConnectionOwner answer;
    answer.reason = std::move(reason);
    SetAnswer(std::move(answer));
  }
  int Lookups() const { return m_lookups.load(); }

  std::uint32_t OwnAccount() const override { return kOwnAccount; }
  platform::ConnectionOwner PeerOf(int) const override {
    ++m_lookups;
    MutexLock lock(m_mutex);
    return m_answer;
  }

 private:
  mutable Mutex m_mutex;
  platform::ConnectionOwner m_answer GUARDED_BY(m_mutex) = OwnAnswer();
  mutable std::atomic<int> m_lookups{0};

  static platform::ConnectionOwner OwnAnswer() {
    platform::ConnectionOwner answer;
    answer.kind = platform::ConnectionOwner::Kind::kAccount;
    answer.uid = kOwnAccount;
    return answer;
  }
};
