#pragma once
// Where a friend's complete listing goes once every piece is in: the step
// that reads it into the browse database. The controller calls it on the
// "protocol" thread right after the listing file got its final name; the
// sink starts its own worker ("db-parse-" + user id) for the slow part and,
// when that ends, calls KyCore::EndBrowse so the pages move on from the
// "parsing" state. The controller holds one sink (KyCore::Services).
#include <cstdint>
#include <string>

class KyCore;

class BrowseListingSink {
 public:
  virtual ~BrowseListingSink() = default;
  // False when the listing could not be handed on; the controller then ends
  // the request itself.
  virtual bool OnListingComplete(KyCore& core, const std::string& userId, const std::string& path,
                                 std::uint64_t bytes) = 0;
};
