/*
 * Keeps the autostart state in the entry file itself, not in memory: IsEnabled and HasSystemEntry
 * look at the disk when called, and SetEnabled builds the text, compares it with the file and
 * writes only a difference. SetEnabled touches the user's entry alone, so HasSystemEntry may stay
 * true after disabling. An empty user folder turns the user's side off: IsEnabled is false and
 * SetEnabled fails.
 */
#include "platform/XdgAutostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/AtomicFile.h"
#include "platform/Folders.h"

namespace platform {
namespace {

std::vector<std::string> SystemAutostartFolders() {
  std::string list = EnvOrEmpty("XDG_CONFIG_DIRS");
  if (list.empty()) list = "/etc/xdg";
  std::vector<std::string> folders;
  std::stringstream stream(list);
  std::string dir;
  while (std::getline(stream, dir, ':')) {
    // The XDG rules take absolute paths only, so empty and relative items are skipped.
    if (!dir.empty() && dir.front() == '/') folders.push_back(dir + "/autostart");
  }
  return folders;
}

// One argument of the Exec key: double-quoted with ", `, $ and \ escaped, then
// escaped once more as a desktop-entry string (\ doubled); % is the field-code sign.
std::string QuoteExecArgument(const std::string& argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$') {
      // Two backslashes go out: $ is written \\$, which the string level reads as \$ and the
      // quoting level as $.
      quoted += "\\\\";
      quoted += c;
    } else if (c == '\\') {
      // Four go out, halved by each of the two levels down to one.
      quoted += "\\\\\\\\";
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

bool IsHiddenEntry(const std::string& path) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return true;
  }
  return false;
}

// Whether the file at path holds exactly text.
bool HoldsText(const std::string& path, const std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // One byte more than text: for 5 bytes of text up to 6 are read, so a longer file that begins
  // with the same 5 still differs.
  std::string held(text.size() + 1, '\0');
  in.read(held.data(), static_cast<std::streamsize>(held.size()));
  held.resize(static_cast<std::size_t>(in.gcount()));
  return held == text;
}

}  // namespace

XdgAutostart::XdgAutostart() : XdgAutostart(GetFolder(Folder::Autostart), SystemAutostartFolders()) {}

XdgAutostart::XdgAutostart(std::string userFolder, std::vector<std::string> systemFolders)
    : m_userFolder(std::move(userFolder)), m_systemFolders(std::move(systemFolders)) {}

std::string XdgAutostart::UserEntryPath() const {
  return m_userFolder.empty() ? std::string() : m_userFolder + "/" + kEntryName;
}

bool XdgAutostart::IsEnabled() const {
  std::string path = UserEntryPath();
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !IsHiddenEntry(path);
}

bool XdgAutostart::HasSystemEntry() const {
  for (const std::string& folder : m_systemFolders) {
    std::string path = folder + "/" + kEntryName;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !IsHiddenEntry(path)) return true;
  }
  return false;
}

std::string XdgAutostart::BuildEntry(const std::string& program, const std::string& arguments) {
  // A line break would end the Exec line early and let the rest pass as keys of its own.
  if (program.empty() || HasLineBreak(program) || HasLineBreak(arguments)) return {};
  // The program stays one argument, blanks included, while the arguments are split at blanks:
  // /opt/my app/q with -a -b gives "/opt/my app/q" "-a" "-b".
  std::string exec = QuoteExecArgument(program);
  std::stringstream stream(arguments);
  std::string argument;
  while (stream >> argument) exec += " " + QuoteExecArgument(argument);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quorvel\n"
         "Exec=" + exec + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool XdgAutostart::SetEnabled(bool enabled, const std::string& program, const std::string& arguments) {
  std::string path = UserEntryPath();
  if (path.empty()) return false;
  if (!enabled) {
    // An entry that is not there counts as removed. errno is read before RemoveLeftovers can
    // change it.
    const bool removed = unlink(path.c_str()) == 0 || errno == ENOENT;
    RemoveLeftovers();
    return removed;
  }
  std::string entry = BuildEntry(program, arguments);
  if (entry.empty()) return false;
  // Every view of the preferences asks for the entry: a write each time
  // would only wear the disk and widen the window for a torn one.
  if (HoldsText(path, entry)) {
    RemoveLeftovers();
    return true;
  }
  std::error_code error;
  // A folder that exists already is no error here.
  std::filesystem::create_directories(m_userFolder, error);
  if (error) return false;
  return WriteFileAtomically(path, entry, 0644);
}

int XdgAutostart::RemoveLeftovers() const {
  const std::string path = UserEntryPath();
  return path.empty() ? 0 : RemoveAtomicLeftoversOf(path);
}

}  // namespace platform
