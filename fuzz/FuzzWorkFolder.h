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
