#pragma once
// Hands each received message to the first matching handler, on the calling
// thread or on a "protocol_message_handler" thread of its own. Those threads
// are started on a peer's behalf, so at most maxHandlerThreads run at once:
// a further threaded message waits (and with it the reading of the
// connection) until one ends.
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "base/ThreadRegistry.h"
#include "protocol/MessageHandler.h"

class MessageDispatcher {
 public:
  static constexpr const char* kHandlerThreadName = "protocol_message_handler";

  explicit MessageDispatcher(ClientController* owner, std::size_t maxHandlerThreads = 4);
  ~MessageDispatcher();
  MessageDispatcher(const MessageDispatcher&) = delete;
  MessageDispatcher& operator=(const MessageDispatcher&) = delete;

  // Replaces the handler list; call before the first Dispatch.
  void SetHandlers(MessageHandlerList handlers);
  // True when a handler took the message: the result of Handle, or true at
  // once for a handler on its own thread. False when none matches, or when
  // the dispatcher is stopping and no thread may be started any more.
  bool Dispatch(const std::shared_ptr<Message>& message);

  // Asks this dispatcher's handler threads to stop and releases a Dispatch
  // that waits for a free thread; later threaded messages are refused.
  void StopHandlerThreads();
  // Waits without limit until every handler thread of this dispatcher has ended.
  void WaitHandlerThreads();
  std::size_t RunningHandlerThreads() const;

 private:
  // Shared with the handler threads, whose finish callable may run after the
  // dispatcher itself is gone.
  struct Slots {
    mutable std::mutex mutex;
    std::condition_variable freed;
    std::size_t running = 0;
    bool stopping = false;
    ThreadSet threads;
  };

  ClientController* m_pOwner;
  std::size_t m_nMaxThreads;
  MessageHandlerList m_handlers;
  std::shared_ptr<Slots> m_slots;
};
