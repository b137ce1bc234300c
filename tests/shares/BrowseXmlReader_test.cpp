// The numbers of a friend's listing line as the reader hands them on: held
// within the bounds of ListedNumbers.h, whatever digits the line holds; and
// the names: whatever a Linux name may hold reads back as written, and a name
// listings never carry costs only its own entry.
#include "shares/BrowseXmlReader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shares/BrowseXml.h"
#include "shares/ListedNumbers.h"

namespace {

const std::string kHash(32, 'a');

std::string FileLine(const std::string& size, const std::string& mTime, const std::string& aTime) {
  return "<file name=\"a.mp3\" size=\"" + size + "\" mTime=\"" + mTime + "\" hash=\"" + kHash + "\" aTime=\"" +
         aTime + "\" deleted=\"0\" />";
}

TEST(BrowseXmlReaderNumbers, AreHeldWithinTheirBounds) {
  struct Case {
    const char* what;
    std::string size, mTime, aTime;
    std::int64_t readSize, readTime, readAdded;
  };
  const std::int64_t size = listed::kMaxSize;
  const std::int64_t time = listed::kMaxTime;
  const std::vector<Case> cases = {
      {"plain values", "100", "1700000000", "1600000000", 100, 1700000000, 1600000000},
      {"the bounds themselves", std::to_string(size), std::to_string(time), std::to_string(time), size, time, time},
      {"just past the bounds", std::to_string(size + 1), std::to_string(time + 1), std::to_string(time + 1), size,
       time, time},
      {"the largest 64-bit value", "9223372036854775807", "9223372036854775807", "9223372036854775807", size, time,
       time},
      {"nineteen digits past 64 bits", "9999999999999999999", "9999999999999999999", "9999999999999999999", size, time,
       time},
      {"times before 1970", "0", "-1", "-9223372036854775808", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<BrowseXmlLine> line = ReadBrowseXmlLine(FileLine(c.size, c.mTime, c.aTime));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->item.size, std::optional<std::int64_t>(c.readSize));
    EXPECT_EQ(line->item.mTime, std::optional<std::int64_t>(c.readTime));
    EXPECT_EQ(line->item.aTime, c.readAdded);
  }
  // What is no number at all is still refused.
  for (const std::string& line : {FileLine("-1", "1", "1"), FileLine("99999999999999999999", "1", "1"),
                                  FileLine("1", "1e3", "1"), FileLine("1", "", "1")}) {
    EXPECT_FALSE(ReadBrowseXmlLine(line)) << line;
  }
}

TEST(BrowseXmlReaderNumbers, CountsAndTheBrowseTimeToo) {
  const auto share = ReadBrowseXmlLine(
      "<file fid=\"M\" name=\"M\" folders=\"9223372036854775807\" files=\"4294967296\" size=\"\" aTime=\"0\">");
  ASSERT_TRUE(share);
  EXPECT_EQ(share->item.folders, std::optional<std::int64_t>(listed::kMaxCount));
  EXPECT_EQ(share->item.files, std::optional<std::int64_t>(listed::kMaxCount));
  EXPECT_EQ(share->item.size, std::nullopt) << "left empty";

  for (const auto& [time, read] : std::vector<std::pair<std::string, std::int64_t>>{
           {"1700000000", 1700000000}, {"9223372036854775807", listed::kMaxTime}, {"-9223372036854775808", 0}}) {
    const auto header =
        ReadBrowseXmlLine("<response browseTime=\"" + time + "\" localUUID=\"u\" incremental=\"0\" >");
    ASSERT_TRUE(header) << time;
    EXPECT_EQ(header->header.browseTime, read) << time;
  }
}

// Names that look like markup, quotes and ampersands, and a character that
// turns the text around: the writer escapes them, the reader gives them back.
TEST(BrowseXmlReaderNames, NamesThatLookLikeMarkupReadBackAsWritten) {
  const std::string names[] = {"<img src=x onerror=alert(1)>.txt", "\"><svg onload=alert(2)>.txt",
                               "<b onmouseover=alert(4)>dir", "\xE2\x80\xAEtxt.exe", "Tom & Jerry's \"&amp;\".mp3",
                               "&lt;already escaped&gt;", "a > b < c"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    for (const std::string& line : {browse_xml::ShareStartLine(name, "0", "1", "1", 1),
                                    browse_xml::FolderStartLine(name, "5", "", "0", "1", 3, false),
                                    browse_xml::FileLine(name, "7", "5", kHash, 3, false)}) {
      const std::optional<BrowseXmlLine> read = ReadBrowseXmlLine(line.substr(0, line.size() - 1));
      ASSERT_TRUE(read) << line;
      EXPECT_EQ(read->item.name, name);
      EXPECT_EQ(read->item.refusedName, "");
    }
  }
}

// A line as listings write it whose name no listing carries is still read
// as an entry, with the name refused, so a reader skips that entry alone;
// the whole document reader, which takes only what listings write, refuses it.
TEST(BrowseXmlReaderNames, ANameListingsNeverCarryIsRefusedAloneOnAWellFormedLine) {
  const auto file = [](const std::string& name) {
    return "<file name=\"" + name + "\" size=\"1\" hash=\"" + kHash + "\" aTime=\"0\" deleted=\"0\" />";
  };
  const std::string refused[] = {"", "tab\there", "bell\x07", "c1\xC2\x85", "not utf-8 \xFF", "x fid=1.txt",
                                 "raw < angle", "&#39;apostrophe&#39;", "&unknown;"};
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    const std::optional<BrowseXmlLine> read = ReadBrowseXmlLine(file(name));
    ASSERT_TRUE(read);
    EXPECT_NE(read->item.refusedName, "");
    const std::string listing = "<response browseTime=\"1\" localUUID=\"u\" incremental=\"0\" >\n"
                                "<file fid=\"S\" name=\"S\" folders=\"0\" files=\"1\" size=\"1\" aTime=\"1\">\n" +
                                file(name) + "\n</file>\n</response>\n";
    EXPECT_FALSE(ReadBrowseXml(listing));
  }
  // Lines that are not as listings write them stay refused whole.
  for (const std::string& line :
       {"<file name=\"y\" fid=\"z\" size=\"1\" hash=\"\" aTime=\"0\" deleted=\"0\" />",
        "<file name=\"a\" size=\"1\" hash=\"\" aTime=\"0\" deleted=\"0\" /><file",
        "<file fid=\"a\" name=\"b\" size=\"\" folders=\"\" files=\"\" aTime=\"0\" deleted=\"0\" >"}) {
    EXPECT_FALSE(ReadBrowseXmlLine(line)) << line;
  }
}

}  // namespace
