/*
 * Switches on the client's log by writing its two control files, then reads the log files back so
 * that tests can search, count or wait for lines. Nothing is cached: every count reads all log
 * files again, which lets the wait notice lines that another process is still adding.
 */
#include "tests/support/ClientLog.h"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/FileFixtures.h"
#include "tests/support/TempDir.h"

namespace {

const char kAccessCode[] = "client-test-log";
constexpr std::int64_t kExpiry = 32503680000;  // the year 3000

}  // namespace

void EnableClientLog(const std::string& configDir) {
  std::filesystem::create_directories(configDir);
  if (!WriteFileBytes(configDir + "/log-access-code", std::string(kAccessCode) + "\n") ||
      !WriteFileBytes(configDir + "/enabler.ext", MakeEnablerFile(kAccessCode, kExpiry))) {
    throw std::runtime_error("cannot switch the client's log on in " + configDir);
  }
}

std::vector<std::string> ClientLogLines(const std::string& configDir) {
  std::vector<std::string> files;
  // With an error code the iterator does not throw when the folder is missing; it is simply empty,
  // so a client that has not logged yet gives no lines.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(configDir + "/logs", error)) {
    files.push_back(entry.path().string());
  }
  // Directory order is unspecified; sorting by path makes the result repeatable.
  std::sort(files.begin(), files.end());
  std::vector<std::string> lines;
  for (const std::string& file : files) {
    std::istringstream in(ReadFileBytes(file));
    std::string line;
    while (std::getline(in, line)) {
      // Cuts after the first " : ", so a later one in the message stays. A line without it is kept
      // whole.
      const std::size_t text = line.find(" : ");
      lines.push_back(text == std::string::npos ? line : line.substr(text + 3));
    }
  }
  return lines;
}

int CountClientLog(const std::string& configDir, const std::string& part) {
  const auto lines = ClientLogLines(configDir);
  return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                        [&](const std::string& line) { return line.find(part) != std::string::npos; }));
}

bool WaitForClientLog(const std::string& configDir, const std::string& part, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The log is read before the clock, so even a limit of zero looks once.
  while (CountClientLog(configDir, part) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}
