/*
 * Appends each request to a list under one mutex and answers true, so the caller under test
 * carries on as if the work had been accepted. The getters return copies, which a test can compare
 * while other threads still add requests. Share tasks can also be passed on to a function the test
 * sets.
 */
#pragma once
// Records what the shares database asks of the controller.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Mutex.h"
#include "shares/SharesController.h"

class FakeSharesController : public SharesController {
 public:
  struct Watch {
    std::string folder;
    int kind;
    bool operator==(const Watch&) const = default;
  };
  struct Task {
    // Copied from the event at the time of the call, so later changes to the event do not alter
    // the record.
    std::string path;
    int kind;
    bool startNow;
    int attempt = 0;
    bool operator==(const Task&) const = default;
  };
  // Where queued tasks go besides the record (the shares database's queue, as the controller's does).
  using Forward = std::function<void(std::shared_ptr<ChangeEvent>)>;

  bool WatchShareFolder(const std::string& folder, int kind) override {
    MutexLock guard(m_mutex);
    m_watches.push_back({folder, kind});
    return true;
  }
  // A null event is recorded as an empty path, kind -1 and attempt 0, and is not forwarded.
  bool QueueShareTask(std::shared_ptr<ChangeEvent> event, bool startNow) override {
    Forward forward;
    {
      MutexLock guard(m_mutex);
      m_tasks.push_back({event ? event->path : std::string(), event ? event->kind : -1, startNow,
                         event ? event->attempt : 0});
      forward = m_forward;
    }
    // Called after the lock is released, so a forward that calls back into this object finds the
    // mutex free.
    if (forward && event) forward(event);
    return true;
  }
  // Recorded like a share task but not forwarded.
  bool QueueToMeTask(std::shared_ptr<ChangeEvent> event, bool startNow) override {
    MutexLock guard(m_mutex);
    m_toMeTasks.push_back({event ? event->path : std::string(), event ? event->kind : -1, startNow,
                           event ? event->attempt : 0});
    return true;
  }
  bool RequestToMeUpdate(bool startNow) override {
    MutexLock guard(m_mutex);
    m_toMeRequests.push_back(startNow);
    return true;
  }

  // An empty function turns forwarding off.
  void SetForward(Forward forward) {
    MutexLock guard(m_mutex);
    m_forward = std::move(forward);
  }
  std::vector<Watch> Watches() const {
    MutexLock guard(m_mutex);
    return m_watches;
  }
  std::vector<Task> Tasks() const {
    MutexLock guard(m_mutex);
    return m_tasks;
  }
  void ClearTasks() {
    MutexLock guard(m_mutex);
    m_tasks.clear();
  }
  std::vector<Task> ToMeTasks() const {
    MutexLock guard(m_mutex);
    return m_toMeTasks;
  }
  std::vector<bool> ToMeRequests() const {
    MutexLock guard(m_mutex);
    return m_toMeRequests;
  }

 private:
  mutable Mutex m_mutex;
  std::vector<Watch> m_watches GUARDED_BY(m_mutex);
  std::vector<Task> m_tasks GUARDED_BY(m_mutex);
  std::vector<Task> m_toMeTasks GUARDED_BY(m_mutex);
  std::vector<bool> m_toMeRequests GUARDED_BY(m_mutex);
  Forward m_forward GUARDED_BY(m_mutex);
};
