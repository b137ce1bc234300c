#pragma once
// Writes a file that a watch test then expects to hear of; a write that fails
// ends the test.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/TempDir.h"

inline void WriteWatched(const std::string& path, const std::string& bytes) {
  ASSERT_TRUE(WriteFileBytes(path, bytes));
}
