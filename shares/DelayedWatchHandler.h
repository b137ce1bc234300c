#pragma once
// Stands between one watch and its real handler: each call becomes a
// WatchNotification for the delivery thread, where it passes the filter
// test (flags, include and exclude lists) and reaches the real handler.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "shares/WatchHandler.h"
#include "shares/WatchNotification.h"

class WatchDeliveryThread;

// "*" matches any run of characters (none too), "?" one character, anything
// else itself, case respected; the whole text must match.
bool WildcardMatch(const std::u16string& text, const std::u16string& pattern);

class DelayedWatchHandler : public WatchHandler, public std::enable_shared_from_this<DelayedWatchHandler> {
 public:
  enum FilterFlags {
    kSkipLists = 0x1,
    kMatchRelativePath = 0x4,
    kMatchFileName = 0x8,
    kAskHandlerFirst = 0x10,
    kNeverAskHandler = 0x20,
    kNoStartedNotifications = 0x40,
    kNoStoppedNotifications = 0x80,
  };

  // Null when the delivery thread cannot be started. The lists are texts of
  // patterns split at ";"; null for none.
  static std::shared_ptr<DelayedWatchHandler> Create(std::shared_ptr<WatchHandler> real, const std::string& directory,
                                                     const std::string* include, const std::string* exclude,
                                                     int filterFlags);
  ~DelayedWatchHandler() override;

  void FileAdded(const std::string& path) override;
  void FileRemoved(const std::string& path) override;
  void FileRenamed(const std::string& oldPath, const std::string& newPath) override;
  void FileModified(const std::string& path) override;
  void ReadFailed(int error, const std::string& directory) override;
  void WatchStarted(int error, const std::string& directory) override;
  // Returns once delivered; nothing posted afterwards reaches the handler.
  void WatchStopped(const std::string& directory) override;
  // The same fence, without telling the handler (a watch that ended in a
  // read failure, which the handler hears of instead).
  void StopQuietly(const std::string& directory);
  void FolderRescanned(const std::string& directory) override;

  // On the delivery thread.
  void Deliver(const WatchNotification& notification);
  bool PassesFilter(const WatchNotification& notification) const;
  const std::shared_ptr<WatchHandler>& RealHandler() const { return m_real; }

 private:
  DelayedWatchHandler(std::shared_ptr<WatchHandler> real, std::shared_ptr<WatchDeliveryThread> poster,
                      const std::string& directory, const std::string* include, const std::string* exclude,
                      int filterFlags);
  void PostStop(const std::string& directory, bool quiet);
  void Post(int type, const std::string& path, const std::string& newPath = {}, int error = 0);
  bool PathPasses(const std::string& path) const;

  const std::shared_ptr<WatchHandler> m_real;
  const std::shared_ptr<WatchDeliveryThread> m_poster;
  const int m_flags;
  const std::size_t m_partialOffset;  // length of the directory and its slash
  std::vector<std::u16string> m_include;
  std::vector<std::u16string> m_exclude;
  std::atomic<bool> m_stopPosted{false};     // nothing is posted after the stop
  std::atomic<bool> m_stopDelivered{false};  // nothing is delivered after it
};
