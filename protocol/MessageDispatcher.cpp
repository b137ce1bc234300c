#include "protocol/MessageDispatcher.h"

#include "base/Logger.h"
#include "base/Thread.h"

MessageDispatcher::MessageDispatcher(ClientController* owner, std::size_t maxHandlerThreads)
    : m_pOwner(owner), m_nMaxThreads(maxHandlerThreads == 0 ? 1 : maxHandlerThreads),
      m_slots(std::make_shared<Slots>()) {}

MessageDispatcher::~MessageDispatcher() {
  StopHandlerThreads();
  WaitHandlerThreads();
}

void MessageDispatcher::SetHandlers(MessageHandlerList handlers) { m_handlers = std::move(handlers); }

bool MessageDispatcher::Dispatch(const std::shared_ptr<Message>& message) {
  std::shared_ptr<MessageHandler> handler;
  for (const auto& candidate : m_handlers) {
    if (candidate && candidate->Matches(m_pOwner, message)) {
      handler = candidate;
      break;
    }
  }
  if (!handler) return false;
  Log("Found handler for message '" + message->GetName() + "'");
  if (!handler->RunsInOwnThread()) return handler->Handle(m_pOwner, message);

  std::shared_ptr<Slots> slots = m_slots;
  {
    std::unique_lock<std::mutex> lock(slots->mutex);
    if (slots->running >= m_nMaxThreads && !slots->stopping) {
      Log("Waiting for a free message handler thread for '" + message->GetName() + "'");
      slots->freed.wait(lock, [&] { return slots->running < m_nMaxThreads || slots->stopping; });
    }
    if (slots->stopping) {
      Log("Message '" + message->GetName() + "' dropped: the connection is closing");
      return false;
    }
    ++slots->running;
  }
  ClientController* owner = m_pOwner;
  auto finish = [slots](std::shared_ptr<Halcor::Thread> thread) {
    std::lock_guard<std::mutex> lock(slots->mutex);
    slots->threads.erase(thread);
    --slots->running;
    slots->freed.notify_all();
  };
  // Started under the slot lock: a thread that ends at once blocks in its
  // finish callable until the thread is in the set.
  std::lock_guard<std::mutex> lock(slots->mutex);
  auto thread = StartThread(
      kHandlerThreadName, [handler, message, owner] { handler->Handle(owner, message); }, {}, {}, finish);
  if (!thread) {
    --slots->running;
    slots->freed.notify_all();
    Log("Message '" + message->GetName() + "' dropped: no handler thread could be started");
    return false;
  }
  slots->threads.insert(thread);
  return true;
}

void MessageDispatcher::StopHandlerThreads() {
  ThreadSet threads;
  {
    std::lock_guard<std::mutex> lock(m_slots->mutex);
    m_slots->stopping = true;
    threads = m_slots->threads;
    m_slots->freed.notify_all();
  }
  StopThreads(threads);
}

void MessageDispatcher::WaitHandlerThreads() {
  std::unique_lock<std::mutex> lock(m_slots->mutex);
  // The finish callable empties the set; Thread::Wait alone may return just
  // before it runs.
  m_slots->freed.wait(lock, [&] { return m_slots->running == 0; });
}

std::size_t MessageDispatcher::RunningHandlerThreads() const {
  std::lock_guard<std::mutex> lock(m_slots->mutex);
  return m_slots->running;
}
