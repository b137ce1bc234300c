/*
 * Keeps the control channel in memory: the server's handler, the client's scripted answers and the
 * requests it sent share one FakeControlState under its mutex. The fake client never reaches the
 * fake server: Send answers from the script, while Deliver is what calls the handler.
 */
#include "tests/support/FakeControlChannel.h"

bool FakeSingleInstance::TryAcquire(const std::string&) {
  ++m_attempts;
  if (!m_heldElsewhere) m_held = true;
  return m_held;
}

bool FakeControlState::Deliver(const platform::ControlRequest& request, std::int64_t& answer) {
  // The handler is copied and called after the lock is released, so it may itself call Close or
  // Sent without deadlocking.
  platform::ControlServer::Handler target;
  {
    MutexLock lock(mutex);
    if (!listening) return false;
    target = handler;
  }
  answer = target(request);
  return true;
}

std::vector<platform::ControlRequest> FakeControlState::Sent() {
  MutexLock lock(mutex);
  return sent;
}

bool FakeControlState::IsListening() {
  MutexLock lock(mutex);
  return listening;
}

bool FakeControlServer::Listen(const std::string&, Handler handler) {
  MutexLock lock(m_state->mutex);
  m_state->handler = std::move(handler);
  m_state->listening = true;
  return true;
}

void FakeControlServer::Close() {
  MutexLock lock(m_state->mutex);
  m_state->listening = false;
  m_state->handler = nullptr;
}

bool FakeControlClient::IsRunning(const std::string&) {
  MutexLock lock(m_state->mutex);
  return !m_state->answers.empty() || m_state->repeatLast;
}

bool FakeControlClient::Send(const std::string&, const platform::ControlRequest& request, std::int64_t& answer) {
  MutexLock lock(m_state->mutex);
  m_state->sent.push_back(request);
  // With 5 and 7 scripted and repeatLast set, sends answer 5, 7, 7; without it the third returns
  // false, though its request is recorded.
  if (!m_state->answers.empty()) {
    answer = m_state->answers.front();
    m_state->answers.pop_front();
    m_state->last = answer;
    return true;
  }
  if (!m_state->repeatLast) return false;
  answer = m_state->last;
  return true;
}

void FakeControlState::Script(const std::vector<std::int64_t>& scripted, bool repeatLastAnswer) {
  MutexLock lock(mutex);
  answers.assign(scripted.begin(), scripted.end());
  repeatLast = repeatLastAnswer;
}
