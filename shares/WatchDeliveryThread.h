#pragma once
// The one thread of the process that delivers watcher notifications to
// their handlers, one at a time, in the order they were posted. Shared by
// every delayed handler: the first to acquire it starts the thread, the
// last to let go of it ends the thread once the queue is empty.
#include <memory>

#include "shares/WatchNotification.h"

class WatchDeliveryThread {
 public:
  // Null when the thread cannot be started.
  static std::shared_ptr<WatchDeliveryThread> Acquire();
  ~WatchDeliveryThread();
  WatchDeliveryThread(const WatchDeliveryThread&) = delete;
  WatchDeliveryThread& operator=(const WatchDeliveryThread&) = delete;

  void Post(std::unique_ptr<WatchNotification> notification);
  // Posts and returns once the notification was delivered. On the delivery
  // thread itself it is delivered at once, ahead of the queue.
  void PostAndWait(std::unique_ptr<WatchNotification> notification);
  bool OnDeliveryThread() const;

  struct Queue;

 private:
  explicit WatchDeliveryThread(std::shared_ptr<Queue> queue);
  const std::shared_ptr<Queue> m_queue;
};
