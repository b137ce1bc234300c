#pragma once
// The updater's HTTP download: one GET over plain HTTP (what comes down is
// trusted only once its signature and hash are checked), following at
// most a few redirections and only to plain HTTP addresses, with the body
// read by its Content-Length or its chunked coding, never past the size
// cap, all within one overall deadline.
#include <chrono>
#include <cstdint>
#include <string>

struct UpdateFetchLimits {
  std::chrono::milliseconds deadline{std::chrono::minutes(10)};
  std::int64_t maxBytes = 1 << 20;
  int maxRedirects = 10;
};

// Fetches the address into the file at `path` (created or replaced). On
// failure the file is removed and `why` says what went wrong.
bool FetchOverHttp(const std::string& url, const std::string& path, const UpdateFetchLimits& limits,
                   std::string& why);
