/*
 * Keeps an ordered list of events and a map from path to mergeable event in step under one mutex.
 * Queue rewrites a waiting event found through the map. TakeAll empties both, and PutBack merges
 * returned events in front.
 */
#include "shares/ChangeQueue.h"

#include <utility>

bool ChangeQueue::Queue(std::shared_ptr<ChangeEvent> event) {
  if (!event || (event->kind == ChangeEvent::kWakeUp && !m_keepKind5)) return false;
  MutexLock guard(m_mutex);
  if (Mergeable(*event)) {
    auto queued = m_byPath.find(event->path);
    if (queued != m_byPath.end()) {
      // The event keeps its place and its attempt count; added, then removed leaves one removed
      // event.
      queued->second->kind = event->kind;
      return true;
    }
    m_byPath.emplace(event->path, event);
  }
  m_events.push_back(std::move(event));
  return true;
}

ChangeQueue::Events ChangeQueue::TakeAll() {
  MutexLock guard(m_mutex);
  Events taken;
  taken.swap(m_events);
  // A stale entry would let Queue change an event the pass already holds.
  m_byPath.clear();
  return taken;
}

void ChangeQueue::PutBack(const Events& events) {
  MutexLock guard(m_mutex);
  Events merged;
  merged.reserve(events.size() + m_events.size());
  for (const std::shared_ptr<ChangeEvent>& event : events) {
    if (!event) continue;
    if (Mergeable(*event)) {
      // A later event for the path knows better what happened to it.
      if (m_byPath.count(event->path)) continue;
      m_byPath.emplace(event->path, event);
    }
    merged.push_back(event);
  }
  merged.insert(merged.end(), m_events.begin(), m_events.end());
  m_events.swap(merged);
}

void ChangeQueue::Clear() {
  MutexLock guard(m_mutex);
  m_events.clear();
  m_byPath.clear();
}

std::size_t ChangeQueue::Size() const {
  MutexLock guard(m_mutex);
  return m_events.size();
}
