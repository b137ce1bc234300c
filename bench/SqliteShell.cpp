/*
 * Talks to a child sqlite3 process over two pipes, one into its standard input and one from its
 * standard output. Ask and AskAll write statements and take the answer through ReadLine. Bytes
 * read beyond the returned line wait in m_buffer, so an answer left half read would be taken for
 * the next one's.
 */
#include "bench/SqliteShell.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace bench {

namespace {
// Printed after the statements, so the end of their answer is known.
constexpr const char* kEndMark = "-- end of answer --";
}  // namespace

SqliteShell::SqliteShell(const std::string& dbPath) {
  int in[2];
  int out[2];
  if (pipe(in) != 0) return;
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // If the child kept this write end of its own input, it would never see that input end, and the
  // destructor's wait would hang.
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string program = "sqlite3";
  std::string batch = "-batch";
  std::string path = dbPath;
  std::vector<char*> argv = {program.data(), batch.data(), path.data(), nullptr};
  m_ok = posix_spawnp(&m_pid, "sqlite3", &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  // With this copy closed, read returns 0 once the shell has gone.
  close(out[1]);
  m_in = in[1];
  m_out = out[0];
}

SqliteShell::~SqliteShell() {
  // End of input makes the shell exit, so this comes before waitpid.
  if (m_in >= 0) close(m_in);
  if (m_out >= 0) close(m_out);
  if (m_ok) waitpid(m_pid, nullptr, 0);
}

bool SqliteShell::ReadLine(std::string& line) {
  for (;;) {
    const std::size_t end = m_buffer.find('\n');
    if (end != std::string::npos) {
      line = m_buffer.substr(0, end);
      m_buffer.erase(0, end + 1);
      return true;
    }
    char chunk[65536];
    const ssize_t got = read(m_out, chunk, sizeof chunk);
    if (got <= 0) return false;
    m_buffer.append(chunk, static_cast<std::size_t>(got));
  }
}

std::string SqliteShell::Ask(const std::string& statement) {
  const std::string text = statement + "\n";
  if (write(m_in, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return std::string();
  std::string line;
  return ReadLine(line) ? line : std::string();
}

long SqliteShell::AskAll(const std::string& statements) {
  // The statements need their own final semicolon, or the SELECT would run into them. Three rows
  // and then the mark give 3.
  const std::string text = statements + "\nSELECT '" + kEndMark + "';\n";
  if (write(m_in, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return -1;
  long lines = 0;
  std::string line;
  while (ReadLine(line)) {
    if (line == kEndMark) return lines;
    ++lines;
  }
  return -1;
}

}  // namespace bench
