/*
 * Plays the transfer controller with canned answers: a test sets the list lines, items, picture
 * flag and queue result, and the pages get them back whatever user, list or limit they name. Those
 * arguments go into the record instead, which Calls hands over and empties. Except for
 * KnowsChangesSince, the overrides call Record first and then, where they need stored state, take
 * the mutex themselves.
 */
#pragma once
// The controller behind the transfer pages in their tests: the lists and
// items the test sets, and a record of what the pages asked for.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Mutex.h"
#include "webui/TransfersView.h"

class FakeTransfersView : public TransfersView {
 public:
  int GetTransfersXml(int list, const std::string& userId, std::int64_t since, std::size_t limit,
                      std::string& xml) override {
    Record("list " + std::to_string(list) + " " + userId + " " + std::to_string(since) + " " + std::to_string(limit));
    MutexLock lock(m_mutex);
    // The newline goes before each line and the text is appended, so "<a>" with the lines x and y
    // becomes "<a>", x and y on three lines.
    for (const std::string& line : m_lines) xml.append(1, '\n').append(line);
    // The total is set apart from the lines, so a test can report more transfers than it lists.
    return m_total;
  }
  // Not recorded: the answer to it shows in the list asked for next.
  bool KnowsChangesSince(int, std::int64_t since) override {
    MutexLock lock(m_mutex);
    // The bound itself counts as known: with 100 set, a poll from 100 is answered true and one
    // from 99 false.
    return since >= m_knownSince;
  }
  std::optional<Item> FindTransfer(int list, const std::string& name, const std::string& userId) override {
    Record("find " + std::to_string(list) + " " + name + " " + userId);
    MutexLock lock(m_mutex);
    // Items are found by name alone; the list and user appear in the record but do not narrow the
    // search.
    const auto found = m_items.find(name);
    if (found == m_items.end()) return std::nullopt;
    return found->second;
  }
  bool HasAlbumPicture(const std::string& album, const std::string& file, const std::string& userId,
                       bool thumbnail) override {
    Record("picture " + album + " " + file + " " + userId + (thumbnail ? " thumb" : ""));
    MutexLock lock(m_mutex);
    return m_hasPicture;
  }
  void ControlTransfer(const std::string& userId, const std::string& name, bool uploads, int action,
                       bool prefix) override {
    // Wrapping the first piece in std::string makes the + operators join text, as two plain
    // literals cannot be added. The bars keep a name with spaces readable: "control u|my song|up
    // 2".
    Record(std::string(prefix ? "control-prefix " : "control ") + userId + "|" + name + "|" +
           (uploads ? "up" : "down") + " " + std::to_string(action));
  }
  void RemoveTransfersByCategory(int category, int direction) override {
    Record("remove " + std::to_string(category) + " " + std::to_string(direction));
  }
  Queued QueueAlbumItem(const std::string& userId, const std::string& album, const std::string& name,
                        const std::string& hash, std::int64_t size, int priority, bool thumbnail) override {
    Record("album " + userId + " " + album + " " + name + " " + hash + " " + std::to_string(size) + " " +
           std::to_string(priority) + (thumbnail ? " thumb" : ""));
    MutexLock lock(m_mutex);
    return m_queued;
  }
  Queued QueueNewFiles(std::int64_t start, std::int64_t end, const std::string& userId, const std::string& path,
                       int& files, int& folders) override {
    Record("new " + std::to_string(start) + " " + std::to_string(end) + " " + userId + " " + path);
    // Fixed counts, written even when the queue result set by the test is not kQueued.
    files = 4;
    folders = 1;
    MutexLock lock(m_mutex);
    return m_queued;
  }

  // What the pages asked for since the last call.
  std::vector<std::string> Calls() {
    MutexLock lock(m_mutex);
    return std::exchange(m_calls, {});
  }
  void SetList(std::vector<std::string> lines, int total) {
    MutexLock lock(m_mutex);
    m_lines = std::move(lines);
    m_total = total;
  }
  void SetItem(const std::string& name, Item item) {
    MutexLock lock(m_mutex);
    // A second item under the same name replaces the first.
    m_items[name] = item;
  }
  // Polls from before this time are told the whole list.
  void SetKnownSince(std::int64_t since) {
    MutexLock lock(m_mutex);
    m_knownSince = since;
  }
  void SetHasPicture(bool has) {
    MutexLock lock(m_mutex);
    m_hasPicture = has;
  }
  void SetQueued(Queued queued) {
    MutexLock lock(m_mutex);
    m_queued = queued;
  }

 private:
  // Locks and unlocks on its own, so it must not be called with the mutex held.
  void Record(const std::string& call) {
    MutexLock lock(m_mutex);
    m_calls.push_back(call);
  }

  Mutex m_mutex;
  std::vector<std::string> m_calls GUARDED_BY(m_mutex);
  std::vector<std::string> m_lines GUARDED_BY(m_mutex);
  int m_total GUARDED_BY(m_mutex) = 0;
  std::map<std::string, Item> m_items GUARDED_BY(m_mutex);
  bool m_hasPicture GUARDED_BY(m_mutex) = false;
  // At zero, a poll from time zero or later is told that its changes are known.
  std::int64_t m_knownSince GUARDED_BY(m_mutex) = 0;
  Queued m_queued GUARDED_BY(m_mutex) = Queued::kQueued;
};
