#pragma once
// Hands each received message to the first matching handler, on the calling
// thread or on a "protocol_message_handler" thread. Those threads are started
// on a peer's behalf, so at most maxHandlerThreads run at once; a threaded
// message that finds them all busy waits in a bounded queue and is taken by
// the next thread that is done with its message. Dispatch never waits: it is
// called on the connection's only I/O thread. A message beyond the queue's
// bound is refused; the connection avoids that by not reading while
// QueueFull() holds, and reads again when the room callback tells it.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

#include "platform/Mutex.h"
#include "base/ThreadRegistry.h"
#include "protocol/MessageHandler.h"

class MessageDispatcher {
 public:
  static constexpr const char* kHandlerThreadName = "protocol_message_handler";

  explicit MessageDispatcher(ClientController* owner, std::size_t maxHandlerThreads = 4,
                             std::size_t maxWaitingMessages = 16);
  // Stops the handler threads and waits for them, except for the calling
  // thread when it is one of them.
  ~MessageDispatcher();
  MessageDispatcher(const MessageDispatcher&) = delete;
  MessageDispatcher& operator=(const MessageDispatcher&) = delete;

  // Replaces the handler list; call before the first Dispatch.
  void SetHandlers(MessageHandlerList handlers);
  // Called on a handler thread each time it frees room for a threaded message
  // (it took a waiting one, or it ends). Must not block.
  void SetRoomCallback(std::function<void()> callback);

  // True when a handler took the message: the result of Handle, or true at
  // once for a threaded handler (running, or waiting for a thread). False when
  // none matches, when the queue is full, when no thread can be started, or
  // when the dispatcher is stopping.
  bool Dispatch(const std::shared_ptr<Message>& message);
  // True while a further threaded message would be refused.
  bool QueueFull() const;
  std::size_t WaitingMessages() const;

  // Drops the waiting messages and asks the handler threads to stop; later
  // threaded messages are refused.
  void StopHandlerThreads();
  // Waits without limit until every handler thread of this dispatcher has
  // ended; on one of them, until every other one has.
  void WaitHandlerThreads();
  std::size_t RunningHandlerThreads() const;

 private:
  struct Work {
    std::shared_ptr<MessageHandler> handler;
    std::shared_ptr<Message> message;
  };
  // Shared with the handler threads, which may outlive the dispatcher.
  struct Slots {
    mutable Mutex mutex;
    std::condition_variable ended;  // a thread has ended
    std::size_t busy GUARDED_BY(mutex) = 0;   // threads that hold a message or are about to take one
    std::size_t alive GUARDED_BY(mutex) = 0;  // threads that have not finished yet
    bool stopping GUARDED_BY(mutex) = false;
    std::deque<Work> waiting GUARDED_BY(mutex);
    ThreadSet threads GUARDED_BY(mutex);
    std::function<void()> onRoom GUARDED_BY(mutex);
  };

  static void RunHandlerThread(const std::shared_ptr<Slots>& slots, ClientController* owner, Work work);
  bool StartHandlerThread(Work work) REQUIRES(m_slots->mutex);
  bool QueueFullLocked() const REQUIRES(m_slots->mutex);

  ClientController* m_pOwner;
  const std::size_t m_nMaxThreads;
  const std::size_t m_nMaxWaiting;
  MessageHandlerList m_handlers;
  const std::shared_ptr<Slots> m_slots;
};
