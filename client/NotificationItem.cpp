/*
 * Holds one notification as named text parameters and turns it into a popup. The constructor
 * stores who and what it is about; ToPopup also reads the data, files, folders and size
 * parameters, which must be set before it runs, and a missing one reads as empty text. Page links
 * are built with kUrlLink in front, and OnLink looks for that mark to hand the page to the owner.
 * Without an owner the constructor stores nothing, popups count as enabled and page links open
 * nothing.
 */
#include "client/NotificationItem.h"

#include <cstdint>
#include <cstdio>

#include "base/Text.h"
#include "client/NotificationOwner.h"

namespace {

// "3.0 MB"; "" when the friend's text is no byte count (a negative one would
// otherwise wrap to a huge number).
std::string SizeInWords(const std::string& bytes) {
  std::uint64_t size = 0;
  if (!StringToUInt64(bytes, size)) return std::string();
  static const char* const kUnits[] = {"bytes", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(size);
  int unit = 0;
  // 3145728 is divided twice, to 3072 and then 3, and gives "3.0 MB". The limit of 4 keeps the
  // index inside kUnits, so larger sizes stay in TB.
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    ++unit;
  }
  if (unit == 0) return std::to_string(size) + " bytes";
  // The largest 64-bit size gives "16777216.0 TB", which fits the buffer well.
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

// "1 file", "3 folders"; "" for none, so that a count of zero is left out,
// and for text that is no count ("-1", "2x"): no number is better than a wrong one.
std::string CountInWords(const std::string& number, const char* one, const char* many) {
  std::uint64_t count = 0;
  if (!StringToUInt64(number, count) || count == 0) return std::string();
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// What a friend's new shares hold: "shares 2 files in 1 folder (3.0 MB)", the counts of zero and whatever is no
// number left out.
std::string SharesInWords(const std::string& files, const std::string& folders, const std::string& size) {
  const std::string fileWords = CountInWords(files, "file", "files");
  const std::string folderWords = CountInWords(folders, "folder", "folders");
  // "in" appears only when both counts are there: 2 files and 0 folders give "2 files". When both
  // drop out, "new files" stands in. A size of "0" is still shown, as "(0 bytes)".
  const std::string what =
      fileWords.empty() ? folderWords : folderWords.empty() ? fileWords : fileWords + " in " + folderWords;
  const std::string sizeWords = SizeInWords(size);
  return "shares " + (what.empty() ? std::string("new files") : what) +
         (sizeWords.empty() ? std::string() : " (" + sizeWords + ")");
}

}  // namespace

NotificationItem::NotificationItem(NotificationOwner* owner, const std::string& userId, const std::string& type)
    : m_owner(owner) {
  if (!owner) return;
  m_params["userid"] = userId;
  m_params["type"] = type;
  // The nickname and photo id are looked up once, here, so a later change at the owner does not
  // alter this notification.
  m_params["nickname"] = owner->NotifiedNick(userId);
  m_params["photoid"] = owner->NotifiedPhotoId(userId);
}

std::string NotificationItem::Param(const std::string& name) const {
  const auto found = m_params.find(name);
  return found == m_params.end() ? std::string() : found->second;
}

bool NotificationItem::IsPopupEnabled() const {
  if (!m_owner) return true;
  // Both switches must be on: "all" turns off every popup at once, and the type's own switch turns
  // off just that type.
  return m_owner->IsPopupTypeEnabled("all") && m_owner->IsPopupTypeEnabled(GetType());
}

platform::Popup NotificationItem::ToPopup() const {
  const std::string type = GetType();
  const std::string data = Param("data");
  const std::string user = Param("userid");
  // A friend without a nickname appears under the user id. The "nick" parameter of the message
  // links below does not use this fallback and is then empty.
  const std::string who = Param("nickname").empty() ? user : Param("nickname");
  // The id is encoded so that a "&" or "#" in it cannot start another parameter or a fragment.
  const std::string ofUser = "?user=" + UrlEncodeString(user);
  platform::Popup popup;
  popup.kind = type;
  // These values are the defaults that the branches below change where needed. A type that none of
  // them knows keeps the name as title and the data as text, without links.
  popup.title = who;
  popup.text = data;
  const auto page = [&popup](const std::string& target, const char* label) {
    popup.links.push_back({kUrlLink + target, label});
  };
  if (type == "user") {
    // Only "online" is put into words; other data is shown as it came.
    popup.text = data == "online" ? "is online" : data;
    page("410" + ofUser + "&nick=" + UrlEncodeString(Param("nickname")), "Send a message");
  } else if (type == "im") {
    popup.title = "Message from " + who;
    page("410" + ofUser + "&nick=" + UrlEncodeString(Param("nickname")), "Reply");
  } else if (type == "download") {
    popup.title = "Download finished";
    popup.links.push_back({kOpenFileLink, "Open"});
    page("100", "Transfers");
  } else if (type == "upload") {
    popup.title = "Upload finished";
    popup.links.push_back({kOpenFileLink, "Open"});
    page("121", "Transfers");
  } else if (type == "invite") {
    popup.title = "Invitation";
    popup.text = who + ": " + data;
    page("460" + ofUser, "Show");
  } else if (type == "content") {
    // The counts and the size are read only when the data is "share"; other data is appended to
    // the sentence as it is.
    popup.text = data == "share" ? SharesInWords(Param("files"), Param("folders"), Param("size"))
                                 : "changed the shared files: " + data;
    page("340" + ofUser, "Browse");
  } else if (type == "profile") {
    popup.text = "changed the profile";
    page("460" + ofUser, "Show");
  }
  return popup;
}

// True comes back for kCloseLink alone. A page link gives false even when there is no owner to
// open it. What follows kUrlLink is the page, such as "460?user=7", in the form ToPopup built it.
bool NotificationItem::OnLink(const std::string& link) {
  const std::size_t url = link.find(kUrlLink);
  if (url != std::string::npos) {
    if (m_owner) m_owner->OpenNotifiedPage(link.substr(url + std::string(kUrlLink).size()));
    return false;
  }
  return link == kCloseLink;
}
