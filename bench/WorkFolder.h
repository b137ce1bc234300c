#pragma once
// A benchmark's own folder of files, made afresh below a parent folder
// (mkdtemp) and removed with all it holds when the run ends, however it ends.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace bench {

class WorkFolder {
 public:
  // path() is empty when the folder could not be made.
  WorkFolder(const std::string& parent, const std::string& prefix) {
    std::string pattern = parent + "/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) m_path = pattern;
  }
  ~WorkFolder() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

}  // namespace bench
