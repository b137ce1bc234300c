/*
 * Runs AssignFriendShareNames over a table of share path lists and compares the whole result, one
 * name per path in the same order. A name comes from the last part of the path, and a later share
 * whose name is taken gets a number, counted from 2.
 */
#include "shares/FriendPaths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct NamingCase {
  const char* what;
  std::vector<std::string> paths;  // in share-id order
  std::vector<std::string> names;
};

TEST(FriendShareNames, EveryShareGetsOneNameOfItsOwn) {
  // Earlier shares keep what they got: with Music, Music and "Music (2)", the second takes "Music
  // (2)", so the third, finding its own name gone, becomes "Music (2) (2)".
  const NamingCase cases[] = {
      {"distinct folder names stay as they are", {"/a/Music", "/b/Photos"}, {"Music", "Photos"}},
      {"the same folder name in two places", {"/a/Music", "/b/Music", "/c/Music"}, {"Music", "Music (2)", "Music (3)"}},
      {"names that differ only in letter case collide", {"/a/Music", "/b/music", "/c/MUSIC"},
       {"Music", "music (2)", "MUSIC (3)"}},
      {"a folder really named like a numbered one", {"/a/Music (2)", "/b/Music", "/c/Music"},
       {"Music (2)", "Music", "Music (3)"}},
      {"a numbered name that was handed out already", {"/a/Music", "/b/Music", "/c/Music (2)"},
       {"Music", "Music (2)", "Music (2) (2)"}},
      {"a backslash would split the name for friends", {"/a/x\\y", "/b/x_y"}, {"x_y", "x_y (2)"}},
      {"the root", {"/"}, {"Share"}},
      {"a name friends could not take", {"/a/x\001y", "/b/caf\xE9"}, {"Share", "Share (2)"}},
      {"a trailing slash does not hide the name", {"/a/Docs/"}, {"Docs"}},
  };
  for (const NamingCase& c : cases) {
    EXPECT_EQ(AssignFriendShareNames(c.paths), c.names) << c.what;
  }
}

}  // namespace
