// Versions compare as numbers field by field; builds as numbers.
#include "client/UpdateVersion.h"

#include <gtest/gtest.h>

namespace {

TEST(UpdateVersionTest, ComparesEachDottedFieldAsANumber) {
  const struct {
    const char* version;
    const char* build;
    bool newer;
  } rows[] = {
      {"0.87", "5016", false},   // the running one
      {"0.87", "5017", true},    // same version, later build
      {"0.87", "999", false},    // earlier build
      {"0.100", "1", true},      // 100 > 87, not "1" < "8"
      {"0.9", "9999", false},    // 9 < 87
      {"1.0", "0", true},
      {"0.87.0", "5017", true},  // "0.87.0" is "0.87"
      {"0.87.1", "1", true},
      {"0.86", "99999", false},
      {"", "5017", false},
      {"0..87", "5017", false},
      {"0.87a", "5017", false},
      {"0.87", "50x7", false},
      {"0.87", "", false},
      {"0.1234567890", "1", false},  // a field too long to be a number here
      {"-1.0", "1", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(IsNewerVersion(row.version, row.build, "0.87", "5016"), row.newer) << row.version << " " << row.build;
  }
}

}  // namespace
