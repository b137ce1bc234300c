/*
 * Keeps the newest complete listing per friend: OnListingComplete overwrites the friend's entry
 * before it ends the browse, and LastListing hands out a copy.
 */
#include "client/LoggingBrowseListingSink.h"

#include "base/Logger.h"
#include "client/KyCore.h"

bool LoggingBrowseListingSink::OnListingComplete(KyCore& core, const std::string& userId, const std::string& path,
                                                 std::uint64_t bytes) {
  Log("Browse listing of " + userId + " complete: " + path + " (" + std::to_string(bytes) + " bytes)");
  {
    MutexLock lock(m_mutex);
    m_listings[userId] = Listing{path, bytes};
  }
  // Called with the lock released, so code reached from here can use LastListing without a
  // deadlock.
  core.EndBrowse(userId);
  return true;
}

std::optional<LoggingBrowseListingSink::Listing> LoggingBrowseListingSink::LastListing(
    const std::string& userId) const {
  MutexLock lock(m_mutex);
  auto found = m_listings.find(userId);
  if (found == m_listings.end()) return std::nullopt;
  return found->second;
}
