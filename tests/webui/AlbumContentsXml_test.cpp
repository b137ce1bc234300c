/*
 * Checks how a friend's cached album listing is turned into the XML a page receives. Each row
 * feeds raw text to SafeAlbumContentsXml and compares the whole result, so anything extra that
 * slips through fails the row. The output is built anew from the values that were read: damaged
 * elements vanish, text is escaped, and unknown attributes are dropped.
 */
#include "webui/AlbumContentsXml.h"

#include <gtest/gtest.h>

namespace {

// Name and caption go in as given, so callers pass them already escaped. The other attributes stay
// at the empty or zero values written for input that lacks them.
std::string Picture(const std::string& name, const std::string& caption, const std::string& size = "0") {
  return "<file imageid=\"\" name=\"" + name + "\" size=\"" + size +
         "\" th_size=\"0\" order=\"0\" width=\"0\" height=\"0\" mod_time=\"0\" thumb_mod_time=\"0\">" + caption +
         "</file>\n";
}

TEST(AlbumContentsXml, WhatAFriendSentIsWrittenAgainEscapedAndOnlyAsPictures) {
  struct Case {
    const char* name;
    std::string cached;
    std::string shown;
  };
  // A CDATA section ends at its first "]]>": "x < y & ]]]>" keeps one bracket, while in "a]]>]]>"
  // the rest after "a" is dropped. Of two name attributes the first wins. Sizes "-4" and "12abc"
  // both become 0, so a number counts only when the whole value is valid. The last extension
  // decides, whatever its letter case: "P.JPG" stays and "x.jpg.html" goes.
  const Case cases[] = {
      {"no stub", "<file name=\"a.jpg\" />", ""},
      {"an empty album", "<stub></stub>", ""},
      {"a caption raw in CDATA", "<stub><file name=\"a.jpg\" ><![CDATA[x < y & ]]]></file></stub>",
       Picture("a.jpg", "x &lt; y &amp; ]")},
      {"a caption that ends the section early", "<stub><file name=\"a.jpg\"><![CDATA[a]]>]]></file></stub>",
       Picture("a.jpg", "a")},
      {"a caption as text with entities", "<stub><file name=\"a&amp;b.gif\">&lt;b&gt;</file></stub>",
       Picture("a&amp;b.gif", "&lt;b&gt;")},
      {"a picture without a name is left out", "<stub><file imageid=\"x\" /><file name=\"b.png\"/></stub>",
       Picture("b.png", "")},
      {"an unquoted attribute ends that element only", "<stub><file name=a.jpg><file name=\"b.png\"/></stub>",
       Picture("b.png", "")},
      {"a quote inside a name",
       "<stub><file name=\"a.jpg\" name=\"second\" size=\"-4\" extra=\"&quot;x\"/></stub>", Picture("a.jpg", "")},
      {"numbers from their values", "<stub><file name=\"a.jpg\" size=\"12abc\"/></stub>", Picture("a.jpg", "", "0")},
      {"an element never closed", "<stub><file name=\"a.jpg\">caption</stub>", ""},
      {"a tag never ended", "<stub><file name=\"a.jpg\"", ""},
      {"markup in a caption stays text",
       "<stub><file name=\"a.jpg\"><![CDATA[<file name=\"evil\"/>]]></file></stub>",
       Picture("a.jpg", "&lt;file name=&quot;evil&quot;/&gt;")},
      {"only the first stub", "<stub><file name=\"a.jpg\"/></stub><stub><file name=\"b.png\"/></stub>",
       Picture("a.jpg", "")},
      {"a control character", std::string("<stub><file name=\"a\x01.jpg\"/></stub>"),
       Picture("a\xEF\xBF\xBD.jpg", "")},
      // A page would offer any listed item as a picture: other files are left out.
      {"only pictures and clips",
       "<stub><file name=\"x.html\"/><file name=\"x.xml\"/><file name=\"x.svg\"/><file name=\"x.pdf\"/>"
       "<file name=\"x.js\"/><file name=\"x\"/><file name=\"x.jpg.html\"/><file name=\"P.JPG\"/>"
       "<file name=\"v.mov\"/></stub>",
       Picture("P.JPG", "") + Picture("v.mov", "")},
  };
  for (const Case& c : cases) {
    // Adds the row's name to a failure, since the compared strings alone don't tell which case
    // broke.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SafeAlbumContentsXml(c.cached), c.shown);
  }
}

}  // namespace
