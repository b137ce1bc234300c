// The shared MIME database as the launcher check reads it: the types of a
// name without case, and which types are kinds of others.
#include "platform/MimeDatabase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace {

using platform::MimeDatabase;
using Types = std::vector<std::string>;

TEST(MimeDatabase, TypesANameByItsGlobsWithoutCase) {
  MimeDatabase mime;
  // A usable line is weight, type, pattern and optional flags, split at colons. The comment, the
  // line without colons, the one with an empty type and the __NOGLOBS__ marker must add nothing,
  // nor stop the lines after them from being read.
  mime.AddGlobs(
      "# comment\n"
      "50:application/x-desktop:*.desktop\n"
      "50:application/x-sharedlib:*.so.[0-9]*\n"
      "50:text/x-c:*.C:cs\n"
      "50:text/x-makefile:[Mm]akefile\n"
      "50:text/x-readme:README*\n"
      "50:image/x-any:*.[!a-c]x\n"
      "no colons here\n"
      "50::*.empty-type\n"
      "50:application/x-none:__NOGLOBS__\n"
      "50:application/x-flags:*.fl:cs:more:fields\n");
  // A glob has to match the whole name, so "x.desktop.txt" gets no type. In "*.[!a-c]x" the
  // bracket stands for one character outside a to c: "a.dx" matches and "a.bx" does not. The
  // lower-case "__noglobs__" would match if the marker had been stored as a pattern, since case is
  // ignored.
  const struct {
    const char* name;
    Types types;
  } cases[] = {
      {"x.desktop", {"application/x-desktop"}},
      {"x.DESKTOP", {"application/x-desktop"}},
      {"x.Desktop", {"application/x-desktop"}},
      {"x.desktop.txt", {}},
      {"libz.so.1", {"application/x-sharedlib"}},
      {"libz.so.x", {}},
      {"x.c", {"text/x-c"}},  // case-sensitive globs match either case too
      {"MAKEFILE", {"text/x-makefile"}},
      {"readme.md", {"text/x-readme"}},
      {"a.dx", {"image/x-any"}},
      {"a.bx", {}},
      {"a.FL", {"application/x-flags"}},
      {"__noglobs__", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(mime.TypesOfName(c.name), c.types) << c.name;
}

TEST(MimeDatabase, KnowsKindsOfTypesThroughSubclassesAndAliases) {
  MimeDatabase mime;
  mime.AddSubclasses(
      "application/x-shellscript application/x-executable\n"
      "application/x-shellscript text/plain\n"
      "application/x-csh application/x-shellscript\n"
      "application/x-loop-a application/x-loop-b\n"
      "application/x-loop-b application/x-loop-a\n"
      "one-word\n"
      "three words here\n");
  mime.AddAliases("text/x-sh application/x-shellscript\napplication/x-deb application/vnd.debian.binary-package\n");
  // Two steps: csh is a kind of shell script, and that is a kind of executable.
  EXPECT_TRUE(mime.IsA("application/x-csh", "application/x-executable"));
  EXPECT_TRUE(mime.IsA("application/x-csh", "text/plain"));
  EXPECT_TRUE(mime.IsA("text/x-sh", "application/x-executable")) << "an alias is its type";
  // An alias line gives the alias first and the real type second. Here the alias is on the asking
  // side, so both arguments have to be resolved before they are compared.
  EXPECT_TRUE(mime.IsA("application/vnd.debian.binary-package", "application/x-deb"));
  // A type is a kind of itself, even one that no loaded line mentions.
  EXPECT_TRUE(mime.IsA("image/png", "image/png"));
  // The relation runs from child to parent only.
  EXPECT_FALSE(mime.IsA("application/x-executable", "application/x-shellscript"));
  EXPECT_FALSE(mime.IsA("application/x-loop-a", "application/x-other")) << "a loop ends";
  // Taking the first two words of a three-word line would make this true; such a line is dropped
  // whole.
  EXPECT_FALSE(mime.IsA("three", "words"));
}

TEST(MimeDatabase, ReadsEachFolderAndSkipsMissingOnes) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("user/mime"));
  std::filesystem::create_directories(dir.File("system/mime"));
  ASSERT_TRUE(WriteFileBytes(dir.File("user/mime/globs2"), "50:application/x-mine:*.mine\n"));
  ASSERT_TRUE(WriteFileBytes(dir.File("system/mime/globs2"), "50:application/x-theirs:*.theirs\n"));
  ASSERT_TRUE(WriteFileBytes(dir.File("system/mime/subclasses"), "application/x-theirs application/x-desktop\n"));
  // The missing folder comes first, so stopping at it would lose both others. What the remaining
  // folders hold is merged into one database.
  const MimeDatabase mime =
      MimeDatabase::Load({dir.File("missing/mime"), dir.File("user/mime"), dir.File("system/mime")});
  EXPECT_EQ(mime.TypesOfName("a.MINE"), Types{"application/x-mine"});
  EXPECT_EQ(mime.TypesOfName("a.theirs"), Types{"application/x-theirs"});
  EXPECT_TRUE(mime.IsA("application/x-theirs", "application/x-desktop"));
  EXPECT_TRUE(MimeDatabase::Load({}).TypesOfName("a.mine").empty());
  // The list depends on the machine, so only its form is checked: absolute paths that end in
  // "/mime".
  for (const std::string& folder : MimeDatabase::Folders()) {
    EXPECT_EQ(folder.front(), '/') << folder;
    EXPECT_EQ(folder.substr(folder.size() - 5), "/mime") << folder;
  }
}

}  // namespace
