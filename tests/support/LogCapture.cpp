/*
 * Turns the real logger on against a temporary folder and answers questions by reading the log
 * file again at each call. The constructor must write the enabler file and set the environment
 * before InitLogger, and the destructor undoes this in reverse. Count, Counted and WaitFor build
 * on Matching, which filters Lines; Excerpt reads the file itself to keep the time prefixes.
 */
#include "tests/support/LogCapture.h"

#include <cctype>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/Logger.h"
#include "tests/support/FileFixtures.h"

namespace {

const char kAccessCode[] = "log-capture-code";
// Far beyond any clock a test sets (the year 3000).
constexpr std::int64_t kExpiry = 32503680000;

}  // namespace

LogCapture::LogCapture() {
  if (!WriteFileBytes(m_dir.File("enabler.ext"), MakeEnablerFile(kAccessCode, kExpiry))) {
    throw std::runtime_error("cannot write the log enabler");
  }
  // The functions below outlive this constructor, so they capture their own copy of the path.
  std::string root = m_dir.path();
  SetLoggerEnvironment({[root] { return root; }, [root] { return root; }, [] { return std::string(); }, kAccessCode});
  InitLogger();
  if (!IsLogEnabled()) throw std::runtime_error("the log did not switch on");
}

LogCapture::~LogCapture() {
  // The logger stops before its environment is cleared, and the folder, a member, goes only after
  // this body.
  ShutdownLogger();
  SetLoggerEnvironment({});
}

std::vector<std::string> LogCapture::Lines() const {
  std::vector<std::string> lines;
  std::istringstream in(ReadFileBytes(GetLogFilePath()));
  std::string line;
  while (std::getline(in, line)) {
    // getline removes only the LF, so the CR of a CR LF ending is taken off here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only the first " : " ends the time prefix; later ones stay in the text. A line without one
    // is kept whole.
    std::size_t text = line.find(" : ");
    lines.push_back(text == std::string::npos ? line : line.substr(text + 3));
  }
  return lines;
}

int LogCapture::Count(const std::string& part) const { return static_cast<int>(Matching(part).size()); }

std::vector<std::string> LogCapture::Matching(const std::string& part) const {
  std::vector<std::string> found;
  for (const std::string& line : Lines()) {
    if (line.find(part) != std::string::npos) found.push_back(line);
  }
  return found;
}

std::string LogCapture::Excerpt(const std::vector<std::string>& parts) const {
  std::string excerpt;
  std::istringstream in(ReadFileBytes(GetLogFilePath()));
  for (std::string line; std::getline(in, line);) {
    for (const std::string& part : parts) {
      if (line.find(part) == std::string::npos) continue;
      excerpt += line + "\n";
      // A line that contains several of the parts is still listed once.
      break;
    }
  }
  return excerpt;
}

int LogCapture::Counted(const std::string& prefix, const std::string& name) const {
  int sum = 0;
  for (const std::string& line : Matching(prefix)) {
    // Each count follows the prefix's ": " or a ", ".
    for (std::size_t at = line.find(" " + name); at != std::string::npos; at = line.find(" " + name, at + 1)) {
      std::size_t digits = at;
      while (digits > 0 && std::isdigit(static_cast<unsigned char>(line[digits - 1]))) --digits;
      // The digits must directly follow ": " or ", ". In "tally: 3 dropped, 12 kept" the name
      // "kept" is found behind 12, which ", " precedes, so 12 is added; "x12 kept" would add
      // nothing.
      const bool counted = digits < at && digits >= 2 &&
                           (line.compare(digits - 2, 2, ": ") == 0 || line.compare(digits - 2, 2, ", ") == 0);
      if (counted) sum += std::stoi(line.substr(digits, at - digits));
    }
  }
  return sum;
}

bool LogCapture::WaitFor(const std::string& part, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The file is looked at before the clock, so even a limit of zero finds a line that is already
  // there.
  while (Count(part) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
