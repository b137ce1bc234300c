/*
 * Delivers watch notifications on a single thread fed by a locked queue. Acquire hands out one
 * shared object through a weak pointer, so the thread lasts only as long as somebody holds it.
 * Posting numbers a notification, and Run records the last number delivered, which is what
 * PostAndWait waits for.
 */
#include "shares/WatchDeliveryThread.h"

#include <deque>
#include <thread>

#include "base/Logger.h"
#include "platform/Mutex.h"
#include "platform/Env.h"
#include "shares/DelayedWatchHandler.h"

// Shared by the poster object and the thread, since the thread can outlive the object. One
// condition variable signals new work, deliveries and the end, hence NotifyAll throughout.
struct WatchDeliveryThread::Queue {
  Mutex mutex;
  ConditionVariable changed;
  std::deque<std::unique_ptr<WatchNotification>> pending GUARDED_BY(mutex);
  std::uint64_t posted GUARDED_BY(mutex) = 0;
  std::uint64_t delivered GUARDED_BY(mutex) = 0;  // every notification up to this one
  bool stopping GUARDED_BY(mutex) = false;
  bool ended GUARDED_BY(mutex) = false;
  std::thread::id thread GUARDED_BY(mutex);

  static void Deliver(std::unique_ptr<WatchNotification> notification) {
    // An exception that left this function would end the thread's function and with it the
    // process.
    try {
      notification->handler->Deliver(*notification);
    } catch (const std::exception& error) {
      Log(std::string("SHARES:: A watch handler failed on a notification: ") + error.what());
    } catch (...) {
      Log("SHARES:: A watch handler failed on a notification");
    }
    // Freed here, off the lock: the last notification of a handler may hold
    // the last reference to this thread's poster.
    notification.reset();
  }

  void Run() EXCLUDES(mutex) {
    {
      MutexLock lock(mutex);
      thread = std::this_thread::get_id();
    }
    for (;;) {
      std::unique_ptr<WatchNotification> next;
      {
        MutexLock lock(mutex);
        while (pending.empty() && !stopping) changed.Wait(mutex);
        // Stopping ends the loop only once the queue is empty, so everything already posted is
        // still delivered.
        if (pending.empty()) break;
        next = std::move(pending.front());
        pending.pop_front();
      }
      // Read before the move, which gives the notification away.
      const std::uint64_t sequence = next->sequence;
      Deliver(std::move(next));
      MutexLock lock(mutex);
      delivered = sequence;
      changed.NotifyAll();
    }
    MutexLock lock(mutex);
    ended = true;
    changed.NotifyAll();
  }
};

namespace {
Mutex g_instanceMutex;
std::weak_ptr<WatchDeliveryThread> g_instance GUARDED_BY(g_instanceMutex);
}  // namespace

std::shared_ptr<WatchDeliveryThread> WatchDeliveryThread::Acquire() {
  // Held while the thread starts, so that two first callers cannot start two threads.
  MutexLock lock(g_instanceMutex);
  if (auto existing = g_instance.lock()) return existing;
  auto queue = std::make_shared<Queue>();
  std::string reason;
  if (!platform::GetEnv().StartThread([queue] { queue->Run(); }, &reason)) {
    Log("SHARES:: The watch delivery thread could not be started: " + reason);
    return nullptr;
  }
  std::shared_ptr<WatchDeliveryThread> created(new WatchDeliveryThread(queue));
  g_instance = created;
  return created;
}

WatchDeliveryThread::WatchDeliveryThread(std::shared_ptr<Queue> queue) : m_queue(std::move(queue)) {}

WatchDeliveryThread::~WatchDeliveryThread() {
  MutexLock lock(m_queue->mutex);
  m_queue->stopping = true;
  m_queue->changed.NotifyAll();
  // The last poster may go away on the delivery thread; it then ends by itself.
  if (m_queue->thread == std::this_thread::get_id()) return;
  while (!m_queue->ended) m_queue->changed.Wait(m_queue->mutex);
}

void WatchDeliveryThread::Post(std::unique_ptr<WatchNotification> notification) {
  MutexLock lock(m_queue->mutex);
  // Numbered under the same lock as the push, so the numbers follow the queue order.
  notification->sequence = ++m_queue->posted;
  m_queue->pending.push_back(std::move(notification));
  m_queue->changed.NotifyAll();
}

void WatchDeliveryThread::PostAndWait(std::unique_ptr<WatchNotification> notification) {
  // Waiting here on the delivery thread would block the only thread able to deliver.
  if (OnDeliveryThread()) {
    Queue::Deliver(std::move(notification));
    return;
  }
  MutexLock lock(m_queue->mutex);
  // With four posted before, this one gets 5 and the wait lasts until delivered reaches 5 or the
  // thread has ended.
  const std::uint64_t sequence = notification->sequence = ++m_queue->posted;
  m_queue->pending.push_back(std::move(notification));
  m_queue->changed.NotifyAll();
  while (m_queue->delivered < sequence && !m_queue->ended) m_queue->changed.Wait(m_queue->mutex);
}

bool WatchDeliveryThread::OnDeliveryThread() const {
  MutexLock lock(m_queue->mutex);
  return m_queue->thread == std::this_thread::get_id();
}
