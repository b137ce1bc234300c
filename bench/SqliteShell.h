#pragma once
// One sqlite3 shell on a database, fed statements on a pipe, as a baseline
// that pays no process start per statement.
#include <sys/types.h>

#include <string>

namespace bench {

class SqliteShell {
 public:
  explicit SqliteShell(const std::string& dbPath);
  ~SqliteShell();
  SqliteShell(const SqliteShell&) = delete;
  SqliteShell& operator=(const SqliteShell&) = delete;

  bool Ok() const { return m_ok; }
  // Runs one statement that answers one line; that line, or "" on failure.
  std::string Ask(const std::string& statement);
  // Runs statements and reads their whole answer; the number of lines it
  // had, or -1 on failure.
  long AskAll(const std::string& statements);

 private:
  bool ReadLine(std::string& line);

  bool m_ok = false;
  pid_t m_pid = 0;
  int m_in = -1;
  int m_out = -1;
  std::string m_buffer;
};

}  // namespace bench
