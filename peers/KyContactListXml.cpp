// The contact list XML that the pages poll.
#include "base/Text.h"
#include "peers/KyContactList.h"
#include "storage/Database.h"
#include "storage/DbReadLock.h"
#include "storage/SqlStatement.h"

namespace {

// Any value other than kWaiting and kOffline is reported as online.
const char* StatusWord(std::int64_t status) {
  if (status == KyContactList::kWaiting) return "waiting";
  if (status == KyContactList::kOffline) return "offline";
  return "online";
}

std::string OrUnknown(const std::string& text) { return text.empty() ? "unknown" : text; }

}  // namespace

// Builds the list in one pass, opening a group element whenever the group name changes, which
// relies on the query's sort order. A missing database gives an empty string, while an empty list
// still gives a response element.
std::string KyContactList::GenerateContactListXML() {
  if (!m_pDatabase) return std::string();
  std::string xml = "<response>\n";
  std::string currentGroup;
  bool groupOpen = false;
  {
    DbReadLock lock(*m_pDatabase);
    // The inner join leaves out contacts without a group and lists a contact once for each group
    // it is in. The column order must match the indexes read below.
    SqlStatement use(lock.Connection(),
                     "SELECT groupid, userid, nick, status, im, version, full_version, uuid, profile_change, image "
                     "FROM Groups JOIN Contacts USING (userid) ORDER BY LOWER(groupid), LOWER(nick);");
    while (use.Step() == SQLITE_ROW) {
      const std::string group = use.Text(0);
      // groupOpen is needed besides the name comparison: a first group with an empty name would
      // equal the initial currentGroup and never be opened.
      if (!groupOpen || group != currentGroup) {
        if (groupOpen) xml += "</group>\n";
        xml += "<group name=\"" + XmlEscape(group) + "\">\n";
        currentGroup = group;
        groupOpen = true;
      }
      const std::string userid = use.Text(1);
      if (userid.empty()) continue;
      // Every value comes from friends or the service: all of it is escaped, and
      // what XML cannot carry is replaced, so one value cannot spoil the list.
      xml += "\t<contact id=\"" + XmlEscape(userid) + "\" name=\"" + XmlEscape(use.Text(2)) +
             "\" status=\"" + StatusWord(use.Int64(3)) + "\" message=\"" + Int64ToStdString(use.Int64(4)) +
             "\" version=\"" + XmlEscape(OrUnknown(use.Text(5))) + "\" full_version=\"" +
             XmlEscape(OrUnknown(use.Text(6))) + "\" uuid=\"" + XmlEscape(use.Text(7)) +
             "\" profile_last_update=\"" + Int64ToStdString(use.Int64(8)) + "\" profile_photoid=\"" +
             XmlEscape(use.Text(9)) + "\" />\n";
    }
  }
  // The loop closes a group only when the next one starts, so the last is closed here.
  if (groupOpen) xml += "</group>\n";
  xml += "</response>\n";
  return xml;
}
