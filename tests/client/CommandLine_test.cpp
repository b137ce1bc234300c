/*
 * Runs a table of argument lists through ParseCommandLine and compares every field of the result.
 * The two switches must match a whole argument, while the two folder options match up to their
 * equals sign and take the rest as it stands. Matching is by exact case, and an argument that fits
 * nothing is kept, unchanged and in order, in the ignored list.
 */
#include "client/CommandLine.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* name;
  // Holds only the arguments proper, without the program's name, so an empty list is a plain
  // start.
  std::vector<std::string> arguments;
  bool noUi;
  bool unattendedExit;
  std::vector<std::string> addFromMe;
  // Empty means that no download folder was given; an option with an empty value cannot be
  // confused with that, because it lands in ignored.
  std::string setToMe;
  std::vector<std::string> ignored;
};

// Repeated /AddFromMe= options add up in order, while a later /SetToMe= replaces the earlier one.
const Case kCases[] = {
    {"no arguments", {}, false, false, {}, "", {}},
    {"argument without a slash", {"startup"}, false, false, {}, "", {"startup"}},
    {"startup alone", {"/startup"}, true, false, {}, "", {}},
    {"shutdown alone", {"/shutdown"}, false, true, {}, "", {}},
    {"two folders in order", {"/AddFromMe=/home/me/A", "/AddFromMe=/srv/B"}, false, false,
     {"/home/me/A", "/srv/B"}, "", {}},
    {"last download folder wins", {"/SetToMe=/home/me/In", "/SetToMe=/home/me/In2"}, false, false, {},
     "/home/me/In2", {}},
    // The keyword opens the option: a folder named "startup" is a folder.
    {"keyword inside a value", {"/AddFromMe=/srv/startup"}, false, false, {"/srv/startup"}, "", {}},
    {"shutdown inside a download folder", {"/SetToMe=/mnt/shutdown"}, false, false, {}, "/mnt/shutdown", {}},
    {"keyword not at the start", {"/xstartup", "/AddFromMex=/a", "/my/AddFromMe=/b"}, false, false, {}, "",
     {"/xstartup", "/AddFromMex=/a", "/my/AddFromMe=/b"}},
    {"keyword with more after it", {"/startupx"}, false, false, {}, "", {"/startupx"}},
    {"slashes, blanks and trailing blanks survive", {"/AddFromMe=/home/me/My Music/ ", "/SetToMe=/a b/c/"}, false,
     false, {"/home/me/My Music/ "}, "/a b/c/", {}},
    {"empty values are ignored", {"/AddFromMe=", "/SetToMe="}, false, false, {}, "", {"/AddFromMe=", "/SetToMe="}},
    {"everything at once", {"/startup", "/AddFromMe=/a", "/SetToMe=/b", "/shutdown"}, true, true, {"/a"}, "/b", {}},
    {"case matters", {"/Startup", "/addfromme=/a"}, false, false, {}, "", {"/Startup", "/addfromme=/a"}},
    {"empty argument", {""}, false, false, {}, "", {""}},
    {"non-UTF-8 bytes pass through", {"/AddFromMe=/srv/\xff\xfe"}, false, false, {"/srv/\xff\xfe"}, "", {}},
};

TEST(CommandLine, ParsesEachCase) {
  for (const Case& c : kCases) {
    // Names the row in a failure message, as the comparisons below are the same for each row.
    SCOPED_TRACE(c.name);
    const StartOptions options = ParseCommandLine(c.arguments);
    EXPECT_EQ(options.noUiOnStart, c.noUi);
    EXPECT_EQ(options.unattendedExit, c.unattendedExit);
    EXPECT_EQ(options.addFromMe, c.addFromMe);
    EXPECT_EQ(options.setToMe, c.setToMe);
    EXPECT_EQ(options.ignored, c.ignored);
  }
}

}  // namespace
