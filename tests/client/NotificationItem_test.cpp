/*
 * Checks what popups made from notification items show and what happens when their links are
 * followed. Each test builds items on a RecordingOwner, which supplies nicks, photo ids and
 * switches and records the pages and files it is asked to open. The first test compares the
 * finished popups with a table. The second passes links to OnLink and then reads the owner's
 * records, and the last changes the owner's switches under items that already exist.
 */
#include "client/NotificationItem.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/DownloadNotification.h"
#include "client/NotificationOwner.h"
#include "client/UploadNotification.h"

namespace {

// Knows one friend, bob@x. Another id gets empty strings, which is how the tests reach the
// fallbacks for a user without a nick.
class RecordingOwner : public NotificationOwner {
 public:
  std::string NotifiedNick(const std::string& userId) override { return userId == "bob@x" ? "Bob & Co" : ""; }
  std::string NotifiedPhotoId(const std::string& userId) override { return userId == "bob@x" ? "p1" : ""; }
  bool IsPopupTypeEnabled(const std::string& type) override { return !off.count(type); }
  void OpenNotifiedPage(const std::string& page) override { pages.push_back(page); }
  // Reports success, yet the tests expect OnLink to return false after it: OnLink's result tells
  // whether the popup closes, not whether a file opened.
  bool OpenDownloadedFile(const std::string& nick, const std::string& name) override {
    files.push_back("download " + nick + "|" + name);
    return true;
  }
  bool OpenSharedFile(const std::string& name) override {
    files.push_back("share " + name);
    return true;
  }
  // Types switched off. A type missing from the set counts as enabled, so a new owner allows
  // everything.
  std::set<std::string> off;
  std::vector<std::string> pages;
  std::vector<std::string> files;
};

// The item gets a bare pointer to the owner and asks it again later, so the owner must outlive the
// item.
std::shared_ptr<NotificationItem> Item(RecordingOwner& owner, const std::string& user, const std::string& type,
                                       const std::map<std::string, std::string>& params) {
  auto item = std::make_shared<NotificationItem>(&owner, user, type);
  for (const auto& [name, value] : params) item->SetParam(name, value);
  return item;
}

// What the desktop shows of each kind of event, and where its links lead.
TEST(NotificationItem, ShowsEachTypeWithItsTextAndLinks) {
  RecordingOwner owner;
  struct Case {
    std::shared_ptr<NotificationItem> item;
    std::string title;
    std::string text;
    std::vector<std::string> links;
  };
  // In links the id and nick are percent-encoded: "Bob & Co" becomes Bob%20%26%20Co, so its
  // ampersand cannot start another query parameter. The text keeps the message as it came, angle
  // brackets included. A size of 3145728 is 3 * 1024 * 1024 bytes and reads 3.0 MB, while 12 stays
  // in bytes. When neither count is usable, the text falls back to "new files".
  const Case cases[] = {
      {Item(owner, "bob@x", "user", {{"data", "online"}}), "Bob & Co", "is online",
       {"quorvel:url:410?user=bob%40x&nick=Bob%20%26%20Co"}},
      {Item(owner, "bob@x", "im", {{"data", "hi <there>"}}), "Message from Bob & Co", "hi <there>",
       {"quorvel:url:410?user=bob%40x&nick=Bob%20%26%20Co"}},
      {Item(owner, "eve@y", "im", {{"data", "hello"}}), "Message from eve@y", "hello",
       {"quorvel:url:410?user=eve%40y&nick="}},
      {std::make_shared<DownloadNotification>(&owner, "bob@x", "pics\\a.jpg"), "Download finished", "pics\\a.jpg",
       {"quorvel:open_file", "quorvel:url:100"}},
      {std::make_shared<UploadNotification>(&owner, "bob@x", "a.jpg"), "Upload finished", "a.jpg",
       {"quorvel:open_file", "quorvel:url:121"}},
      {Item(owner, "bob@x", "invite", {{"data", "accepted"}}), "Invitation", "Bob & Co: accepted",
       {"quorvel:url:460?user=bob%40x"}},
      {Item(owner, "bob@x", "content", {{"data", "share"}, {"files", "2"}, {"folders", "1"}, {"size", "3145728"}}),
       "Bob & Co", "shares 2 files in 1 folder (3.0 MB)", {"quorvel:url:340?user=bob%40x"}},
      // Counts of zero are left out.
      {Item(owner, "bob@x", "content", {{"data", "share"}, {"files", "1"}, {"folders", "0"}, {"size", "12"}}),
       "Bob & Co", "shares 1 file (12 bytes)", {"quorvel:url:340?user=bob%40x"}},
      // So is whatever is no number: never a negative one wrapped to a huge one.
      {Item(owner, "bob@x", "content", {{"data", "share"}, {"files", "-1"}, {"folders", "2"}, {"size", "-5"}}),
       "Bob & Co", "shares 2 folders", {"quorvel:url:340?user=bob%40x"}},
      {Item(owner, "bob@x", "content", {{"data", "share"}, {"files", "3x"}, {"folders", "many"}, {"size", "1 GB"}}),
       "Bob & Co", "shares new files", {"quorvel:url:340?user=bob%40x"}},
      {Item(owner, "bob@x", "profile", {}), "Bob & Co", "changed the profile", {"quorvel:url:460?user=bob%40x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item->GetType());
    const platform::Popup popup = c.item->ToPopup();
    EXPECT_EQ(popup.kind, c.item->GetType());
    EXPECT_EQ(popup.title, c.title);
    EXPECT_EQ(popup.text, c.text);
    std::vector<std::string> links;
    // Only the targets are compared, and their order counts.
    for (const auto& link : popup.links) links.push_back(link.link);
    EXPECT_EQ(links, c.links);
    EXPECT_EQ(c.item->Param("sid"), "") << "no session id travels with a popup";
  }
}

TEST(NotificationItem, LinksOpenPagesAndFilesOrClose) {
  RecordingOwner owner;
  auto im = Item(owner, "bob@x", "im", {{"data", "hi"}});
  EXPECT_FALSE(im->OnLink("quorvel:url:#210")) << "the popup stays";
  EXPECT_TRUE(im->OnLink("quorvel:close"));
  EXPECT_FALSE(im->OnLink("quorvel:open_file")) << "a message has no file";
  EXPECT_FALSE(im->OnLink("https://elsewhere.test/"));
  // The prefix quorvel:url: is stripped before the owner sees the page. The https link left no
  // entry, so it was ignored.
  EXPECT_EQ(owner.pages, std::vector<std::string>{"#210"});

  DownloadNotification download(&owner, "bob@x", "pics\\a.jpg");
  EXPECT_FALSE(download.OnLink("quorvel:open_file"));
  DownloadNotification stranger(&owner, "eve@y", "a.jpg");  // no nick: no folder of the friend's
  EXPECT_FALSE(stranger.OnLink("quorvel:open_file"));
  // An upload opens by name alone, so the missing nick of eve@y does not matter here as it does
  // for a download.
  UploadNotification upload(&owner, "eve@y", "b.jpg");
  EXPECT_FALSE(upload.OnLink("quorvel:open_file"));
  EXPECT_TRUE(upload.OnLink("quorvel:close"));
  // Three open requests leave two entries, because the one for the stranger never reached the
  // owner. The download is passed on with the nick, not the user id.
  EXPECT_EQ(owner.files, (std::vector<std::string>{"download Bob & Co|pics\\a.jpg", "share b.jpg"}));
}

TEST(NotificationItem, ShowsOnlyWhatTheSwitchesAllow) {
  RecordingOwner owner;
  auto im = Item(owner, "bob@x", "im", {});
  auto user = Item(owner, "bob@x", "user", {});
  EXPECT_TRUE(im->IsPopupEnabled());
  // The item was made before this change, so it has to ask the owner at each call instead of
  // keeping an early answer.
  owner.off = {"im"};
  EXPECT_FALSE(im->IsPopupEnabled());
  EXPECT_TRUE(user->IsPopupEnabled());
  // This replaces the set, so "user" itself is not switched off: the item must ask about "all"
  // besides its own type.
  owner.off = {"all"};
  EXPECT_FALSE(user->IsPopupEnabled());
  EXPECT_TRUE(NotificationItem(nullptr, "bob@x", "im").IsPopupEnabled()) << "without an owner";
  // No parameter was set on this item, so the photo id came from the owner.
  EXPECT_EQ(im->Param("photoid"), "p1");
  EXPECT_EQ(Item(owner, "eve@y", "im", {})->Param("nickname"), "");
}

}  // namespace
