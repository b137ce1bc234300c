#pragma once
// Records what the shares database asks of the controller.
#include <memory>
#include <string>
#include <vector>

#include "base/Mutex.h"
#include "shares/SharesController.h"

class FakeSharesController : public SharesController {
 public:
  struct Watch {
    std::string folder;
    int kind;
    bool operator==(const Watch&) const = default;
  };
  struct Task {
    std::string path;
    int kind;
    bool startNow;
    bool operator==(const Task&) const = default;
  };

  bool WatchShareFolder(const std::string& folder, int kind) override {
    MutexLock guard(m_mutex);
    m_watches.push_back({folder, kind});
    return true;
  }
  bool QueueShareTask(std::shared_ptr<ChangeEvent> event, bool startNow) override {
    MutexLock guard(m_mutex);
    m_tasks.push_back({event ? event->path : std::string(), event ? event->kind : -1, startNow});
    return true;
  }

  std::vector<Watch> Watches() const {
    MutexLock guard(m_mutex);
    return m_watches;
  }
  std::vector<Task> Tasks() const {
    MutexLock guard(m_mutex);
    return m_tasks;
  }

 private:
  mutable Mutex m_mutex;
  std::vector<Watch> m_watches GUARDED_BY(m_mutex);
  std::vector<Task> m_tasks GUARDED_BY(m_mutex);
};
