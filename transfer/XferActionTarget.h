#pragma once
// The pause and remove requests on their way to running transfers. A page
// (or the tray) posts an action for a transfer that a thread is moving; the
// transfer threads look between chunks for an action addressed to them and
// take it. Each pending action is kept on its own, so a page that posts never
// waits for another transfer's action, and two transfers paused one after
// the other both get theirs. An action nobody takes within kTimeoutSeconds
// is dropped with a log line.
//
// Any thread; one mutex, taken for the list alone (the log lines are written
// after it is let go).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Mutex.h"
#include "transfer/TransferTypes.h"

class XferActionTarget {
 public:
  static constexpr std::int64_t kTimeoutSeconds = 6;

  struct Action {
    std::string file;  // a name, or with matchAll a name prefix ("" for every file of the user)
    std::string user;
    int up = 0;  // 0 downloads, 1 uploads
    TransferAction action = TransferAction::kPause;
    bool matchAll = false;
    int kind = 0;  // the queue kind it was made for, or kTransferKindAnyUpload
    std::int64_t time = 0;  // seconds, when posted
  };

  // Keeps the action until a transfer takes it; an earlier action for the
  // same files of the same user and direction is replaced.
  void Post(Action action) EXCLUDES(m_mutex);
  // The action addressed to the transfer of this file (user and name
  // compared byte for byte), taken off the list; nothing when none is.
  // Actions past their time are dropped on the way, each logged with
  // logPrefix (the taker's).
  std::optional<Action> Take(const std::string& user, int up, const std::string& file,
                             const std::string& logPrefix = "") EXCLUDES(m_mutex);
  std::size_t PendingCount() const EXCLUDES(m_mutex);

  // Whether the action names the transfer of this file.
  static bool Addresses(const Action& action, const std::string& user, int up, const std::string& file);

 private:
  // Removes the expired actions; the log lines for them.
  std::vector<std::string> DropExpired(std::int64_t now, const std::string& logPrefix) REQUIRES(m_mutex);

  mutable Mutex m_mutex;
  std::vector<Action> m_pending GUARDED_BY(m_mutex);
};
