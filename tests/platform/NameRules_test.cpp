// The rules for names from outside: one component rule, and what each purpose
// adds to it, side by side for the same names.
#include "platform/NameRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A name and the answer each rule should give for it. The columns follow the order of the calls in
// the loop below, so a new rule needs a field, a column and a call.
struct Verdicts {
  std::string name;
  bool component;     // IsSafePathComponent
  bool friendTree;    // IsFriendTreeComponent
  bool download;      // IsSafeDownloadName
  bool userId;        // IsUsableUserId
  bool listableText;  // IsListableText
  bool listable;      // IsListableName
};

// One letter each, so that the table below stays aligned and can be read by column.
constexpr bool Y = true;
constexpr bool N = false;

TEST(NameRules, EachPurposeAddsOnlyItsOwnExtraToTheComponentRule) {
  // In every row the last column is yes exactly when the first and the fifth are: a listable name
  // is a component whose text can also be listed. The text rule alone is no path check, as it
  // passes ".." and "a/b", so its yes must not be used to build a path. Names with an inner NUL
  // are given with their length, since a plain literal would end at the NUL.
  const Verdicts cases[] = {
      // name                               comp frnd down user text list
      {"alice",                              Y,   Y,   Y,   Y,   Y,   Y},
      {"user@example.com",                   Y,   Y,   Y,   Y,   Y,   Y},
      {"caf\xC3\xA9",                        Y,   Y,   Y,   Y,   Y,   Y},
      {"Jos\xC3\xA9",                        Y,   Y,   Y,   Y,   Y,   Y},
      {".hidden",                            Y,   Y,   Y,   Y,   Y,   Y},
      {"a.b",                                Y,   Y,   Y,   Y,   Y,   Y},
      {"a..b",                               Y,   Y,   Y,   Y,   Y,   Y},
      {"Bob ",                               Y,   Y,   Y,   Y,   Y,   Y},  // kept as written on Linux
      {"notes.",                             Y,   Y,   Y,   Y,   Y,   Y},
      {"Rock & Roll <live>",                 Y,   Y,   Y,   Y,   Y,   Y},  // escaped in a listing
      {"line\xE2\x80\xA8sep",                Y,   Y,   Y,   Y,   Y,   Y},  // U+2028 is no control character
      {std::string(200, 'y'),                Y,   Y,   Y,   Y,   Y,   Y},
      {std::string(201, 'x'),                Y,   Y,   Y,   N,   Y,   Y},  // "<id>.db" would not fit
      {std::string(300, 'x'),                Y,   Y,   Y,   N,   Y,   Y},
      // ":" names a drive or a stream on a friend's Windows disk
      {"a:b",                                Y,   N,   N,   Y,   Y,   Y},
      {"C:",                                 Y,   N,   N,   Y,   Y,   Y},
      // what friends' readers would take for an attribute
      {"size=3",                             Y,   Y,   Y,   Y,   N,   N},
      {"x name=y",                           Y,   Y,   Y,   Y,   N,   N},
      {"a/file",                             N,   N,   N,   N,   N,   N},
      // not one component; a listing line still carries the text
      {"",                                   N,   N,   N,   N,   N,   N},
      {".",                                  N,   N,   N,   N,   Y,   N},
      {"..",                                 N,   N,   N,   N,   Y,   N},
      {"../x",                               N,   N,   N,   N,   Y,   N},
      {"a/b",                                N,   N,   N,   N,   Y,   N},
      {"/etc",                               N,   N,   N,   N,   Y,   N},
      {"a\\b",                               N,   N,   N,   N,   Y,   N},
      {"..\\..\\x",                          N,   N,   N,   N,   Y,   N},
      // control characters: C0 (NUL included), DEL and C1
      {std::string("a\0b", 3),               N,   N,   N,   N,   N,   N},
      {"a\nb",                               N,   N,   N,   N,   N,   N},
      {"x\001y",                             N,   N,   N,   N,   N,   N},
      {"tab\there",                          N,   N,   N,   N,   N,   N},
      {"del\x7F",                            N,   N,   N,   N,   N,   N},
      {"nel\xC2\x85",                        N,   N,   N,   N,   N,   N},
      // not UTF-8: a stray byte, an overlong "/", a surrogate, a cut-off sequence
      {"caf\xE9",                            N,   N,   N,   N,   N,   N},
      {"a\xC0\xAF",                          N,   N,   N,   N,   N,   N},
      {"\xED\xA0\x80",                       N,   N,   N,   N,   N,   N},
      {"\xE2\x82",                           N,   N,   N,   N,   N,   N},
  };
  for (const Verdicts& c : cases) {
    // Printed with escapes, because several names hold control characters or broken UTF-8 that
    // would garble the output.
    SCOPED_TRACE(testing::PrintToString(c.name));
    EXPECT_EQ(platform::IsSafePathComponent(c.name), c.component);
    EXPECT_EQ(platform::IsFriendTreeComponent(c.name), c.friendTree);
    EXPECT_EQ(platform::IsSafeDownloadName(c.name), c.download);
    EXPECT_EQ(platform::IsUsableUserId(c.name), c.userId);
    std::string reason;
    EXPECT_EQ(platform::IsListableText(c.name, &reason), c.listableText);
    EXPECT_EQ(reason.empty(), c.listableText) << "a refusal says why";
    // Emptied between the two calls; otherwise a reason left by the first refusal would be taken
    // for one from the second.
    reason.clear();
    EXPECT_EQ(platform::IsListableName(c.name, &reason), c.listable);
    EXPECT_EQ(reason.empty(), c.listable) << "a refusal says why";
  }
}

struct Split {
  std::string name;
  std::vector<std::string> components;  // empty: refused
};

TEST(NameRules, AFriendTreeEntryIsATreeComponentWhosePathFits) {
  // The parent is the length in bytes of the path above the entry. At the top, where it is 0, no
  // separator is counted, so a name of 4,096 bytes just fits; below 4,094 bytes, "ab" makes 4,094
  // + 1 + 2 = 4,097 and is refused. The last three rows are short enough and fail by the name
  // itself.
  const struct {
    std::string name;
    std::size_t parent;
    bool taken;
  } cases[] = {
      {"Music", 0, true},
      {std::string(4096, 'x'), 0, true},
      {std::string(4097, 'x'), 0, false},
      {"a", 4094, true},  // parent, "\\", name: 4,096 bytes
      {"ab", 4094, false},
      {"C:evil.txt", 5, false},
      {"..", 5, false},
      {"", 5, false},
  };
  for (const auto& c : cases) {
    // Only the first 12 bytes, so the names of some 4,096 do not flood a failure message.
    SCOPED_TRACE(c.name.substr(0, 12) + " below " + std::to_string(c.parent));
    std::string reason;
    EXPECT_EQ(platform::IsFriendTreeEntry(c.name, c.parent, &reason), c.taken);
    EXPECT_EQ(reason.empty(), c.taken);
  }
}

TEST(NameRules, AFileNameAFriendAsksForSplitsIntoSafeComponents) {
  // Exactly at the limit for one component: it is taken as it is and refused with one more byte.
  const std::string longest(platform::kMaxFriendNameComponentBytes, 'c');
  // The separator is a backslash, and a forward slash inside a component is refused. Empty
  // components are refused wherever they stand: at the start, at the end or between two
  // separators. A colon passes here, unlike in a friend tree component. The row filled with "d" is
  // six bytes over the limit for the whole name, because "Music\" is added to a part that already
  // has that length.
  const Split cases[] = {
      {"Music\\a.mp3", {"Music", "a.mp3"}},
      {"Music\\2008\\Live\\a.mp3", {"Music", "2008", "Live", "a.mp3"}},
      {"Music\\12:30.mp3", {"Music", "12:30.mp3"}},  // a name this disk may hold
      {"Music\\" + longest, {"Music", longest}},
      {"Music\\" + longest + "c", {}},
      {"Music\\" + std::string(platform::kMaxFriendFileNameBytes, 'd'), {}},
      {"", {}},
      {"Music", {}},  // no path inside the share
      {"\\Music\\a", {}},
      {"Music\\a\\", {}},
      {"Music\\\\a", {}},
      {"Music\\..\\a", {}},
      {"Music\\.", {}},
      {"Music/Rock\\a", {}},
      {"Music\\a\tb", {}},
      {"Music\\caf\xE9", {}},
      {"Music\\nel\xC2\x85", {}},
  };
  for (const Split& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.name));
    std::string reason;
    const auto components = platform::SplitFriendFileName(c.name, &reason);
    // An empty list can stand for a refusal because a name that is taken has at least two parts;
    // "Music" alone is refused.
    if (c.components.empty()) {
      EXPECT_FALSE(components);
      EXPECT_FALSE(reason.empty());
    } else {
      // Compared in order, from the share down to the file.
      EXPECT_EQ(components, c.components);
    }
  }
}

TEST(NameRules, ACleanAbsolutePathIsSlashSeparatedSafeComponents) {
  // The slash and the filling make exactly kMaxLocalPathBytes, so the "q" added below is the first
  // byte too many. It is also one single component, which shows that this rule sets no smaller
  // limit for a part.
  const std::string longest = "/" + std::string(platform::kMaxLocalPathBytes - 1, 'p');
  // The root is the one path that may end in a slash. Dot components are refused and not resolved,
  // so a caller gets the path back in no other form than it gave. The last two rows do not start
  // with a slash. The length 9 keeps the NUL and the "b" behind it in the string.
  const std::pair<std::string, bool> cases[] = {
      {"/", true},
      {"/home/demo/Documents", true},
      {"/home/demo/caf\xC3\xA9/.hidden/a..b", true},
      {"/media/USB stick/Photos 2024", true},
      {longest, true},
      {longest + "q", false},
      {"", false},
      {"home/demo", false},  // relative
      {"./home", false},
      {"/home/", false},  // a trailing slash
      {"//home", false},
      {"/home//demo", false},
      {"/home/./demo", false},
      {"/home/../etc", false},
      {"/..", false},
      {"/home/a\\b", false},
      {std::string("/home/a\0b", 9), false},
      {"/home/line\nbreak", false},
      {"/home/caf\xE9", false},  // not UTF-8
      {"/home/nel\xC2\x85", false},
      {"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", false},
      {"C:\\Users", false},
  };
  for (const auto& [path, clean] : cases) {
    EXPECT_EQ(platform::IsCleanAbsolutePath(path), clean) << testing::PrintToString(path);
  }
}


TEST(NameRules, AFriendsNameIsAFolderNameEverySystemKeepsAsWritten) {
  using P = platform::FriendNameProblem;
  // Where a name has several problems, the table fixes which one is reported. "Car/ol." has a
  // slash and a final dot, and the slash wins. The length counts bytes, not characters: the emoji
  // takes four, so 31 + 4 + 29 = 64 is still taken and 31 + 4 + 30 = 65 is too long.
  const struct {
    std::string name;
    P problem;
  } cases[] = {
      {"Fred Harbour", P::kNone},
      {"Jos\xC3\xA9 & <Ana>", P::kForbiddenCharacter},
      {"Jos\xC3\xA9 & Ana", P::kNone},
      {".hidden", P::kNone},
      {"a..b", P::kNone},
      {"", P::kEmpty},
      {"Car/ol.", P::kForbiddenCharacter},
      {"Carol.", P::kEndsWithDotOrBlank},
      {".", P::kEndsWithDotOrBlank},
      {"..", P::kEndsWithDotOrBlank},
      {"Carol ", P::kEndsWithDotOrBlank},
      {"a\\b", P::kForbiddenCharacter},
      {"C:", P::kForbiddenCharacter},
      {"what?", P::kForbiddenCharacter},
      {"star*", P::kForbiddenCharacter},
      {"\"quoted\"", P::kForbiddenCharacter},
      {"pipe|", P::kForbiddenCharacter},
      {"a\tb", P::kControlCharacter},
      {std::string("a\0b", 3), P::kControlCharacter},
      {"del\x7F", P::kControlCharacter},
      {"c1\xC2\x85", P::kControlCharacter},
      // A control character is named before a forbidden one, whatever their order.
      {"a/\nb", P::kControlCharacter},
      {"bad\xFF", P::kNotUtf8},
      {"over\xC0\xAF", P::kNotUtf8},
      // At most 64 bytes of UTF-8, whole characters.
      {std::string(64, 'x'), P::kNone},
      {std::string(65, 'x'), P::kTooLong},
      {std::string(31, 'x') + "\xF0\x9F\x98\x80" + std::string(29, 'x'), P::kNone},
      {std::string(31, 'x') + "\xF0\x9F\x98\x80" + std::string(30, 'x'), P::kTooLong},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::CheckFriendName(c.name), c.problem) << c.name;
  }
  // No problem has an empty word and not a null pointer, so the result can be compared or printed
  // without a check.
  EXPECT_STREQ(platform::FriendNameProblemWord(P::kNone), "");
  EXPECT_STREQ(platform::FriendNameProblemWord(P::kTooLong), "too-long");
}

}  // namespace
