#pragma once
// The listing sink of the client: a friend's complete listing is read into
// the browse database on the worker "db-parse-" + user id, which runs
// KyCore::BrowseParseThreadProc and ends the request when it is done. Being
// a "db-" worker, it is stopped and waited for before the database closes.
#include "client/BrowseListingSink.h"

class BrowseParseSink : public BrowseListingSink {
 public:
  static constexpr const char* kWorkerPrefix = "db-parse-";

  // False (logged) when the worker could not be started.
  bool OnListingComplete(KyCore& core, const std::string& userId, const std::string& path,
                         std::uint64_t bytes) override;
};
