#pragma once
// A C stream that closes itself.
#include <cstdio>
#include <memory>

namespace platform {

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<std::FILE, FileClose>;

}  // namespace platform
