/*
 * Moves the reading of a finished listing off the calling thread onto a worker named after the
 * user.
 */
#include "client/BrowseParseSink.h"

#include "base/Logger.h"
#include "base/Thread.h"
#include "client/KyCore.h"

bool BrowseParseSink::OnListingComplete(KyCore& core, const std::string& userId, const std::string& path,
                                        std::uint64_t bytes) {
  const std::string name = kWorkerPrefix + userId;
  // The worker owns copies of path and userId, as the caller's strings may be gone when it runs;
  // core is only referenced and must outlive it.
  if (!StartThread(name, [&core, path, userId] { core.BrowseParseThreadProc(path, userId); })) {
    Log("BROWSE: the worker " + name + " could not be started; the listing of " + userId + " (" +
        std::to_string(bytes) + " bytes) is not read");
    return false;
  }
  return true;
}
