// Reading a friend's complete listing into the browse database, on the
// worker "db-parse-" + user id. The request stays "complete" (the pages show
// "parsing", a new request is refused) until the parse has ended, whatever
// its outcome, an exception included; a stop request (sign-out, shutdown)
// ends the parse early, and the database closes only after this worker has
// returned.
#include <string>
#include <utility>

#include "base/Logger.h"
#include "client/KyCore.h"
#include "client/NotificationItem.h"
#include "peers/BrowseDb.h"
#include "peers/BrowseEntry.h"
#include "peers/ContactInfo.h"
#include "peers/KyContactList.h"
#include "shares/ListedNumbers.h"
#include "storage/Database.h"
#include "transfer/TransferQueueEntry.h"
#include "transfer/TransferTypes.h"

namespace {

// Where the window of new content starts when the friend had no earlier listing.
constexpr std::int64_t kFirstBrowseWindowSeconds = 7200;

// The contact's row, or a record with every field unset when there is none.
ContactInfo ReadContact(KyContactList& contacts, const std::string& userId) {
  ContactInfo contact;
  contact.Reset(userId);
  if (!contacts.GetUserInfo(contact)) contact.Reset(userId);
  return contact;
}

// Ends the friend's browse request once, on whichever way the worker
// leaves: a read that throws (out of memory, say) must not leave the
// request "complete" for ever, or the friend could not be browsed again.
class BrowseRequestEnd {
 public:
  BrowseRequestEnd(KyCore& core, std::string userId) : m_core(core), m_userId(std::move(userId)) {}
  ~BrowseRequestEnd() {
    if (m_ended) return;
    try {
      Log("BrowseParseThreadProc: the read of " + m_userId + "'s listing ended early; its request is ended");
      m_core.EndBrowse(m_userId);
    } catch (...) {
      // Nothing may leave a destructor; the request map is only erased from.
    }
  }
  BrowseRequestEnd(const BrowseRequestEnd&) = delete;
  BrowseRequestEnd& operator=(const BrowseRequestEnd&) = delete;

  // Whether the request came from a share notification.
  bool End() {
    m_ended = true;
    return m_core.EndBrowse(m_userId);
  }

 private:
  KyCore& m_core;
  std::string m_userId;
  bool m_ended = false;
};

}  // namespace

void KyCore::BrowseParseThreadProc(const std::string& path, const std::string& userId) {
  BrowseRequestEnd request(*this, userId);
  KyContactList* contacts = GetContactList();
  BrowseDb* browse = OpenTable<BrowseDb>();
  if (!contacts || !browse) {
    Log("BrowseParseThreadProc: no user database is open; the listing of " + userId + " is not read");
    request.End();
    return;
  }
  const ContactInfo before = ReadContact(*contacts, userId);
  Log("BrowseParseThreadProc: reading the listing of " + userId + " from " + path);
  const bool parsed = browse->ParseBrowseXML(path, userId) == 1;
  // The pages see the friend's folders from here on.
  const bool fromShare = request.End();
  if (!parsed) {
    Log("BrowseParseThreadProc: the listing of " + userId +
        " was not read whole; no download is asked again and nothing is shown");
    return;
  }
  Log("BrowseParseThreadProc: the listing of " + userId + " is read");
  const ContactInfo after = ReadContact(*contacts, userId);
  RequeueRefusedDownloads(userId, after.nick);
  if (fromShare) ShowNewShares(userId, before.last_browse, after);
}

void KyCore::RequeueRefusedDownloads(const std::string& userId, const std::string& nick) {
  BrowseDb* browse = OpenTable<BrowseDb>();
  if (!browse || nick.empty()) return;
  for (const TransferHistoryRow& row : Transfers().History().GetEntries(0, 0, userId, false)) {
    if (row.status != kTransferRefusedSizeMismatch) continue;
    BrowseEntry entry;
    if (!browse->FindEntry(nick, row.name, entry)) {
      Log("BrowseParseThreadProc: " + row.name + " of " + userId + " is no longer shared; not asked again");
      continue;
    }
    TransferQueueEntry queued(row.name, entry.size, 0);
    if (!QueueDownload(userId, queued, false, true)) {
      Log("BrowseParseThreadProc: " + row.name + " of " + userId + " could not be queued again");
    }
  }
}

void KyCore::ShowNewShares(const std::string& userId, std::int64_t lastBrowseBefore, const ContactInfo& now) {
  BrowseDb* browse = OpenTable<BrowseDb>();
  if (!browse) return;
  // The friend's times are checked before anything is computed from them.
  const std::int64_t to = now.last_browse;
  if (to < 0 || to > listed::kMaxTime || now.nick.empty()) return;
  const std::int64_t from = lastBrowseBefore >= 0 ? lastBrowseBefore : to - kFirstBrowseWindowSeconds;
  if (from < 0 || from > to) return;
  int files = 0;
  int folders = 0;
  std::int64_t size = 0;
  browse->GetFolderSummary(from, to, now.nick, "", files, folders, size);
  if (files == 0 && folders == 0) return;
  auto item = std::make_shared<NotificationItem>(this, userId, "content");
  item->SetParam("data", "share");
  item->SetParam("when", std::to_string(from));
  item->SetParam("files", std::to_string(files));
  item->SetParam("folders", std::to_string(folders));
  item->SetParam("size", std::to_string(static_cast<std::uint64_t>(size)));
  ShowNotification(item);
}
