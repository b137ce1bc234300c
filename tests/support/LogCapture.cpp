#include "tests/support/LogCapture.h"

#include <zlib.h>

#include <ctime>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/Logger.h"

namespace {

const char kAccessCode[] = "log-capture-code";

// "enabler.ext": a length byte and a zlib stream of the 200-byte id/expiry record.
std::string MakeEnabler() {
  char record[200] = {};
  std::string(kAccessCode).copy(record, 99);
  std::to_string(static_cast<long long>(std::time(nullptr)) + 24 * 3600).copy(record + 100, 99);
  uLongf size = compressBound(sizeof record);
  std::string compressed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(record),
                sizeof record, 9) != Z_OK || size > 120) {
    throw std::runtime_error("cannot build the log enabler");
  }
  compressed.resize(size);
  return std::string(1, static_cast<char>(size)) + compressed;
}

}  // namespace

LogCapture::LogCapture() {
  if (!WriteFileBytes(m_dir.File("enabler.ext"), MakeEnabler())) throw std::runtime_error("cannot write the log enabler");
  std::string root = m_dir.path();
  SetLoggerEnvironment({[root] { return root; }, [root] { return root; }, [] { return std::string(); }, kAccessCode});
  InitLogger();
  if (!IsLogEnabled()) throw std::runtime_error("the log did not switch on");
}

LogCapture::~LogCapture() {
  ShutdownLogger();
  SetLoggerEnvironment({});
}

std::vector<std::string> LogCapture::Lines() const {
  std::vector<std::string> lines;
  std::istringstream in(ReadFileBytes(GetLogFilePath()));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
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

bool LogCapture::WaitFor(const std::string& part, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (Count(part) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
