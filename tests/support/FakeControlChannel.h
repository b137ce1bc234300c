#pragma once
// Stand-ins for the single-instance lock and the control channel: a lock
// that is free or held by "another process", a server that keeps its handler
// so a test can send requests as a peer would, and a client that records
// what it sends and answers from a script.
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Mutex.h"
#include "platform/ControlChannel.h"
#include "platform/SingleInstance.h"

class FakeSingleInstance final : public platform::SingleInstance {
 public:
  explicit FakeSingleInstance(bool heldElsewhere) : m_heldElsewhere(heldElsewhere) {}
  bool TryAcquire(const std::string& name) override;
  bool IsHeld() const override { return m_held; }
  int Attempts() const { return m_attempts; }

 private:
  bool m_heldElsewhere;
  bool m_held = false;
  int m_attempts = 0;
};

// What the fake server and client share, so a test keeps it after handing
// the fakes over.
struct FakeControlState {
  Mutex mutex;
  platform::ControlServer::Handler handler GUARDED_BY(mutex);
  bool listening GUARDED_BY(mutex) = false;
  std::vector<platform::ControlRequest> sent GUARDED_BY(mutex);
  // Answers of the running client in order; an empty script means nobody answers.
  std::deque<std::int64_t> answers GUARDED_BY(mutex);
  // Once the script is used up, this answer repeats (nobody answers when unset).
  bool repeatLast GUARDED_BY(mutex) = false;
  std::int64_t last GUARDED_BY(mutex) = 0;

  // The running client's answers; repeatLastAnswer keeps giving the last one.
  void Script(const std::vector<std::int64_t>& scripted, bool repeatLastAnswer = false);
  // As a peer would: calls the listening handler; false when nothing listens.
  bool Deliver(const platform::ControlRequest& request, std::int64_t& answer);
  std::vector<platform::ControlRequest> Sent();
  bool IsListening();
};

class FakeControlServer final : public platform::ControlServer {
 public:
  explicit FakeControlServer(std::shared_ptr<FakeControlState> state) : m_state(std::move(state)) {}
  bool Listen(const std::string& windowClass, Handler handler) override;
  void Close() override;

 private:
  std::shared_ptr<FakeControlState> m_state;
};

class FakeControlClient final : public platform::ControlClient {
 public:
  explicit FakeControlClient(std::shared_ptr<FakeControlState> state) : m_state(std::move(state)) {}
  bool IsRunning(const std::string& windowClass) override;
  bool Send(const std::string& windowClass, const platform::ControlRequest& request, std::int64_t& answer) override;

 private:
  std::shared_ptr<FakeControlState> m_state;
};
