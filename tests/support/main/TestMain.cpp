// The main of the test programs. One program holds the tests of a folder;
// --test_file=NAME runs those written in NAME.cpp alone, so that each file's
// tests run in a process of their own, as ctest starts them, while the
// folder links once.
#include <fnmatch.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (start <= text.size()) {
    const auto end = text.find(separator, start);
    const auto stop = end == std::string::npos ? text.size() : end;
    if (stop > start) parts.push_back(text.substr(start, stop - start));
    start = stop + 1;
  }
  return parts;
}

bool AnyMatches(const std::vector<std::string>& patterns, const std::string& name) {
  for (const auto& pattern : patterns) {
    if (fnmatch(pattern.c_str(), name.c_str(), 0) == 0) return true;
  }
  return false;
}

// Whether a --gtest_filter given by hand (POSITIVE[-NEGATIVE]) takes the test,
// so that it narrows the file's tests instead of being replaced.
bool FilterTakes(const std::string& filter, const std::string& name) {
  const auto dash = filter.find('-');
  const std::string positive = filter.substr(0, dash);
  const std::string negative = dash == std::string::npos ? std::string() : filter.substr(dash + 1);
  return (positive.empty() || AnyMatches(Split(positive, ':'), name)) && !AnyMatches(Split(negative, ':'), name);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  std::string file;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    constexpr std::string_view kFileFlag = "--test_file=";
    if (!argument.starts_with(kFileFlag)) {
      std::cerr << "unknown argument: " << argument << " (GoogleTest's flags and --test_file=NAME are taken)\n";
      return 2;
    }
    file = argument.substr(kFileFlag.size());
  }
  if (file.empty()) return RUN_ALL_TESTS();

  const std::string filter = GTEST_FLAG_GET(filter);
  std::string selected;
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const testing::TestSuite& suite = *unit.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) {
      const testing::TestInfo& info = *suite.GetTestInfo(j);
      // The path may be relative to the build folder (ccache's base folder); the name is the file's.
      if (std::filesystem::path(info.file()).stem() != file) continue;
      const std::string name = std::string(info.test_suite_name()) + "." + info.name();
      if (!FilterTakes(filter, name)) continue;
      selected += (selected.empty() ? "" : ":") + name;
    }
  }
  if (selected.empty()) {
    std::cerr << "no test of " << file << ".cpp in this program" << (filter == "*" ? "" : " takes the filter " + filter)
              << "\n";
    return 1;
  }
  GTEST_FLAG_SET(filter, selected);
  return RUN_ALL_TESTS();
}
