#include "client/NotificationManager.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(NotificationManager, AMessagePopupShowsTheStartOfTheMessage) {
  const std::string a64(64, 'a');
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  struct Case {
    const char* name;
    std::string message;
    std::string shown;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"64 bytes stay whole", a64, a64},
      {"70 bytes are cut to 64", a64 + "bcdefg", a64 + "..."},
      {"a megabyte is cut to 64", std::string(1 << 20, 'm'), std::string(64, 'm') + "..."},
      {"a character across the cut is left out", std::string(62, 'a') + euro + "z", std::string(62, 'a') + "..."},
      {"a character ending at the cut stays", std::string(61, 'a') + euro + "z", std::string(61, 'a') + euro + "..."},
      {"stray continuation bytes are cut after three", std::string(60, 'a') + std::string(10, '\x80'),
       std::string(60, 'a') + std::string(1, '\x80') + "..."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NotificationManager::MessageExcerpt(c.message), c.shown) << c.name;
  }
}

}  // namespace
