#pragma once
// The process-wide debug log. Off unless the enabler file "enabler.ext"
// switches it on for one user or for the whole installation; then every line
// is "<local time> : <text>" in a file under the logs folder, one file for
// each session (start or sign-in), of which the newest four are kept. The
// file is rotated at a size (LogRotation), also after a rename or an open
// failed, so no caller can fill the disk through it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

// What the log needs to know of the installation; the settings object
// provides it once it exists. Every member may be left empty.
struct LoggerEnvironment {
  std::function<std::string()> appDataDir;  // holds "enabler.ext" and, installation-wide, "logs"
  std::function<std::string()> userDir;     // the signed-in user's folder: "enabler.ext" and "logs"
  std::function<std::string()> userId;      // "" before sign-in
  std::string accessCode;                   // the id that enables installation-wide logging; "" never matches
};

// Replaces the environment; without one, the configuration folder is the
// application-data folder and there is no user.
void SetLoggerEnvironment(LoggerEnvironment environment);

// How large the log file grows: before a line would take it past maxBytes,
// "<file>" becomes "<file>.1", "<file>.1" becomes "<file>.2" and so on up to
// keptFiles (the oldest is replaced), and a new "<file>" begins. A rename
// that fails leaves the file as it is and the log goes on in it; an open of
// the new file that fails leaves the log going on in "<file>.1". Either way
// the next try comes after another maxBytes, and after a failed open it
// only opens the new "<file>".
struct LogRotation {
  std::uint64_t maxBytes = 4 * 1024 * 1024;
  int keptFiles = 3;  // at least 1
};
// Replaces the rotation's limits (tests make them small); the current file keeps its size so far.
void SetLogRotation(LogRotation rotation);

// Creates the log if needed and evaluates the enabler file again (start-up
// and every new login session). The environment's getters are called, and
// the logs folder made, before the log's lock is taken: that lock stays the
// innermost of the program.
void InitLogger();
// Writes "End of log", closes the file and switches the log off. Safe while other threads still log.
void ShutdownLogger();

// The longest text a log line holds (after escaping): a longer one is cut
// there, between characters, and says how many bytes were left out, so no
// text from outside can make a line, or the log, grow without bound.
inline constexpr std::size_t kMaxLogTextBytes = 4096;
// How much of a text from outside (a friend's query, a name, a request's
// key) a log line shows.
inline constexpr std::size_t kLogExcerptBytes = 200;

// One line. Every name below localhost in it is written "*.localhost"
// (MaskNamesBelowLocalhost: one of them is the pages' secret host); control
// characters and bytes that are not UTF-8 are written as visible escapes
// (EscapeControlCharacters), so a text can never become more than one line;
// the text is cut at kMaxLogTextBytes.
void Log(std::string_view text);
void LogW(std::u16string_view text);
void LogStdString(const std::string& text);

// Text from outside for a log line: at most limit bytes of it, its names
// below localhost masked first, cut between characters, followed by how
// many bytes were left out.
std::string LogExcerpt(std::string_view text, std::size_t limit = kLogExcerptBytes);

// The time part of a log line: "%a, %d %b %H:%M:%S" in local time; "" if it cannot be formatted.
std::string FormatLogTime(std::time_t when);

// Cheap check for callers that would build costly diagnostics.
bool IsLogEnabled();
// The current log file, "" when logging is off.
std::string GetLogFilePath();

// A named stopwatch for long jobs; wall time on the environment's monotonic clock.
class ProfileTimer {
 public:
  explicit ProfileTimer(std::string name);
  // Writes "<name> <message> <elapsed> dur <since last mark>" (seconds, 4 decimals).
  void Log(const char* message);
  void Mark();

  // The line Log would write; exposed so its format can be checked without a log file.
  std::string FormatLine(const char* message);

 private:
  double ElapsedSeconds() const;

  std::string m_strName;
  std::chrono::steady_clock::time_point m_start;
  double m_dMark = 0.0;
};
