#include "webui/AlbumContentsXml.h"

#include <gtest/gtest.h>

namespace {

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
  const Case cases[] = {
      {"no stub", "<file name=\"a\" />", ""},
      {"an empty album", "<stub></stub>", ""},
      {"a caption raw in CDATA", "<stub><file name=\"a\" ><![CDATA[x < y & ]]]></file></stub>",
       Picture("a", "x &lt; y &amp; ]")},
      {"a caption that ends the section early", "<stub><file name=\"a\"><![CDATA[a]]>]]></file></stub>",
       Picture("a", "a")},
      {"a caption as text with entities", "<stub><file name=\"a&amp;b\">&lt;b&gt;</file></stub>",
       Picture("a&amp;b", "&lt;b&gt;")},
      {"a picture without a name is left out", "<stub><file imageid=\"x\" /><file name=\"b\"/></stub>",
       Picture("b", "")},
      {"an unquoted attribute ends that element only", "<stub><file name=a><file name=\"b\"/></stub>",
       Picture("b", "")},
      {"a quote inside a name", "<stub><file name=\"a\" name=\"second\" size=\"-4\" extra=\"&quot;x\"/></stub>",
       Picture("a", "")},
      {"numbers from their values", "<stub><file name=\"a\" size=\"12abc\"/></stub>", Picture("a", "", "0")},
      {"an element never closed", "<stub><file name=\"a\">caption</stub>", ""},
      {"a tag never ended", "<stub><file name=\"a\"", ""},
      {"markup in a caption stays text", "<stub><file name=\"a\"><![CDATA[<file name=\"evil\"/>]]></file></stub>",
       Picture("a", "&lt;file name=&quot;evil&quot;/&gt;")},
      {"only the first stub", "<stub><file name=\"a\"/></stub><stub><file name=\"b\"/></stub>", Picture("a", "")},
      {"a control character", std::string("<stub><file name=\"a\x01\"/></stub>"), Picture("a\xEF\xBF\xBD", "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SafeAlbumContentsXml(c.cached), c.shown);
  }
}

}  // namespace
