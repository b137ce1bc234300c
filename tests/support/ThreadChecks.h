#pragma once
// What tests of the client's threads ask of them: whether one is still
// running or registered, and a worker body that runs until it is asked to stop.
#include <chrono>
#include <string>
#include <thread>

#include "base/Thread.h"
#include "base/ThreadRegistry.h"

// Whether a registered thread whose name matches the expression has not finished.
inline bool Running(const std::string& expression) {
  for (const auto& thread : ThreadRegistry::Instance().FindThreadsMatching(expression)) {
    if (thread->GetState() < Halcor::Thread::kFinished) return true;
  }
  return false;
}

// Yields until the thread has left the registry (the last step of its run).
inline void WaitUnregistered(const std::string& name) {
  while (!ThreadRegistry::Instance().FindThreadsByName(name).empty()) std::this_thread::yield();
}

// A database worker that runs until it is asked to stop.
inline void RunUntilStopped(bool) {
  while (CheckStopOrPause() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
