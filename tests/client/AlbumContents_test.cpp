// The album contents friends send each other: the exact bytes of a small
// album, captions that would end their section or carry markup, names with
// entities, the time stamps, the pieces, and the receiver's scan on whole,
// cut and hostile texts.
#include "client/AlbumContents.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "base/Text.h"
#include "peers/BrowseDb.h"
#include "shares/AlbumInfo.h"
#include "shares/MediaItem.h"
#include "webui/AlbumContentsXml.h"

namespace {

// An album item with every field set by the test; no file behind it.
class FixedItem : public MediaItem {
 public:
  FixedItem(const std::string& name, const std::string& caption, std::int64_t size, std::int64_t thumbnailSize,
            std::int64_t time)
      : MediaItem("/pictures/" + name, "/albums") {
    SetName(name);
    SetCaption(caption);
    m_size = size;
    m_thumbnailSize = thumbnailSize;
    m_width = 640;
    m_height = 480;
    m_modifiedTime = time;
    // The thumbnail is stamped 61 s after the picture, which changes both the minute and the
    // second: 22:13:20 becomes 22:14:21, so a text with the two stamps swapped cannot match.
    m_thumbnailTime = time + 61;
  }
  bool MakeThumbnail(int, bool) override { return true; }
  MediaKind GetKind() const override { return kMediaPhoto; }
  std::shared_ptr<MediaItem> Clone() const override { return std::make_shared<FixedItem>(*this); }
  bool Edit(const std::string&, const std::string&) override { return false; }
};

// TZ belongs to the whole process, so what was there before has to be put back for the tests that
// run later.
class AlbumContentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* zone = std::getenv("TZ");
    // The value is copied because setenv may invalidate the pointer getenv gave. An empty optional
    // keeps an unset TZ apart from an empty one, which TearDown needs to choose between setenv and
    // unsetenv.
    m_zone = zone ? std::optional<std::string>(zone) : std::nullopt;
    // The stamps are local time; the fixture's bytes are fixed in one zone.
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the changed TZ; a call such as localtime_r need not read the
    // variable again by itself.
    tzset();
  }
  void TearDown() override {
    if (m_zone) {
      setenv("TZ", m_zone->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  // The default size does not fit in 32 bits (at most 4294967295), so a size cut short on the way
  // shows up in the expected bytes. Position 1 is what comes out as the order attribute.
  static std::shared_ptr<MediaItem> Item(const std::string& name, const std::string& caption,
                                         std::int64_t size = 5000000000, std::int64_t time = 1700000000) {
    auto item = std::make_shared<FixedItem>(name, caption, size, 2048, time);
    item->SetPosition(1);
    return item;
  }
  std::optional<std::string> m_zone;
};

// Names stand in attributes and are escaped, while the caption stands raw in a CDATA section.
// 1700000000 is 22:13:20 UTC on 14 November 2023, day 318 of the year, hence 2023318221320.
TEST_F(AlbumContentsTest, ASmallAlbumIsWrittenByteForByte) {
  EXPECT_EQ(album_contents::Text({Item("a&b.jpg", "x < y & z"), Item("c.jpg", "")}),
            "<stub>"
            "<file imageid=\"a&amp;b.jpg\" name=\"a&amp;b.jpg\" size=\"5000000000\" th_size=\"2048\" order=\"1\" "
            "width=\"640\" height=\"480\" mod_time=\"2023318221320\" thumb_mod_time=\"2023318221421\" >"
            "<![CDATA[x < y & z]]></file>\r\n"
            "<file imageid=\"c.jpg\" name=\"c.jpg\" size=\"5000000000\" th_size=\"2048\" order=\"1\" "
            "width=\"640\" height=\"480\" mod_time=\"2023318221320\" thumb_mod_time=\"2023318221421\" >"
            "<![CDATA[]]></file>\r\n"
            "</stub>");
  EXPECT_EQ(album_contents::Text({}), "<stub></stub>");
}

TEST_F(AlbumContentsTest, TheAlbumListIsWrittenByteForByteAndReadsBackAsItWas) {
  // The last member is true in one album and false in the other, yet leaves no trace in the text
  // and is not compared after reading back. The caption is an attribute here, so its ]]> is
  // escaped instead of being split over two sections.
  AlbumInfo sea{"Sea & \"Sun\"", "<b>caf\xC3\xA9</b> ]]> days", "p&1.jpg", 1200000000, 5000000000, 12, true};
  AlbumInfo empty{"empty", "", "", 7, 0, 0, false};
  EXPECT_EQ(album_contents::ListText({sea, empty}),
            "<stub><file fid=\"Sea &amp; &quot;Sun&quot;\" caption=\"&lt;b&gt;caf\xC3\xA9&lt;/b&gt; ]]&gt; days\" "
            "num=\"12\" imageid=\"p&amp;1.jpg\" th_size=\"5000000000\" added=\"1200000000\" />"
            "<file fid=\"empty\" caption=\"\" num=\"0\" imageid=\"\" th_size=\"0\" added=\"7\" /></stub>");
  const std::vector<AlbumInfo> read = BrowseDb::ParseAlbumListXML(album_contents::ListText({sea, empty}));
  ASSERT_EQ(read.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const AlbumInfo& sent = i == 0 ? sea : empty;
    EXPECT_EQ(read[i].name, sent.name);
    EXPECT_EQ(read[i].caption, sent.caption);
    EXPECT_EQ(read[i].thumbnailItem, sent.thumbnailItem);
    EXPECT_EQ(read[i].thumbnailSize, sent.thumbnailSize);
    EXPECT_EQ(read[i].count, sent.count);
    EXPECT_EQ(read[i].added, sent.added);
  }
  EXPECT_EQ(album_contents::ListText({}), "<stub></stub>");
}

TEST_F(AlbumContentsTest, CaptionsComeBackWholeThroughThePagesReader) {
  const std::string captions[] = {"plain", "ends ]]> early", "]]>", "]]]]>", "<script>alert(1)</script>",
                                  "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", "a ]] b ] > c"};
  for (const std::string& caption : captions) {
    const std::string shown = SafeAlbumContentsXml(album_contents::Text({Item("p.jpg", caption)}));
    // The first '>' has to end the picture's own opening tag, so the comparison holds only if the
    // reader's output puts no enclosing element before it. What lies between must be the caption
    // escaped once, with no CDATA marks left.
    const std::size_t open = shown.find('>');
    const std::size_t close = shown.rfind("</file>");
    ASSERT_NE(close, std::string::npos) << caption;
    EXPECT_EQ(shown.substr(open + 1, close - open - 1), XmlEscape(caption)) << caption;
    EXPECT_EQ(shown.find("<script"), std::string::npos) << caption;
  }
  // The terminator is divided between two sections, the first ending in a]] and the second
  // starting with >b, so a reader that joins them gets a]]>b back.
  EXPECT_EQ(album_contents::Cdata("a]]>b"), "<![CDATA[a]]]]><![CDATA[>b]]>");
}

TEST_F(AlbumContentsTest, StampsAreThirteenDigitsThatReadBackAsTheSameInstant) {
  // A stamp is four digits of year, three of the day counted from 001, then hour, minute and
  // second: instant 0 is 1970, day 001, 00:00:00.
  EXPECT_EQ(album_contents::Stamp(0), "1970001000000");
  // A time before the epoch becomes thirteen zeros, which keeps the width.
  EXPECT_EQ(album_contents::Stamp(-5), "0000000000000");
  // These are the last second of the first day, 29 February 2000, the fixture's own time, and the
  // last second of 2099, which is past a signed 32-bit time.
  for (std::int64_t time : {std::int64_t{86399}, std::int64_t{951782400}, std::int64_t{1700000000},
                            std::int64_t{4102444799}}) {
    const std::string stamp = album_contents::Stamp(time);
    EXPECT_EQ(stamp.size(), 13u);
    EXPECT_EQ(album_contents::StampTime(stamp), time) << stamp;
  }
  // Fixed width with the largest unit first lets stamps be ordered as plain text.
  EXPECT_LT(album_contents::Stamp(1700000000), album_contents::Stamp(1700000001));
  // In turn: empty, 12 digits, 14 digits, a letter, day 000, day 367, hour 24, a year before 1970,
  // and a sign.
  for (const char* bad : {"", "202331822200", "20233182213200", "2023x18222000", "2023000000000", "2023367000000",
                          "2023001240000", "1969001000000", "-023001000000"}) {
    EXPECT_FALSE(album_contents::StampTime(bad)) << bad;
  }
}

TEST_F(AlbumContentsTest, TheTextIsCutIntoPiecesThatJoinAgain) {
  const std::string text(70000, 'x');
  const auto pieces = album_contents::Pieces(text);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].size(), album_contents::kPieceBytes);
  EXPECT_EQ(pieces[0] + pieces[1] + pieces[2], text);
  // Empty text still gives one piece, and a text of exactly one piece's length gets no empty piece
  // after it.
  EXPECT_EQ(album_contents::Pieces("").size(), 1u);
  EXPECT_EQ(album_contents::Pieces(std::string(album_contents::kPieceBytes, 'y')).size(), 1u);
}

TEST_F(AlbumContentsTest, TheReceiverReadsWhatItNeedsAndEndsOnAnyText) {
  // The first name already holds an entity, so it is escaped again on the way out and must be
  // unescaped just once on the way in. Its caption looks like a size attribute and lies between
  // the two pictures' attributes: the second size has to come out as 0, not 9.
  const std::string text = album_contents::Text({Item("a&amp;.jpg", "size=\"9\""), Item("../b.jpg", "", 0)});
  const auto entries = album_contents::ReadEntries(text);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].imageId, "a&amp;.jpg");
  EXPECT_EQ(entries[0].size, 5000000000u);
  EXPECT_EQ(entries[0].thumbnailSize, 2048u);
  EXPECT_EQ(entries[0].thumbnailStamp, "2023318221421");
  EXPECT_EQ(entries[1].imageId, "../b.jpg");  // the caller checks names
  EXPECT_EQ(entries[1].size, 0u);

  struct Case {
    const char* name;
    std::string text;
    std::size_t count;
  };
  // A picture counts only when its thumb_mod_time is there with its closing quote. Adding 18 cuts
  // the text two digits into that stamp: 14 characters of name, 2 for the equals sign and quote, 2
  // digits. Malformed numbers do not cost a picture its entry.
  const Case cases[] = {
      {"empty", "", 0},
      {"cut inside an attribute", text.substr(0, text.find("thumb_mod_time") + 18), 0},
      {"cut before the second picture's stamp", text.substr(0, text.rfind("thumb_mod_time")), 1},
      {"no closing quote", "imageid=\"a", 0},
      {"attributes out of order", "thumb_mod_time=\"1\" mod_time=\"1\" th_size=\"1\" size=\"1\" imageid=\"a\"", 0},
      {"numbers that are not", "imageid=\"a\" size=\"-1\" th_size=\"99999999999999999999\" mod_time=\"\" "
                               "thumb_mod_time=\"x\"", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(album_contents::ReadEntries(c.text).size(), c.count) << c.name;
  // Index 5 is the last row of the table, so a row inserted before it would move this check. Both
  // -1 and a number past 64 bits read as 0.
  EXPECT_EQ(album_contents::ReadEntries(cases[5].text)[0].size, 0u);
  EXPECT_EQ(album_contents::ReadEntries(cases[5].text)[0].thumbnailSize, 0u);
}

}  // namespace
