#pragma once
// The change events waiting for the next update pass. Events are queued from
// any thread (the folder watcher, the timer, transfers) while a pass runs;
// the pass takes them all at once. A second event for a path that is queued
// already only changes the queued event's kind, so a burst of changes to one
// file costs one update; "shared folder added" is never merged.
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Mutex.h"
#include "shares/ChangeEvent.h"

class ChangeQueue {
 public:
  using Events = std::vector<std::shared_ptr<ChangeEvent>>;

  // keepKind5: the download folder's queue, where kind 5 is a nick change
  // and is kept; elsewhere it is a wake-up and dropped.
  explicit ChangeQueue(bool keepKind5 = false) : m_keepKind5(keepKind5) {}
  ChangeQueue(const ChangeQueue&) = delete;
  ChangeQueue& operator=(const ChangeQueue&) = delete;

  // False when the event was dropped: null, or a wake-up, which changes nothing.
  bool Queue(std::shared_ptr<ChangeEvent> event) EXCLUDES(m_mutex);
  // Every queued event, oldest first; the queue is left empty.
  Events TakeAll() EXCLUDES(m_mutex);
  // Events a pass had taken but not applied go back before those queued
  // since, in their order; where an event for the same path was queued since,
  // that newer one stands for both.
  void PutBack(const Events& events) EXCLUDES(m_mutex);
  void Clear() EXCLUDES(m_mutex);
  std::size_t Size() const EXCLUDES(m_mutex);

 private:
  static bool Mergeable(const ChangeEvent& event) { return event.kind != ChangeEvent::kSharedFolderAdded; }

  const bool m_keepKind5;
  mutable Mutex m_mutex;
  Events m_events GUARDED_BY(m_mutex);
  // The queued event of each path that later events merge into.
  std::unordered_map<std::string, std::shared_ptr<ChangeEvent>> m_byPath GUARDED_BY(m_mutex);
};
