// The folder pickers' listing on a real temporary tree: what a folder shows
// and in what order, what it never shows (links, pipes, names that are not
// text, hidden and excluded names), the extension filter, the places, the
// disks and the shares.
#include "client/LocalFolderListing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/Text.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Gives each case its own temporary tree and the exact lines a listing of it must produce. Helpers
// build the tree by names relative to the root, List runs the listing on that root, and FolderLine
// and FileLine spell out the expected text, so order, spacing and attribute order are all compared
// literally. GoogleTest makes a new fixture for each case, so a tree is never shared between cases
// and each must build what it needs first.
class LocalFolderListingTest : public ::testing::Test {
 protected:
  // The canonical path has no link in it, so the only links below the root are those a case makes.
  LocalFolderListingTest() : m_root(fs::canonical(m_dir.path()).native()) {}

  std::string Path(const std::string& name) const { return m_root + "/" + name; }
  // create_directories also makes missing parents, but returns false when the folder already
  // exists, so making one twice fails. Photos and photos therefore need a file system that tells
  // case apart. A failed assertion here leaves only this helper; the calling case runs on.
  void Folder(const std::string& name) const { ASSERT_TRUE(fs::create_directories(Path(name))); }
  void File(const std::string& name) const { ASSERT_TRUE(WriteFileBytes(Path(name), "x")); }
  void Link(const std::string& target, const std::string& name) const {
    // symlink does not check its target, which lets a case make a dangling link. A relative target
    // is resolved from the link's own folder, so "." means the root.
    ASSERT_EQ(symlink(target.c_str(), Path(name).c_str()), 0);
  }

  // The tree most cases list: folders whose order tells natural order and
  // case apart, and one of each thing a listing must leave out.
  void MakeTree() const {
    // The creation order differs from the expected one. Plain byte order would put Photos first
    // and file10 before file2.
    for (const char* name : {"file10", "file2", "Photos", "photos", ".hidden"}) Folder(name);
    // The last two names stay out even when hidden names are shown, unlike .secret.jpg.
    for (const char* name : {"a.JPG", "b.png", "noext", "c.tar.GZ", ".secret.jpg", "~lock.jpg", "part.jpg.!qv"}) {
      File(name);
    }
    Link(".", "loop");               // would list itself for ever
    Link("..", "up");
    Link("/", "everything");         // a way out of what the user picked
    Link(Path("a.JPG"), "alias.jpg");
    Link(Path("missing"), "dangling.jpg");
    // The name ends in .jpg, so a jpg filter would let it through; only its being a pipe keeps it
    // out. The two .jpg links test the same for links.
    ASSERT_EQ(mkfifo(Path("pipe.jpg").c_str(), 0600), 0);
    // E9 opens a three-byte sequence in UTF-8 and the dot cannot continue it, so the name is
    // invalid. The dot also ends the hex escape, as it is no hex digit.
    File("caf\xE9.jpg");             // not UTF-8
    Folder("line\nbreak");           // a control character
  }

  // The name goes in unescaped, so this suits only names without XML special characters.
  // Attributes are pasted in as given after one space, so text with its own leading space yields
  // two.
  std::string FolderLine(const std::string& name, const std::string& attributes = "") const {
    return "<file fid=\"" + Path(name) + "\" name=\"" + name + "\" " + attributes + "/>";
  }
  std::string FileLine(const std::string& name) const {
    return "<file name=\"" + name + "\" path=\"" + Path(name) + "\" />";
  }

  // A fatal assertion needs a function returning void, so a failed listing is recorded here and
  // the lines gathered so far are still returned.
  std::vector<std::string> List(const LocalFolderListing& listing, bool foldersOnly,
                                const LocalFolderListing::ExtensionFilter& filter = std::nullopt) const {
    std::vector<std::string> lines;
    EXPECT_TRUE(listing.Folder(m_root, lines, foldersOnly, filter));
    return lines;
  }

  // Must stay declared before m_root: members are built in this order, and m_root is computed from
  // the path of m_dir.
  TempDir m_dir;
  const std::string m_root;
};

TEST_F(LocalFolderListingTest, FoldersThenFilesInNaturalOrderAndNothingThroughALink) {
  MakeTree();
  const LocalFolderListing listing({}, false);
  const std::vector<std::string> expected = {
      FolderLine("file2"), FolderLine("file10"), FolderLine("Photos"), FolderLine("photos"),
      FileLine("a.JPG"),   FileLine("b.png"),    FileLine("c.tar.GZ"), FileLine("noext")};
  EXPECT_EQ(List(listing, false), expected);
  // Folders only: the same folders, no file.
  EXPECT_EQ(List(listing, true), std::vector<std::string>(expected.begin(), expected.begin() + 4));
}

TEST_F(LocalFolderListingTest, HiddenNamesOnlyWhenShown) {
  MakeTree();
  // Ten lines are five folders (the usual four and .hidden) and five files (the usual four and
  // .secret.jpg).
  const std::vector<std::string> lines = List(LocalFolderListing({}, true), false);
  EXPECT_NE(std::find(lines.begin(), lines.end(), FolderLine(".hidden")), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), FileLine(".secret.jpg")), lines.end());
  // Names never shared, links and pipes stay out all the same.
  EXPECT_EQ(lines.size(), 10u);
}

TEST_F(LocalFolderListingTest, TheExtensionFilterComparesWithoutCase) {
  MakeTree();
  const LocalFolderListing listing({}, false);
  using Filter = LocalFolderListing::ExtensionFilter;
  // An empty set and no filter at all are opposites: the set lets no file through, while nullopt
  // lets every listable file through.
  const struct {
    Filter filter;
    std::vector<std::string> files;
  } cases[] = {
      {Filter(std::set<std::string>{"jpg"}), {"a.JPG"}},
      {Filter(std::set<std::string>{"JPG"}), {"a.JPG"}},  // a filter in capitals matches small letters too
      {Filter(std::set<std::string>{"Png", "jpg"}), {"a.JPG", "b.png"}},
      {Filter(std::set<std::string>{"gz"}), {"c.tar.GZ"}},  // the text after the last dot
      {Filter(std::set<std::string>{"noext"}), {"noext"}},  // a name without a dot is its own extension
      {Filter(std::set<std::string>{""}), {}},
      {Filter(std::set<std::string>{}), {}},
      {std::nullopt, {"a.JPG", "b.png", "c.tar.GZ", "noext"}},
  };
  // The filter touches files only, so the same four folders lead every expected result.
  for (const auto& c : cases) {
    std::vector<std::string> expected = {FolderLine("file2"), FolderLine("file10"), FolderLine("Photos"),
                                         FolderLine("photos")};
    for (const std::string& file : c.files) expected.push_back(FileLine(file));
    EXPECT_EQ(List(listing, false, c.filter), expected);
  }
}

TEST_F(LocalFolderListingTest, EachFolderCarriesItsShareAttributes) {
  Folder("Music");
  Folder("Downloads");
  Folder("Other");
  const std::string music = Path("Music");
  const std::string downloads = Path("Downloads");
  // The callback is asked by full path, and its text lands between the name and the closing of the
  // element. It holds references to music and downloads, so both must outlive the listing.
  const LocalFolderListing listing(
      [&](const std::string& path) -> std::string {
        if (path == music) return " unshared=\"0\" type=\"shared\" ";
        if (path == downloads) return " unshared=\"1\" type=\"both\" ";
        return "";
      },
      false);
  EXPECT_EQ(List(listing, true), (std::vector<std::string>{FolderLine("Downloads", " unshared=\"1\" type=\"both\" "),
                                                           FolderLine("Music", " unshared=\"0\" type=\"shared\" "),
                                                           FolderLine("Other")}));
}

TEST_F(LocalFolderListingTest, NamesAreEscapedAndAFolderThatCannotBeReadListsNothing) {
  Folder("Rock & Roll <live> \"1\"");
  std::vector<std::string> lines;
  ASSERT_TRUE(LocalFolderListing({}, false).Folder(m_root, lines, true, std::nullopt));
  ASSERT_EQ(lines.size(), 1u);
  // The name is written out in its escaped form, so this checks the entities themselves and not
  // merely agreement with XmlEscape.
  EXPECT_EQ(lines[0], "<file fid=\"" + XmlEscape(Path("Rock & Roll <live> \"1\"")) +
                          "\" name=\"Rock &amp; Roll &lt;live&gt; &quot;1&quot;\" />");
  lines.clear();
  // The lines were cleared just before, so an empty result shows that the failed call added
  // nothing.
  EXPECT_FALSE(LocalFolderListing({}, false).Folder(Path("missing"), lines, false, std::nullopt));
  EXPECT_TRUE(lines.empty());
}

TEST_F(LocalFolderListingTest, TenThousandEntriesAreAllListedInOrder) {
  constexpr int kEach = 5000;
  for (int i = 0; i < kEach; ++i) {
    ASSERT_EQ(mkdir(Path("dir " + std::to_string(i)).c_str(), 0700), 0);
    File("file " + std::to_string(i) + ".txt");
  }
  const std::vector<std::string> lines = List(LocalFolderListing({}, false), false);
  // Fatal, because the checks below index into the vector and a shorter one would be read out of
  // bounds.
  ASSERT_EQ(lines.size(), 2u * kEach);
  EXPECT_EQ(lines.front(), FolderLine("dir 0"));
  EXPECT_EQ(lines[9], FolderLine("dir 9"));
  // Byte order would put dir 10 straight after dir 1, at index 2.
  EXPECT_EQ(lines[10], FolderLine("dir 10"));
  EXPECT_EQ(lines[kEach - 1], FolderLine("dir " + std::to_string(kEach - 1)));
  // Folders fill indexes 0 to 4999, so the first file stands at 5000.
  EXPECT_EQ(lines[kEach], FileLine("file 0.txt"));
  EXPECT_EQ(lines.back(), FileLine("file " + std::to_string(kEach - 1) + ".txt"));
}

TEST_F(LocalFolderListingTest, TheDesktopHoldsThePlacesAndItsOwnFolders) {
  Folder("Desktop/Project");
  Folder("Documents");
  const LocalFolderListing listing({}, false);
  const std::string computer =
      "<file fid=\"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\" name=\"My Computer\" kind=\"computer\" />";
  std::vector<std::string> lines;
  // With a desktop, its element stays open around the other places and its own folders, and the
  // last line closes it. Project, an ordinary folder, gets no kind.
  listing.Roots({Path("Desktop"), Path("Documents"), {}}, lines, true, std::nullopt);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "<file fid=\"" + Path("Desktop") + "\" name=\"Desktop\" kind=\"desktop\" >",
                       "<file fid=\"" + Path("Documents") + "\" name=\"My Documents\" kind=\"documents\" />",
                       computer, "<file fid=\"" + Path("Desktop/Project") + "\" name=\"Project\" />", "</file>"}));
  lines.clear();
  // Without a desktop path there is no enclosing element, so the places stand alone and no closing
  // line follows.
  listing.Roots({"", Path("Documents"), {}}, lines, true, std::nullopt);
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "<file fid=\"" + Path("Documents") + "\" name=\"My Documents\" kind=\"documents\" />", computer}));
  // The home folder and the other user folders follow Documents, before the computer.
  lines.clear();
  // These folders get a kind but no name. The pictures folder is never created, yet is expected,
  // so a place is listed without having to exist.
  listing.Roots({"", Path("Documents"), {{"home", Path("")}, {"pictures", Path("Pictures & <more>")}}}, lines, true,
                std::nullopt);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "<file fid=\"" + Path("Documents") + "\" name=\"My Documents\" kind=\"documents\" />",
                       "<file fid=\"" + Path("") + "\" kind=\"home\" />",
                       "<file fid=\"" + Path("Pictures &amp; &lt;more&gt;") + "\" kind=\"pictures\" />", computer}));
}

TEST_F(LocalFolderListingTest, DisksAreTheUsersMountsThatAreFoldersByTheirOwnName) {
  // The disks a user picks from are folders of the system's own tree; the
  // temporary folder may lie where no user would pick a disk (below /dev).
  File("hosts");
  Folder("disk");
  Link(Path("disk"), "linked");
  // Three mounts survive. The second /etc replaces the first, so its kind comes from nfs4 and is
  // remote. The case relies on /usr and /etc being real folders on the machine that runs it.
  const std::vector<platform::MountPoint> mounts = {
      {"/usr", "ext4", "/dev/sdb1"},
      {"/", "ext4", "/dev/sda1"},
      {"/proc", "proc", "proc"},
      {Path("hosts"), "ext4", "/dev/sda1"},   // a bind-mounted file
      {Path("linked"), "ext4", "/dev/sdc1"},  // below a link
      {"/etc", "ext4", "/dev/sdd1"},
      {"/etc", "nfs4", "nas:/x"},  // mounted over the one before
      {"/missing-disk", "ext4", "/dev/sde1"},
  };
  std::vector<std::string> lines;
  const LocalFolderListing listing([](const std::string& path) { return path == "/" ? "type=\"shared\" " : ""; },
                                   false);
  listing.Drives(mounts, lines);
  // Sorted by path, not in mount order: / was given second but comes first. The attributes sit
  // between two spaces, which both remain when there are none.
  EXPECT_EQ(lines, (std::vector<std::string>{"<file fid=\"/\" name=\"Drive /\" type=\"shared\"  kind=\"hdd\" />",
                                             "<file fid=\"/etc\" name=\"Drive /etc\"  kind=\"remote\" />",
                                             "<file fid=\"/usr\" name=\"Drive /usr\"  kind=\"hdd\" />"}));
}

TEST_F(LocalFolderListingTest, SharesInNaturalOrderWithoutCaseAndNoneLost) {
  std::vector<std::string> lines;
  // /data/Music and /data/music differ only in case, so ignoring case must affect the order
  // without merging them. The capital comes first although it was given second. None of these
  // paths is created here, and the full path serves as the name.
  LocalFolderListing([](const std::string&) { return " unshared=\"1\" type=\"shared\" "; }, false)
      .Shares({"/data/music", "/data/Music", "/data/album10", "/data/album9"}, lines);
  const auto line = [](const std::string& path) {
    return "<file fid=\"" + path + "\" name=\"" + path + "\"  unshared=\"1\" type=\"shared\" />";
  };
  EXPECT_EQ(lines, (std::vector<std::string>{line("/data/album9"), line("/data/album10"), line("/data/Music"),
                                             line("/data/music")}));
}

}  // namespace
