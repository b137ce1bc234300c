/*
 * Turns each watch call into a WatchNotification, posts it to the delivery thread and, in Deliver,
 * hands it on to the real handler if the filter lets it through. Flags and pattern lists are set
 * in the constructor and only read afterwards, so they need no lock. Two atomics mark the end of a
 * watch: m_stopPosted shuts the posting side, m_stopDelivered the receiving side. The stop is
 * posted like the other notifications, but its caller waits for the delivery.
 */
#include "shares/DelayedWatchHandler.h"

#include "base/Text.h"
#include "shares/WatchDeliveryThread.h"

namespace {

std::vector<std::u16string> SplitPatterns(const std::string* text) {
  std::vector<std::u16string> patterns;
  if (!text) return patterns;
  std::size_t start = 0;
  // The last piece sets start to size() + 1, which ends the loop. Empty pieces are skipped:
  // "*.tmp;;*.bak" gives two patterns. Blanks around a piece stay part of the pattern.
  while (start <= text->size()) {
    std::size_t end = text->find(';', start);
    if (end == std::string::npos) end = text->size();
    if (end > start) patterns.push_back(Utf8ToWide(text->substr(start, end - start)));
    start = end + 1;
  }
  return patterns;
}

bool AnyMatches(const std::vector<std::u16string>& patterns, const std::u16string& text) {
  for (const auto& pattern : patterns) {
    if (WildcardMatch(text, pattern)) return true;
  }
  return false;
}

}  // namespace

bool WildcardMatch(const std::u16string& text, const std::u16string& pattern) {
  // Greedy with one back-track point: linear in practice, never recursive.
  std::size_t t = 0, p = 0, starP = std::u16string::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == text[t])) {
      ++t;
      ++p;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starT = t;
    } else if (starP != std::u16string::npos) {
      // A mismatch lets the last star take one more character and tries the rest of the pattern
      // again. With "a.b.txt" and "*.txt", the first dot matches but 'b' is not 't', so p returns
      // to 1 and t to 2; the second dot then leads to the end.
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

std::shared_ptr<DelayedWatchHandler> DelayedWatchHandler::Create(std::shared_ptr<WatchHandler> real,
                                                                 const std::string& directory,
                                                                 const std::string* include,
                                                                 const std::string* exclude, int filterFlags) {
  auto poster = WatchDeliveryThread::Acquire();
  if (!poster) return nullptr;
  return std::shared_ptr<DelayedWatchHandler>(
      new DelayedWatchHandler(std::move(real), std::move(poster), directory, include, exclude, filterFlags));
}

// The offset makes paths relative: "/srv/a" gives 7, so "/srv/a/b/c.txt" can be tested as
// "b/c.txt"; the root "/" gives 1, as its slash is already counted.
DelayedWatchHandler::DelayedWatchHandler(std::shared_ptr<WatchHandler> real,
                                         std::shared_ptr<WatchDeliveryThread> poster, const std::string& directory,
                                         const std::string* include, const std::string* exclude, int filterFlags)
    : m_real(std::move(real)),
      m_poster(std::move(poster)),
      m_flags(filterFlags),
      m_partialOffset(directory.size() + (!directory.empty() && directory.back() == '/' ? 0 : 1)),
      m_include(SplitPatterns(include)),
      m_exclude(SplitPatterns(exclude)) {}

DelayedWatchHandler::~DelayedWatchHandler() = default;

void DelayedWatchHandler::Post(int type, const std::string& path, const std::string& newPath, int error) {
  // A call on another thread may pass this test just before a stop is posted and end up queued
  // behind it; Deliver drops such a late one through m_stopDelivered.
  if (m_stopPosted) return;
  auto notification = std::make_unique<WatchNotification>();
  notification->handler = shared_from_this();
  notification->type = type;
  notification->path = path;
  notification->newPath = newPath;
  notification->error = error;
  m_poster->Post(std::move(notification));
}

void DelayedWatchHandler::FileAdded(const std::string& path) { Post(WatchNotification::kFileAdded, path); }
void DelayedWatchHandler::FileRemoved(const std::string& path) { Post(WatchNotification::kFileRemoved, path); }
void DelayedWatchHandler::FileModified(const std::string& path) { Post(WatchNotification::kFileModified, path); }
void DelayedWatchHandler::FileRenamed(const std::string& oldPath, const std::string& newPath) {
  Post(WatchNotification::kFileRenamed, oldPath, newPath);
}
void DelayedWatchHandler::FolderRescanned(const std::string& directory) {
  Post(WatchNotification::kFolderRescanned, directory);
}
void DelayedWatchHandler::ReadFailed(int error, const std::string& directory) {
  Post(WatchNotification::kReadFailed, directory, {}, error);
}
void DelayedWatchHandler::WatchStarted(int error, const std::string& directory) {
  if (m_flags & kNoStartedNotifications) return;
  Post(WatchNotification::kWatchStarted, directory, {}, error);
}

void DelayedWatchHandler::WatchStopped(const std::string& directory) { PostStop(directory, false); }
void DelayedWatchHandler::StopQuietly(const std::string& directory) { PostStop(directory, true); }

void DelayedWatchHandler::PostStop(const std::string& directory, bool quiet) {
  // The exchange lets one stop through, even when WatchStopped and StopQuietly meet; the first of
  // them decides whether it is quiet.
  if (m_stopPosted.exchange(true)) return;
  // Posted even when the handler does not want it: its delivery is the point
  // after which nothing more reaches the handler.
  auto notification = std::make_unique<WatchNotification>();
  notification->handler = shared_from_this();
  notification->type = WatchNotification::kWatchStopped;
  notification->path = directory;
  notification->quiet = quiet;
  m_poster->PostAndWait(std::move(notification));
}

void DelayedWatchHandler::Deliver(const WatchNotification& notification) {
  if (notification.type == WatchNotification::kWatchStopped) {
    m_stopDelivered = true;
    if (m_real && !notification.quiet && !(m_flags & kNoStoppedNotifications)) m_real->WatchStopped(notification.path);
    return;
  }
  // The m_real test has to come before PassesFilter, which calls AcceptNotification on it
  // unchecked.
  if (m_stopDelivered || !m_real || !PassesFilter(notification)) return;
  switch (notification.type) {
    case WatchNotification::kFileAdded: m_real->FileAdded(notification.path); break;
    case WatchNotification::kFileRemoved: m_real->FileRemoved(notification.path); break;
    case WatchNotification::kFileModified: m_real->FileModified(notification.path); break;
    case WatchNotification::kFileRenamed: m_real->FileRenamed(notification.path, notification.newPath); break;
    case WatchNotification::kFolderRescanned: m_real->FolderRescanned(notification.path); break;
    case WatchNotification::kReadFailed: m_real->ReadFailed(notification.error, notification.path); break;
    case WatchNotification::kWatchStarted: m_real->WatchStarted(notification.error, notification.path); break;
    default: break;
  }
}

// Tests the file name, the relative path or, with neither flag, the full path; the file name wins
// if both flags are set. An empty include list lets everything in, and a match in the exclude list
// overrules one in the include list.
bool DelayedWatchHandler::PathPasses(const std::string& path) const {
  std::string tested = path;
  if (m_flags & kMatchFileName) {
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) tested = path.substr(slash + 1);
  } else if (m_flags & kMatchRelativePath) {
    tested = path.size() > m_partialOffset ? path.substr(m_partialOffset) : std::string();
  }
  const std::u16string text = Utf8ToWide(tested);
  const bool included = m_include.empty() || AnyMatches(m_include, text);
  return included && !AnyMatches(m_exclude, text);
}

// Decides in up to two steps, the lists and the handler's AcceptNotification. With
// kAskHandlerFirst a refusal by the handler spares the list test; without it, the handler is asked
// only about what the lists let through. Reports on the watch itself skip both.
bool DelayedWatchHandler::PassesFilter(const WatchNotification& notification) const {
  const int type = notification.type;
  if (type == WatchNotification::kReadFailed || type == WatchNotification::kWatchStarted ||
      type == WatchNotification::kWatchStopped) {
    return true;
  }
  if ((m_flags & kSkipLists) && (m_flags & kNeverAskHandler)) return true;
  const bool mayAsk = !(m_flags & kNeverAskHandler);
  if (mayAsk && (m_flags & kAskHandlerFirst) &&
      !m_real->AcceptNotification(type, notification.path, notification.newPath)) {
    return false;
  }
  if (!(m_flags & kSkipLists)) {
    // One passing name is enough for a rename: with "*.mp3" included, "x.part" renamed to "x.mp3"
    // gets through, and so does the reverse.
    const bool renamedIn = type == WatchNotification::kFileRenamed && PathPasses(notification.newPath);
    if (!PathPasses(notification.path) && !renamedIn) return false;
  }
  if (mayAsk && !(m_flags & kAskHandlerFirst)) {
    return m_real->AcceptNotification(type, notification.path, notification.newPath);
  }
  return true;
}
