#pragma once
// A platform directory watch that a test drives: it refuses watches with a
// chosen error, or accepts them and lets the test send changes.
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/DirectoryWatch.h"

class FakeDirectoryWatch : public platform::DirectoryWatch {
 public:
  Started Watch(const std::string& root, Callback callback) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_watchCalls;
    if (m_refuseWith) return {m_refuseWith, 0};
    const WatchId id = m_nextId++;
    m_watches[id] = {root, std::move(callback)};
    return {0, id};
  }
  void Unwatch(WatchId id) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_watches.erase(id);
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
  // Sends a change to every watch of root as the poll thread would (the
  // caller's thread stands in for it); false when root is not watched.
  bool Send(const std::string& root, platform::DirectoryChange change, const std::string& relative, int error = 0) {
    std::vector<Callback> callbacks;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      for (const auto& [id, watch] : m_watches) {
        if (watch.first == root) callbacks.push_back(watch.second);
      }
    }
    for (const Callback& callback : callbacks) callback(root, change, relative, error);
    return !callbacks.empty();
  }

 private:
  mutable std::mutex m_mutex;
  std::map<WatchId, std::pair<std::string, Callback>> m_watches;
  WatchId m_nextId = 1;
  int m_refuseWith = 0;
  bool m_network = false;
  int m_watchCalls = 0;
};
