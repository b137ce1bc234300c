/*
 * Checks the text that WebUI's static helpers build, by calling them directly and comparing whole
 * strings, with no server running. The inputs are small values made in place: lists, progress
 * trackers, a stub picture, albums, and requests parsed from literal text for their cookies.
 * Names, paths and captions carry quotes, angle brackets and ampersands, since each helper that
 * writes them must escape them. Helpers that produce several lines write into a vector given by
 * the caller, so the tests clear it before looking at another case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ProgressTracker.h"
#include "shares/AlbumInfo.h"
#include "shares/MediaItem.h"
#include "webui/Request.h"
#include "webui/Response.h"
#include "webui/WebUI.h"

namespace {

// A parsed request carrying the given Cookie header.
Request WithCookies(const std::string& cookies) {
  // The request is fed in the order of the wire: request line, header line, then the empty line
  // that ends the headers.
  Request request;
  request.Consume("GET /120 HTTP/1.1\r\n");
  request.Consume("Cookie: " + cookies + "\r\n");
  request.Consume("\r\n");
  return request;
}

TEST(WebUIXmlTest, ReplyBuildersWriteTheDeclarationAndEscapeTheStatus) {
  // The builders get a null first argument throughout this test, so they have to work without one.
  const auto xml = WebUI::MakeXmlResponse(nullptr, "<a />", "utf-8");
  EXPECT_EQ(xml->Body(), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<a />");
  EXPECT_EQ(xml->Header("Content-Type"), "text/xml; charset=\"utf-8\"");
  EXPECT_EQ(WebUI::MakeStatusResponse(nullptr, "")->Body(),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<response status=\"\" />");
  // Each character is escaped once: the ampersands brought in by &quot; and &lt; must not be
  // escaped again.
  EXPECT_EQ(WebUI::MakeStatusResponse(nullptr, "a\"<b>&")->Body(),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<response status=\"a&quot;&lt;b&gt;&amp;\" />");
  const auto redirect = WebUI::MakeRedirect(nullptr, "/003");
  EXPECT_EQ(redirect->Status(), 302);
  EXPECT_EQ(redirect->Header("Location"), "/003");
  EXPECT_EQ(redirect->Body(), "");
}

TEST(WebUIXmlTest, ListsEscapeEveryItemAndMayBeLeftOut) {
  std::vector<std::string> lines;
  // The items are indented by the given prefix plus a tab. The last argument decides about an
  // empty list: false still writes the opening and closing tags, true writes nothing.
  WebUI::ListXml({"a<b", "\"x\"&y"}, lines, "  ", "friends", "id", false);
  EXPECT_EQ(lines, (std::vector<std::string>{"  <friends>", "  \t<id>a&lt;b</id>", "  \t<id>&quot;x&quot;&amp;y</id>",
                                             "  </friends>"}));
  lines.clear();
  WebUI::ListXml({}, lines, "", "friends", "id", false);
  EXPECT_EQ(lines, (std::vector<std::string>{"<friends>", "</friends>"}));
  lines.clear();
  WebUI::ListXml({}, lines, "", "friends", "id", true);
  EXPECT_TRUE(lines.empty());
}

TEST(WebUIXmlTest, ProgressIsARatioWithTwoDecimalsAndAnEscapedPath) {
  struct Case {
    const char* name;
    std::int64_t total, done;
    const char* progress;
  };
  // A total of 0 counts as finished, 1.00, rather than being divided by. 1 of 3 is cut to 0.33.
  const Case cases[] = {{"half", 2, 1, "0.50"}, {"nothing to do", 0, 0, "1.00"}, {"a third", 3, 1, "0.33"},
                        {"all", 7, 7, "1.00"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgressTracker tracker("tome_scan");
    tracker.Start("C:\\a\\\"q\"<&>", c.total);
    tracker.Advance(c.done);
    // The tracker's name is the prefix of each attribute. The space at the end belongs to the
    // result, so that another attribute can follow directly. Backslashes in the path stay as they
    // are.
    EXPECT_EQ(WebUI::ProgressXml(tracker), std::string("tome_scan_path=\"C:\\a\\&quot;q&quot;&lt;&amp;&gt;\" ") +
                                               "tome_scan_progress=\"" + c.progress + "\" tome_scan_total=\"" +
                                               std::to_string(c.total) + "\" ");
  }
}

TEST(WebUIXmlTest, TypeGroupsListTheirMembersInOrderWithEscapedIds) {
  std::vector<std::string> lines;
  // "zed" is given first but comes out last: the members are ordered by id. A negative time is
  // written as it is.
  WebUI::TypeGroupXml({{"zed", 5}, {"a\"b", -1}}, 2, "awaiting", lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"<type name=\"awaiting\" total=\"2\">",
                                             "<member id=\"a&quot;b\" time=\"-1\" />",
                                             "<member id=\"zed\" time=\"5\" />", "</type>"}));
  lines.clear();
  // The total passed in decides, not the members: with 0 the whole group is left out even though
  // it has one.
  WebUI::TypeGroupXml({{"zed", 5}}, 0, "awaiting", lines);
  EXPECT_TRUE(lines.empty());
}

// A picture whose fields a friend or the user chose.
class StubMediaItem : public MediaItem {
 public:
  StubMediaItem() : MediaItem("/albums/a\"<b>.jpg", "/cache") {
    m_name = "a\"<b>.jpg";
    m_caption = "sun & <sea>";
    // More than 32 bits can hold (at most 4294967295), so a size narrowed on its way to the text
    // would show.
    m_size = 5000000000;
    m_width = 640;
    m_height = 480;
  }
  bool MakeThumbnail(int, bool) override { return false; }
  MediaKind GetKind() const override { return kMediaPhoto; }
  std::shared_ptr<MediaItem> Clone() const override { return nullptr; }
  bool Edit(const std::string&, const std::string&) override { return false; }
};

TEST(WebUIXmlTest, MediaAndAlbumFragmentsEscapeTheNamesAndCaptions) {
  EXPECT_EQ(WebUI::MediaListXml(StubMediaItem()),
            "name=\"a&quot;&lt;b&gt;.jpg\" path=\"/albums/a&quot;&lt;b&gt;.jpg\" size=\"5000000000\" width=\"640\" "
            "height=\"480\" dsc=\"sun &amp; &lt;sea&gt;\"");

  AlbumInfo album;
  album.name = "trip\"<1>";
  album.caption = "a & b";
  album.thumbnailItem = "x<y>.jpg";
  album.added = 4102444800;  // past 2038
  album.thumbnailSize = 12;
  album.count = 3;
  album.shared = true;
  // Has just a name, to show what untouched fields give: zeros, empty strings and unshared="1".
  AlbumInfo empty;
  empty.name = "e";
  std::vector<std::string> lines;
  // The flag at the end leaves out the unshared attribute when true. That attribute is the reverse
  // of the album's shared field. The second call adds to the lines of the first, so one comparison
  // covers both.
  WebUI::FileListXml({album, empty}, lines, false);
  WebUI::FileListXml({album}, lines, true);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "<file fid=\"trip&quot;&lt;1&gt;\" caption=\"a &amp; b\" num=\"3\" unshared=\"0\" "
                       "imageid=\"x&lt;y&gt;.jpg\" th_size=\"12\" modified=\"4102444800\" />",
                       "<file fid=\"e\" caption=\"\" num=\"0\" unshared=\"1\" imageid=\"\" th_size=\"0\" "
                       "modified=\"0\" />",
                       "<file fid=\"trip&quot;&lt;1&gt;\" caption=\"a &amp; b\" num=\"3\" imageid=\"x&lt;y&gt;.jpg\" "
                       "th_size=\"12\" modified=\"4102444800\" />"}));
}

TEST(WebUIXmlTest, HiddenPanelsPairUpUnlessTheAdvancedViewIsOn) {
  struct Case {
    const char* cookies;
    std::uint32_t mask;
  };
  // Panel n is bit n of the mask. Without the advanced view hide_1 also hides panel 0, giving 1 +
  // 2 = 3, and hide_4 also hides panel 3, giving 8 + 16 = 0x18; panels 2 and 5 stand alone, 4 + 32
  // = 0x24. With advanced_status=on each cookie sets just its own bit, so hide_1 gives 2. Both
  // values are compared with regard to case, and a panel number of 6 is ignored.
  const Case cases[] = {
      {"hide_1=true", 3u},
      {"hide_1=true; advanced_status=on", 2u},
      {"hide_1=true; advanced_status=ON", 3u},
      {"hide_4=true", 0x18u},
      {"hide_2=true; hide_5=true", 0x24u},
      {"hide_6=true", 0u},
      {"hide_0=True", 0u},
      {"hide_0=true; hide_3=true; advanced_status=on", 0x09u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cookies);
    EXPECT_EQ(WebUI::HiddenPanels(WithCookies(c.cookies)), c.mask);
  }
}

}  // namespace
