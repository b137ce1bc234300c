#pragma once
// The listing sink of a client without a browse database: it logs the
// complete listing's path and size, remembers the last one of each friend
// and ends the request at once.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/Mutex.h"
#include "client/BrowseListingSink.h"

class LoggingBrowseListingSink : public BrowseListingSink {
 public:
  struct Listing {
    std::string path;
    std::uint64_t bytes = 0;
  };

  bool OnListingComplete(KyCore& core, const std::string& userId, const std::string& path,
                         std::uint64_t bytes) override;
  // The last complete listing of the friend, if any.
  std::optional<Listing> LastListing(const std::string& userId) const;

 private:
  mutable Mutex m_mutex;
  std::map<std::string, Listing> m_listings GUARDED_BY(m_mutex);
};
