#pragma once
// A platform directory watch that a test drives: it refuses watches with a
// chosen error, or accepts them and lets the test send changes.
#include <map>
#include <mutex>
#include <string>

#include "platform/DirectoryWatch.h"

class FakeDirectoryWatch : public platform::DirectoryWatch {
 public:
  int Watch(const std::string& root, Callback callback) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_watchCalls;
    if (m_refuseWith) return m_refuseWith;
    m_callbacks[root] = std::move(callback);
    return 0;
  }
  void Unwatch(const std::string& root) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callbacks.erase(root);
  }
  bool IsNetworkFileSystem(const std::string&) const override { return m_network; }
  void Shutdown() override {}

  void RefuseWith(int error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refuseWith = error;
  }
  void SetNetwork(bool network) { m_network = network; }
  int WatchCalls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_watchCalls;
  }
  // Sends a change as the poll thread would (the caller's thread stands in for it).
  bool Send(const std::string& root, platform::DirectoryChange change, const std::string& relative, int error = 0) {
    Callback callback;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      const auto it = m_callbacks.find(root);
      if (it == m_callbacks.end()) return false;
      callback = it->second;
    }
    callback(root, change, relative, error);
    return true;
  }

 private:
  mutable std::mutex m_mutex;
  std::map<std::string, Callback> m_callbacks;
  int m_refuseWith = 0;
  bool m_network = false;
  int m_watchCalls = 0;
};
