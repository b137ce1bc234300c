#pragma once
// A fresh folder for one test, removed with everything in it afterwards.
#include <sys/types.h>

#include <string>

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return m_path; }
  // path() + "/" + name
  std::string File(const std::string& name) const;

 private:
  std::string m_path;
};

// Reads a whole file; "" when it cannot be read.
std::string ReadFileBytes(const std::string& path);
// Writes bytes to a file, replacing it; false on failure.
bool WriteFileBytes(const std::string& path, const std::string& bytes);

// The id of a process that has ended: a temporary file named after it is a
// dead writer's leftover.
pid_t DeadProcessId();
// The temporary name a writer of `target` with process id `pid` uses.
std::string WriterTemporaryName(const std::string& target, pid_t pid);
