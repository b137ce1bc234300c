#pragma once
// The signed-in user's contact list in the user's database: contacts with
// their presence and connectivity, the groups they are sorted into, the
// instant-message history, invitation states and share notifications, and
// the contact list XML that the pages poll. Any thread may call any operation.
// Each change of the contacts replaces the in-memory ContactAddresses it was
// given (the transfer ports read that, never the database).
#include <sqlite3.h>

#include <atomic>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Mutex.h"
#include "platform/NameRules.h"
#include "peers/ContactAddresses.h"
#include "peers/ContactInfo.h"
#include "peers/FeedBucket.h"
#include "peers/MessageRecord.h"
#include "shares/ShareAudience.h"
#include "storage/DatabaseTable.h"

class KyContactList : public DatabaseTable, public ShareAudience {
 public:
  static constexpr DatabaseSlot kSlot = DatabaseSlot::kContacts;
  static constexpr int kSchemaVersion = 8;

  enum eConnectionStatus { kWaiting = 0, kOffline = 1, kOnline = 2 };

  // Columns that ResetContactField takes.
  enum Column {
    kColStatus = 3,
    kColVersion = 4,
    kColDataPort = 5,
    kColHttpPort = 6,
    kColIp = 7,
    kColOpen = 8,
    kColLastBrowse = 9,
    kColUuid = 10,
    kColValidBrowse = 11,
    kColIm = 12,
    kColIndexing = 14,
    kColProfileChange = 15,
    kColImage = 16,
    kColFullVersion = 17,
  };

  // addresses, when given, follows the stored contacts while the list is open.
  explicit KyContactList(std::shared_ptr<ContactAddresses> addresses = nullptr);
  ~KyContactList() override;
  KyContactList(const KyContactList&) = delete;
  KyContactList& operator=(const KyContactList&) = delete;

  // --- Lifecycle (run by the Database) ---
  const char* TableName() const override { return "Contacts"; }
  bool CreateTables(Database& database) override;
  // A new file or one made from an older shares.db counts as fresh.
  bool Open(const DatabaseOpenInfo& info) override { return Open(info.created || info.adopted); }
  void Close() override { ResetTransientState(); }
  // Imports old history into a fresh database and upgrades. False when the
  // upgrade failed (it is then rolled back whole, its version stamp included).
  bool Open(bool fresh);
  // Forgets what holds only while signed in; drops an unfinished reload.
  void ResetTransientState();

  // --- Contacts ---
  bool GetUserInfo(ContactInfo& info);
  // False when the contact could not be stored (a reload collects it and says true).
  bool UpdateContact(ContactInfo& info);
  // A nick that can name a folder (see SanitizeNick) and that no other
  // contact holds, ASCII letter case aside.
  std::string MakeUniqueNick(const std::string& nick, const ContactInfo& info);
  // What the rule for a friend's name (platform/NameRules.h) finds wrong
  // with nick as the name of userid, kTaken when another contact (in the
  // list or a former one, whose row keeps its nick) holds it, letter case
  // aside. A name the user typed is refused by this, never changed.
  platform::FriendNameProblem FriendNameProblem(const std::string& userid, const std::string& nick);
  // The nick as a folder name, for names that come from the service rather
  // than from the user: what platform::CheckFriendName refuses (characters
  // of kFriendNameForbidden, control characters, invalid UTF-8) removed, at
  // most kMaxNickBytes bytes (whole characters), trailing dots and blanks
  // removed (so never "." or ".."), and kEmptyNickStandIn when nothing is
  // left. Uniqueness among contacts is MakeUniqueNick's.
  static std::string SanitizeNick(const std::string& nick);
  static constexpr const char* kEmptyNickStandIn = "_";
  static constexpr std::size_t kMaxNickBytes = platform::kMaxFriendNameBytes;
  // False for an unknown column or a failed write.
  bool ResetContactField(const std::string& userid, int column);
  bool RemoveContact(const std::string& userid);
  bool RemoveFromGroup(const std::string& userid, const std::string& group);
  bool AddGroup(const std::string& name);
  bool RenameGroup(const std::string& oldName, const std::string& newName);
  // The groups every contact list has: the schema makes each again whenever
  // it is missing, so they keep their names ("Contacts" also takes whoever
  // is in no other group).
  static bool IsBuiltInGroup(const std::string& name);
  // What is wrong with name as the name of a group the user makes or renames
  // one to: the rule of a friend's name (platform::CheckFriendName), and
  // kTaken when a group has that name already, letter case aside.
  platform::FriendNameProblem GroupNameProblem(const std::string& name);
  void GetGroupMembers(const std::string& group, std::set<std::string>& members);
  void GetGroupsOfUser(const std::string& userid, std::vector<std::string>& groups);
  bool IsInContactList(const std::string& userid);
  // Whether the group exists, with members or without.
  bool HasGroup(const std::string& group);
  std::string GetUserIdByNick(const std::string& nick);
  void GetUsersByStatus(std::vector<std::string>& users, int status);
  std::string GenerateContactListXML();

  // --- Full reload from the service: start, one UpdateContact per contact, end ---
  // Collects the reload (the UpdateContact calls of the thread that opened
  // it) in memory; nothing is written and no database lock is held until
  // PurgeDeletedGroups applies it as one transaction. A reload still open is
  // applied first.
  void MarkAllMembershipsDeleted(bool mark);
  void PurgeDeletedGroups();
  // An unfinished reload (the connection ended mid-list) is dropped.
  void AbandonReload();
  bool IsReloadOpen() const;

  // --- Messages ---
  // False when the message was not stored.
  bool AddMessage(const std::string& userid, int type, const std::string& text, std::int64_t date);
  void GetMessages(std::vector<MessageRecord>& messages, const std::string& userid, bool history);
  bool DeleteHistory(const std::string& userid);
  bool SetLastMessageType(const std::string& userid, int oldType, int newType);
  bool GetUsersWithUnreadMessages(ContactInfo& info);
  // False when the import failed and was rolled back.
  bool ImportHistory();

  // --- Invitations ---
  // kind 0: userid's invitation awaits this user's answer; 1: userid declined
  // this user's invitation; 2: this user invited userid, which settles any
  // earlier refusal of userid's.
  bool SetInvitationState(int kind, const std::string& userid);
  // Clearing the awaiting flag answers the invitation: the next one from
  // that user is a new invitation with a time of its own.
  bool ClearInvitationFlag(int kind, const std::string& userid);
  void GetAwaitingOrRejectedUsers(int kind, std::vector<std::string>& users);
  // This user invited the contact, who has not answered yet: it waits for
  // its authorisation (status 0) and its invitation time is set.
  bool IsInvitationPending(const std::string& userid);
  // The number of events of the kind (FeedBucket::EventKind) in the period;
  // times gets the newest limit of them (every one for a limit below 0),
  // user id -> seconds since 1970. Of the invitations from others only
  // those still waiting for an answer count.
  int GetInvitationTimes(int kind, const boost::posix_time::time_period& period, int limit,
                         std::map<std::string, std::int64_t>& times);
  // The kind as a word ("awaiting", "rejected", "invited", else profile
  // changes), every event.
  int GetInvitationTimes(const std::string& kind, const boost::posix_time::time_period& period,
                         std::map<std::string, std::int32_t>& times);
  // Each bucket's event times and counts, every kind.
  bool FillInvitationCounts(int limit, std::vector<FeedBucket>& buckets);

  // --- Share notifications ---
  bool NotifyShareToUsers(const std::set<std::string>& users) override;
  bool NotifyShareToUser(const std::string& userid);
  void GetShareNotificationCandidates(int minutes, int limit, std::set<std::string>& users);
  bool MarkShareNotified(const std::string& userid);

  // Tests move time on without waiting.

 private:
  struct Reload {
    bool open = false;
    std::thread::id owner;  // the thread that receives the list; others write at once
    bool mark = false;
    std::vector<ContactInfo> contacts;
    std::set<std::string> nicks;  // nicks handed out to the reload's new entries
  };

  std::int64_t Now() const;
  bool RunCreationScripts(sqlite3* db);
  bool WriteContact(ContactInfo& info, bool notify);
  std::string UniqueNick(const std::string& nick, const std::string& userid, const std::set<std::string>& reserved);
  // Another contact than userid whose nick is nick, ASCII letter case aside; "" when none.
  std::string NickHolder(const std::string& nick, const std::string& userid);
  // SanitizeNick's cleaning; "" when nothing is left.
  static std::string CleanNick(const std::string& nick);
  bool ApplyReload(Reload reload);
  // Reads every contact's address and presence into m_addresses. Under the
  // exclusive lock, so that of two threads' changes the later read is kept.
  void PublishAddresses();
  std::vector<std::string> VisibleShares(const std::string& userid);

  Database* m_pDatabase = nullptr;
  const std::shared_ptr<ContactAddresses> m_addresses;
  std::atomic<bool> m_bOpened{false};  // Open succeeded: the tables have the current layout
  mutable Mutex m_reloadMutex;
  Reload m_reload GUARDED_BY(m_reloadMutex);
};
