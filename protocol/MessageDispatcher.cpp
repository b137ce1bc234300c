/*
 * Picks a handler for a message and runs it either in place or through the shared slot state,
 * where two counters are kept apart: busy decides whether a new thread may start, alive decides
 * when waiting for the threads may end. A message enters at Dispatch, goes to a new thread or into
 * the queue, and a running thread pulls queued ones until none is left. Counters, queue and thread
 * set change only under the slot mutex, while handlers and the room callback run outside it on
 * handler threads. Stopping has to come before waiting.
 */
#include "protocol/MessageDispatcher.h"

#include <exception>
#include <string>

#include "base/Logger.h"
#include "base/Thread.h"

namespace {

// The dispatcher state that the calling handler thread serves, so that a
// handler which ends its own dispatcher does not wait for itself.
thread_local const void* t_servedSlots = nullptr;

}  // namespace

MessageDispatcher::MessageDispatcher(ClientController* owner, std::size_t maxHandlerThreads,
                                     std::size_t maxWaitingMessages)
    : m_pOwner(owner),
      m_nMaxThreads(maxHandlerThreads == 0 ? 1 : maxHandlerThreads),
      m_nMaxWaiting(maxWaitingMessages),
      m_slots(std::make_shared<Slots>()) {}

// The order matters: the stop flag and the emptied queue keep threads from taking further
// messages, so the wait lasts no longer than the handlers already running.
MessageDispatcher::~MessageDispatcher() {
  StopHandlerThreads();
  WaitHandlerThreads();
}

void MessageDispatcher::SetHandlers(MessageHandlerList handlers) { m_handlers = std::move(handlers); }

void MessageDispatcher::SetRoomCallback(std::function<void()> callback) {
  MutexLock lock(m_slots->mutex);
  m_slots->onRoom = std::move(callback);
}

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

  MutexLock lock(m_slots->mutex);
  if (m_slots->stopping) {
    Log("Message '" + message->GetName() + "' dropped: the connection is closing");
    return false;
  }
  // A thread gives up its busy slot only when the queue is empty or the dispatcher is stopping, so
  // a free slot here means nobody waits and the new message overtakes none. With 4 threads and a
  // queue of 16, the 21st unfinished threaded message is refused.
  if (m_slots->busy < m_nMaxThreads) return StartHandlerThread({handler, message});
  if (m_slots->waiting.size() >= m_nMaxWaiting) {
    Log("PROTOCOL: Message '" + message->GetName() + "' refused: " + std::to_string(m_slots->waiting.size()) +
        " messages already wait for a handler thread");
    return false;
  }
  m_slots->waiting.push_back({handler, message});
  Log("PROTOCOL: Message '" + message->GetName() + "' waits for a handler thread (" +
      std::to_string(m_slots->waiting.size()) + " waiting)");
  return true;
}

bool MessageDispatcher::StartHandlerThread(Work work) {
  // Copied first because work is moved into the thread's callable, and the failure log still needs
  // the name.
  const std::string name = work.message->GetName();
  ++m_slots->busy;
  ++m_slots->alive;
  std::shared_ptr<Slots> slots = m_slots;
  ClientController* owner = m_pOwner;
  // Holds the slots rather than the dispatcher, so a thread can still count itself out after the
  // dispatcher is gone.
  auto finish = [slots](std::shared_ptr<Halcor::Thread> thread) {
    MutexLock lock(slots->mutex);
    slots->threads.erase(thread);
    --slots->alive;
    slots->ended.notify_all();
  };
  // Started under the slot lock: a thread that ends at once blocks in its
  // finish callable until it is in the set.
  auto thread = StartThread(
      kHandlerThreadName,
      [slots, owner, work = std::move(work)]() mutable { RunHandlerThread(slots, owner, std::move(work)); }, {}, {},
      finish);
  if (!thread) {
    --m_slots->busy;
    --m_slots->alive;
    m_slots->ended.notify_all();
    Log("Message '" + name + "' dropped: no handler thread could be started");
    return false;
  }
  m_slots->threads.insert(thread);
  return true;
}

void MessageDispatcher::RunHandlerThread(const std::shared_ptr<Slots>& slots, ClientController* owner, Work work) {
  t_servedSlots = slots.get();
  for (;;) {
    try {
      work.handler->Handle(owner, work.message);
    } catch (const std::exception& e) {
      Log("PROTOCOL: Handler of '" + work.message->GetName() + "' failed: " + e.what());
    } catch (...) {
      Log("PROTOCOL: Handler of '" + work.message->GetName() + "' failed");
    }
    // Releases the handler and message before the lock is taken and before the thread ends or
    // waits on the callback.
    work = {};
    std::function<void()> onRoom;
    bool more = false;
    {
      MutexLock lock(slots->mutex);
      if (!slots->stopping && !slots->waiting.empty()) {
        work = std::move(slots->waiting.front());
        slots->waiting.pop_front();
        more = true;
      } else {
        // Given up under the lock that Dispatch queues under, so no message
        // is left waiting for a thread that has already decided to end.
        --slots->busy;
      }
      onRoom = slots->onRoom;
    }
    // Called from a copy after unlocking, since a callback that asks QueueFull() would otherwise
    // block on the mutex its own thread holds.
    if (onRoom) onRoom();
    if (!more) break;
  }
  t_servedSlots = nullptr;
}

bool MessageDispatcher::QueueFull() const {
  MutexLock lock(m_slots->mutex);
  return QueueFullLocked();
}

bool MessageDispatcher::QueueFullLocked() const {
  return m_slots->busy >= m_nMaxThreads && m_slots->waiting.size() >= m_nMaxWaiting;
}

std::size_t MessageDispatcher::WaitingMessages() const {
  MutexLock lock(m_slots->mutex);
  return m_slots->waiting.size();
}

void MessageDispatcher::StopHandlerThreads() {
  ThreadSet threads;
  {
    MutexLock lock(m_slots->mutex);
    m_slots->stopping = true;
    if (!m_slots->waiting.empty()) {
      Log("PROTOCOL: " + std::to_string(m_slots->waiting.size()) +
          " messages that waited for a handler thread dropped: the connection is closing");
      m_slots->waiting.clear();
    }
    // A copy, so that StopThreads runs without the slot lock, which ending threads need to erase
    // themselves from the set.
    threads = m_slots->threads;
  }
  StopThreads(threads);
}

void MessageDispatcher::WaitHandlerThreads() {
  // A handler thread stays counted in alive until its finish callable runs, which is after this
  // call returns; waiting for 0 there would never end, so it waits for 1.
  const std::size_t self = t_servedSlots == m_slots.get() ? 1 : 0;
  MutexLock lock(m_slots->mutex);
  if (self) Log("PROTOCOL: A message handler thread ends its own dispatcher; it does not wait for itself");
  // The finish callable counts a thread out; Thread::Wait alone may return
  // just before it runs.
  lock.Wait(m_slots->ended, [&]() REQUIRES(m_slots->mutex) { return m_slots->alive <= self; });
}

std::size_t MessageDispatcher::RunningHandlerThreads() const {
  MutexLock lock(m_slots->mutex);
  return m_slots->alive;
}
