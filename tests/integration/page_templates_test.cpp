// The page templates that the local service's web host serves: each page
// carries the placeholders its handler fills, inserts values only as text,
// loads nothing from elsewhere and double-quotes its attributes.
#include <gtest/gtest.h>

#include <boost/regex.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace {

// Markup outside the scripts, where every attribute is double-quoted.
std::string WithoutScripts(std::string page) {
  // Each round removes one script element and searches again from the start, until no bare
  // "<script>" is left. A tag with attributes, such as <script src="...">, does not match and
  // stays in the text, so its attributes are still checked.
  for (std::size_t start; (start = page.find("<script>")) != std::string::npos;) {
    const std::size_t end = page.find("</script>", start);
    // The 9 is the length of "</script>", so the closing tag goes too: in "a<script>x</script>b"
    // start is 1 and end is 10, 18 characters are erased and "ab" remains. An element that is
    // never closed takes the rest of the page with it.
    page.erase(start, end == std::string::npos ? std::string::npos : end + 9 - start);
  }
  return page;
}

// Whether a tag of the markup has an attribute value that is not in double quotes.
bool HasUnquotedAttribute(const std::string& markup) {
  // A tag needs a letter right after "<", which leaves out closing tags, comments and the doctype.
  // It ends at the first ">", so a quoted value that holds a raw ">" is cut short and reported as
  // well.
  static const boost::regex tag(R"(<[A-Za-z][^>]*>)");
  static const boost::regex quotedValue(R"(\s*=\s*"[^"]*")");
  for (boost::sregex_iterator it(markup.begin(), markup.end(), tag), end; it != end; ++it) {
    // Every double-quoted value is removed together with its equals sign, so an "=" that is left
    // belongs to a bare or single-quoted value. <meta content="a=b"> shrinks to <meta content> and
    // passes, while <input value=3> keeps its "=" and is reported.
    if (boost::regex_replace(it->str(), quotedValue, "").find('=') != std::string::npos) return true;
  }
  return false;
}

// Plain substring searches over fixed tables: a needed text counts wherever it stands in the file,
// and its quotes and spacing must match exactly. A placeholder renamed in a template has to be
// renamed here too.
TEST(ShippedTemplates, EachPageHoldsItsPlaceholders) {
  std::vector<std::string> preferences = {
      "_maxdownspeed_value_",  "_maxdownusers_value_",       "_maxupspeed_value_",   "_maxupusers_value_",
      "_transfer_port_value_", "_transfer_http_port_value_", "_authorize_add_value_", "_sound_effects_value_",
      "_duplicate_copy_",      "_duplicate_overwrite_",      "_start_on_boot_value_", "_upnp_enable_value_",
      "_show_hidden_value_",   "_receive_share_value_",      "id=\"preferences-saved\""};
  // Adds one placeholder for each kind of notification, "all" giving "_notifications_all_value_".
  // This has to come before the table below, which copies the list when it is initialized.
  for (const char* name : {"all", "user", "im", "download", "upload", "invite", "content", "share", "profile"}) {
    preferences.push_back(std::string("_notifications_") + name + "_value_");
  }
  const struct {
    const char* file;
    std::vector<std::string> needs;
  } pages[] = {
      {"logonForm.tp", {"_userid_value_>", "_userpass_value_>", " _checkbox_auto_value_", "action=\"/004\"",
                        "method: \"POST\"", "\"/910\""}},
      {"launch.html", {"\"_url_\""}},
      {"main.tp", {"src=\"/432/quorvel.js\"", "src=\"/432/contacts.js\"", "src=\"/432/main.js\"", "id=\"top\""}},
      {"imMessage.tp",
       {"src=\"/432/quorvel.js\"", "src=\"/432/contacts.js\"", "src=\"/432/imMessage.js\"", "id=\"top\""}},
      {"infoContact.tp",
       {"src=\"/432/quorvel.js\"", "src=\"/432/contacts.js\"", "src=\"/432/infoContact.js\"", "id=\"top\""}},
      {"addContact.tp", {"src=\"/432/quorvel.js\"", "src=\"/432/addContact.js\"", "id=\"top\"", "action=\"/440\""}},
      {"preferencesSettings.tp", preferences},
      {"notify.tp", {"\"__TYPE__\"", "\"__DATA__\"", "\"__USERID__\"", "\"__NICKNAME__\"", "\"__PHOTOID__\"",
                     "\"__WHEN__\"", "\"__FILES__\"", "\"__FOLDERS__\"", "\"__SIZE__\""}},
      {"searchMain.tp", {"action=\"/310\"", "name=\"search\"", "name=\"user\"", "src=\"/432/search.js\"",
                         "id=\"top\""}},
      {"searchAdvanced.tp", {"url=/302\"", "href=\"/302\"", "src=\"/432/searchAdvanced.js\"", "id=\"top\""}},
      {"sharingBrowser.tp", {"src=\"/432/quorvel.js\"", "src=\"/432/sharingBrowser.js\"", "id=\"top\""}},
      {"sharingFolders.tp", {"id=\"top\"", "src=\"/432/quorvel.js\"", "src=\"/432/sharingPicker.js\"",
                             "src=\"/432/sharingAccess.js\"", "src=\"/432/sharingFolders.js\""}},
      {"photo.tp", {"id=\"top\"", "src=\"/432/quorvel.js\"", "src=\"/432/sharingPicker.js\"",
                    "src=\"/432/sharingAccess.js\"", "src=\"/432/photo.js\""}},
      {"photoCrop.tp", {"id=\"top\"", "src=\"/432/quorvel.js\"", "src=\"/432/photoCrop.js\""}},
      {"sharingDestinationFolder.tp", {"id=\"top\"", "src=\"/432/quorvel.js\"", "src=\"/432/sharingPicker.js\"",
                                       "src=\"/432/sharingDestinationFolder.js\""}},
      {"sharingTransfers.tp", {"id=\"top\"", "src=\"/432/quorvel.js\"", "src=\"/432/transfers.js\"",
                               "data-list=\"down\""}},
      {"sharingTransfersUploads.tp", {"id=\"top\"", "src=\"/432/quorvel.js\"", "src=\"/432/transfers.js\"",
                                      "data-list=\"up\""}},
      {"sharingTransfersHistory.tp", {"id=\"top\"", "src=\"/432/quorvel.js\"", "src=\"/432/transfers.js\"",
                                      "data-list=\"history\""}},
      // Posted to "/291", which stores 0 or off for each of these a form leaves out.
      {"preferencesProfile.tp",
       {"id=\"top\"", "src=\"/432/quorvel.js\"", "src=\"/432/profile.js\"", "action=\"/291\"",
        "name=\"language\"", "_language_value_", "name=\"public_allow\"", "name=\"public_request\"",
        "name=\"maxdownspeed\"", "_maxdownspeed_value_", "name=\"maxupspeed\"", "_maxupspeed_value_",
        "name=\"transfer_port\"", "_transfer_port_value_", "name=\"transfer_http_port\"",
        "_transfer_http_port_value_", "name=\"authorize_add\"", "_authorize_add_value_", "name=\"sound_effects\"",
        "_sound_effects_value_", "name=\"start_on_boot\"", "_start_on_boot_value_", "name=\"duplicate\"",
        "_duplicate_copy_", "_duplicate_overwrite_"}},
      {"sharingSynchronization.tp", {"id=\"top\"", "src=\"/432/quorvel.js\"", "src=\"/432/subscriptions.js\""}},
      {"systemMessage.tp", {"id=\"top\"", "src=\"/432/quorvel.js\"", "src=\"/432/systemMessage.js\""}},
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(page.file);
    const std::string text = ReadFileBytes(std::string(QUORVEL_TEMPLATES_DIR) + "/" + page.file);
    // Leaves the whole test, so after an empty page neither the later pages nor the scripts are
    // looked at. The EXPECT lines below go on instead, and one run lists every text a page lacks.
    ASSERT_FALSE(text.empty());
    for (const auto& needed : page.needs) EXPECT_NE(text.find(needed), std::string::npos) << needed;
    EXPECT_NE(text.find("href=\"/432/style.css\""), std::string::npos);
  }
  // The pages' own scripts ask the paths that serve them.
  const struct {
    // Some of the needed texts leave the closing quote off, as "/905 does, so that the path is
    // also found when a query follows it.
    const char* file;
    std::vector<std::string> needs;
  } scripts[] = {
      {"search.js", {"\"/310\"", "\"/905", "\"/917\"", "\"/918\"", "Q.header(\"search\")"}},
      {"searchAdvanced.js", {"Q.header(\"search\")"}},
      {"sharingBrowser.js", {"\"/341\"", "\"/908", "\"/923\"", "Q.download(", "Q.header(\"browse\")"}},
      {"transfers.js", {"\"/120\"", "\"/902?dir=", "Q.header(\"transfers\")", "Q.post(", "Q.syncList("}},
      {"subscriptions.js", {"\"/925\"", "\"/923\"", "setting: \"0\"", "Q.header(\"browse\")"}},
      {"profile.js", {"\"/291\"", "Q.header(\"settings\")"}},
      {"systemMessage.js", {"\"kicked\"", "Q.onStatus", "Q.header(\"settings\")"}},
  };
  for (const auto& script : scripts) {
    SCOPED_TRACE(script.file);
    const std::string text = ReadFileBytes(std::string(QUORVEL_TEMPLATES_DIR) + "/" + script.file);
    // An empty script needs no check of its own: each entry lists at least one text, and searching
    // for it fails.
    for (const auto& needed : script.needs) EXPECT_NE(text.find(needed), std::string::npos) << needed;
  }
  // The shared script makes every signed-in page's header.
  const std::string shared = ReadFileBytes(std::string(QUORVEL_TEMPLATES_DIR) + "/quorvel.js");
  // Signing out is a posted form, never a link another site could follow.
  for (const char* needed : {"\"/910\"", "\"user-id\"", "method: \"post\", action: \"/003\"", "name: \"logout\"",
                             "\"connection-state\""}) {
    // The method and the action are searched for as one run of text, so their order and spacing in
    // the script matter.
    EXPECT_NE(shared.find(needed), std::string::npos) << needed;
  }
}

// Values reach the pages through text, never as markup; nothing is loaded
// from elsewhere; attributes are double-quoted.
TEST(ShippedTemplates, PagesInsertNoMarkupAndLoadNothingFromOutside) {
  // Matched anywhere in the text, comments and longer names included: a function called retrieval(
  // would count as eval( too.
  const boost::regex markupSinks(R"(innerHTML|outerHTML|insertAdjacentHTML|document\.write|eval\()");
  // The second alternative takes two slashes, so "/432/style.css" passes and "//host/a.js" does
  // not. Only double-quoted values are seen here; in a page, a single-quoted one is caught by the
  // attribute check.
  const boost::regex outside(R"((src|href|action)\s*=\s*"(https?:|//|javascript:))", boost::regex::icase);
  // The space before "on" keeps names such as content= from matching, and [^>]* keeps the match
  // within one tag.
  const boost::regex inlineHandler(R"(<[^>]*\son[a-z]+\s*=)", boost::regex::icase);
  const boost::regex cssImport(R"(@import|url\()");
  int checked = 0;
  // Goes through the folder itself and not its subfolders. A new template or script is checked
  // without being listed here.
  for (const auto& entry : std::filesystem::directory_iterator(QUORVEL_TEMPLATES_DIR)) {
    const std::string extension = entry.path().extension().string();
    if (extension != ".tp" && extension != ".html" && extension != ".js") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const std::string text = ReadFileBytes(entry.path().string());
    EXPECT_FALSE(boost::regex_search(text, markupSinks));
    EXPECT_FALSE(boost::regex_search(text, outside));
    // Comparisons and assignments in script code would look like tags and unquoted attributes, so
    // .js files skip these two checks and pages take them without their inline scripts. The two
    // searches above cover the inline scripts as well.
    if (extension != ".js") {
      EXPECT_FALSE(HasUnquotedAttribute(WithoutScripts(text)));
      EXPECT_FALSE(boost::regex_search(WithoutScripts(text), inlineHandler));
    }
    ++checked;
  }
  // Without a lower bound the test would pass on a folder where nothing matched. Pages and scripts
  // count together, and more of them may be added freely.
  EXPECT_GE(checked, 7);
  // The loop passes over .css files, so the style sheet is read here with its own pattern. That
  // pattern refuses every url(, even one that points to a local path.
  EXPECT_FALSE(boost::regex_search(ReadFileBytes(std::string(QUORVEL_TEMPLATES_DIR) + "/style.css"), cssImport));
  // The checks themselves see what they look for.
  EXPECT_TRUE(HasUnquotedAttribute("<a class=\"b\" href='x'>"));
  EXPECT_TRUE(HasUnquotedAttribute("<input value=3>"));
  // The opposite case: equals signs inside a quoted value and an attribute without a value must
  // not be reported.
  EXPECT_FALSE(HasUnquotedAttribute("<meta content=\"a=b, c=d\"> <input checked>"));
  EXPECT_TRUE(boost::regex_search(std::string("<img src=\"https://example.org/a.png\">"), outside));
}

}  // namespace
