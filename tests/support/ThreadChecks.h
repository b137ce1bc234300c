#pragma once
// What tests of the client's threads ask of them: whether one is still
// running, and a worker body that runs until it is asked to stop.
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

// A database worker that runs until it is asked to stop.
inline void RunUntilStopped(bool) {
  while (CheckStopOrPause() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
