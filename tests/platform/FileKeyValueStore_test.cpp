/*
 * Checks a store that keeps pairs of text in a file: values set through one object are read
 * through another, and the file is open to its owner alone.
 */
#include "platform/FileKeyValueStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/TempDir.h"

namespace {

TEST(FileKeyValueStore, KeepsValuesAcrossObjectsAndRefusesLineBreaks) {
  TempDir dir;
  const std::string path = dir.File("registry.txt");
  {
    platform::FileKeyValueStore store(path);
    EXPECT_FALSE(store.Get("a"));
    EXPECT_TRUE(store.Set("a", "1"));
    EXPECT_TRUE(store.Set("url", "https://x.test/?q=a=b"));
    EXPECT_TRUE(store.Set("a", "2"));
    // Removing a key that is not there counts as success.
    EXPECT_TRUE(store.Remove("missing"));
    struct Case {
      std::string key;
      std::string value;
    };
    // A line break in a value could start a line of its own and so forge a second pair. An = is
    // refused in a key but allowed in a value, as the url above shows.
    for (const Case& bad : {Case{"", "v"}, Case{"k=k", "v"}, Case{"k\n", "v"}, Case{"k", "v\nforged=1"}}) {
      EXPECT_FALSE(store.Set(bad.key, bad.value)) << bad.key << " " << bad.value;
    }
  }
  platform::FileKeyValueStore reopened(path);
  EXPECT_EQ(reopened.Get("a").value_or(""), "2");
  EXPECT_EQ(reopened.Get("url").value_or(""), "https://x.test/?q=a=b");
  EXPECT_FALSE(reopened.Get("forged"));
  EXPECT_TRUE(reopened.Remove("a"));
  EXPECT_FALSE(reopened.Get("a"));
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
