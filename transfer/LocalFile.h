#pragma once
// A local file the transfer threads read or write, by descriptor: the
// partial file of a download (opened without truncating, cut back to what
// it really holds, written at offsets) and the shared file of an upload
// (read at offsets). The last component is never followed as a symbolic
// link, so a link put in place of a checked path is refused. Closed by
// Close, which reports a failed close, or by the destructor.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class LocalFile {
 public:
  LocalFile() = default;
  ~LocalFile();
  LocalFile(LocalFile&& other) noexcept;
  LocalFile& operator=(LocalFile&& other) noexcept;
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;

  // Creates the file when missing; truncate empties it. False (errno kept) when it cannot be opened.
  bool OpenForWriting(const std::string& path, bool truncate);
  // A regular file only; length (when given) gets its length as opened.
  bool OpenForReading(const std::string& path, std::int64_t* length = nullptr);

  bool IsOpen() const { return m_fd >= 0; }
  // The length on disk; -1 when it cannot be read.
  std::int64_t Length() const;
  bool Truncate(std::int64_t length);
  // All n bytes at offset.
  bool WriteAt(const void* data, std::size_t n, std::int64_t offset);
  // Up to n bytes at offset: the count, 0 at the end, -1 on an error.
  std::int64_t ReadAt(void* buffer, std::size_t n, std::int64_t offset);
  // Writes what the system holds of the file to the disk; false when it cannot.
  bool Sync();
  // False when the system reports an error on closing (data may be lost).
  bool Close();

  // For tests: the steps that lose data when they fail. The hook is asked
  // before each sync or close of a file opened for writing, and each folder
  // sync, with its path; false fails the step as the system would. Null (as
  // it starts) lets every step run.
  enum class Step { Sync, Close, SyncFolder };
  using StepHook = std::function<bool(Step step, const std::string& path)>;
  static void SetStepHookForTests(StepHook hook);
  static bool StepAllowed(Step step, const std::string& path);

 private:
  int m_fd = -1;
  std::string m_writtenPath;  // a file opened for writing; "" otherwise
};

// Whether anything (a file, a folder, a link) exists at path.
bool LocalPathExists(const std::string& path);
// Writes the folder that holds path to the disk, so a rename into it lasts
// a crash; false when it cannot.
bool SyncFolderOf(const std::string& path);
