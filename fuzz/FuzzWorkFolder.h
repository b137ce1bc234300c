#pragma once
// A folder of the fuzzer's own, made on first use and removed when the run
// ends, so that no run (CI's included) leaves a folder behind. Memory
// backed where the machine has it: many targets write files for every input.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

inline const std::string& FuzzWorkFolder() {
  // Never destroyed, so that the exit hook still finds the name.
  static const std::string* folder = [] {
    std::string pattern = (std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") +
                          std::string("/quorvel-fuzz-XXXXXX");
    if (!mkdtemp(pattern.data())) std::abort();
    auto* name = new std::string(pattern);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(FuzzWorkFolder(), ignored);
    });
    return name;
  }();
  return *folder;
}

// Points the user's home and configuration folders into the work folder, so
// that tables and settings that make the user's folders (documents, the
// download folder) make them there. For LLVMFuzzerInitialize, before any
// folder is looked up.
inline void MoveUserFoldersIntoWorkFolder() {
  const std::string home = FuzzWorkFolder() + "/home";
  std::filesystem::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
}
