// Invitation states and share notifications.
#include "base/Logger.h"
#include "base/SystemUtils.h"
#include "peers/KyContactList.h"
#include "storage/Database.h"
#include "storage/SQLite3Access.h"
#include "storage/DbReadLock.h"
#include "storage/DbWriteLock.h"
#include "storage/ScopedTransaction.h"
#include "storage/SqlStatement.h"

// Kind 0 records that an answer is awaited, kind 1 a refusal, and other values a new invitation. A
// false result does not always mean that nothing was stored: for kind 0 it can also say that the
// awaiting flag was set but the earlier time was kept.
bool KyContactList::SetInvitationState(int kind, const std::string& userid) {
  if (!m_pDatabase || userid.empty()) return false;
  const std::int64_t now = Now();
  ScopedTransaction transaction(*m_pDatabase, "CONTACT_LIST: ");
  sqlite3* db = transaction.Connection();
  if (!db) return false;
  bool hasRow = false;
  std::int64_t awaiting = 0, rejected = 0, updateAwTime = 1;
  {
    SqlStatement select(db, "SELECT awaiting, rejected, update_aw_time FROM AwaitRejectInvite WHERE userid=?1 LIMIT 1;",
                        {userid});
    if (select.Step() == SQLITE_ROW) {
      hasRow = true;
      awaiting = select.Int64(0);
      rejected = select.Int64(1);
      updateAwTime = select.Int64(2);
    }
  }
  bool result;
  int rc;
  if (kind == 0) {
    if (hasRow) {
      if (awaiting == 1) return false;
      // aw_time is renewed just when update_aw_time is 1, which ClearInvitationFlag sets once the
      // wait is over. So a first request stores its time, a repeat during the wait returns above,
      // and a request after the clearing gets a new time.
      result = updateAwTime == 1;
      rc = result ? SQLite3ExecBound(
                        db, "UPDATE AwaitRejectInvite SET awaiting=1, update_aw_time=0, aw_time=?1 WHERE userid=?2;",
                        {now, userid})
                  : SQLite3ExecBound(db, "UPDATE AwaitRejectInvite SET awaiting=1, update_aw_time=0 WHERE userid=?1;",
                                     {userid});
    } else {
      result = true;
      rc = SQLite3ExecBound(
          db, "INSERT INTO AwaitRejectInvite (userid, awaiting, update_aw_time, aw_time) VALUES (?1, 1, 0, ?2);",
          {userid, now});
    }
  } else if (kind == 1) {
    // A refusal already on record keeps its first rej_time, and the caller learns from false that
    // nothing is new.
    if (hasRow && rejected == 1) return false;
    result = true;
    rc = hasRow ? SQLite3ExecBound(db, "UPDATE AwaitRejectInvite SET rejected=1, rej_time=?1 WHERE userid=?2;",
                                   {now, userid})
                : SQLite3ExecBound(db, "INSERT INTO AwaitRejectInvite (userid, rejected, rej_time) VALUES (?1, 1, ?2);",
                                   {userid, now});
  } else {
    result = true;
    // A new invitation: the refusal of an earlier one is no longer true.
    rc = hasRow
             ? SQLite3ExecBound(db, "UPDATE AwaitRejectInvite SET inv_time=?1, rejected=0 WHERE userid=?2;",
                                {now, userid})
             : SQLite3ExecBound(db, "INSERT INTO AwaitRejectInvite (userid, inv_time) VALUES (?1, ?2);", {userid, now});
  }
  if (rc != SQLITE_OK || !transaction.Commit()) return false;
  return result;
}

// Takes back a flag set by SetInvitationState for kind 0 or 1. It returns false if the flag was
// not set, so true means that this call ended the state.
bool KyContactList::ClearInvitationFlag(int kind, const std::string& userid) {
  if (!m_pDatabase || userid.empty() || (kind != 0 && kind != 1)) return false;
  // Column names cannot be bound as parameters, so the name is joined into the SQL text. It is one
  // of these two constants, and other kinds have been turned away above.
  const std::string column = kind == 0 ? "awaiting" : "rejected";
  ScopedTransaction transaction(*m_pDatabase, "CONTACT_LIST: ");
  sqlite3* db = transaction.Connection();
  {
    SqlStatement select(db, "SELECT 1 FROM AwaitRejectInvite WHERE userid=?1 AND " + column + "=1;", {userid});
    if (select.Step() != SQLITE_ROW) return false;
  }
  // Ending the wait also allows the next kind 0 call to store a fresh aw_time; without this it
  // would keep the old one and return false.
  const std::string answered = kind == 0 ? ", update_aw_time=1" : "";
  return SQLite3ExecBound(db, "UPDATE AwaitRejectInvite SET " + column + "=0" + answered + " WHERE userid=?1;",
                          {userid}) == SQLITE_OK &&
         transaction.Commit();
}

void KyContactList::GetAwaitingOrRejectedUsers(int kind, std::vector<std::string>& users) {
  if (!m_pDatabase) return;
  // The list is emptied before the kind is checked, so an unknown kind gives an empty list rather
  // than old entries.
  users.clear();
  if (kind != 0 && kind != 1) return;
  DbReadLock lock(*m_pDatabase);
  SqlStatement select(lock.Connection(), kind == 0 ? "SELECT userid FROM AwaitRejectInvite WHERE awaiting=1"
                                                   : "SELECT userid FROM AwaitRejectInvite WHERE rejected=1");
  while (select.Step() == SQLITE_ROW) users.push_back(select.Text(0));
}

// An invitation is pending when it has a time and the contact's status is still 0. The join means
// that a user without a Contacts row is not pending, whatever AwaitRejectInvite holds.
bool KyContactList::IsInvitationPending(const std::string& userid) {
  if (!m_pDatabase || userid.empty()) return false;
  DbReadLock lock(*m_pDatabase);
  SqlStatement select(lock.Connection(),
                      "SELECT 1 FROM AwaitRejectInvite JOIN Contacts USING(userid) "
                      "WHERE userid=?1 AND inv_time!=0 AND status=0 LIMIT 1;",
                      {userid});
  return select.Step() == SQLITE_ROW;
}

// Returns how many events fall in the period, while times receives at most limit of them, the
// newest first. With five rows and a limit of 2, times gets the two latest and the result is 5. A
// negative limit means no cap.
int KyContactList::GetInvitationTimes(int kind, const boost::posix_time::time_period& period, int limit,
                                      std::map<std::string, std::int64_t>& times) {
  times.clear();
  if (!m_pDatabase) return 0;
  std::string table = "AwaitRejectInvite";
  std::string column;
  // An invitation answered (or withdrawn) waits no more: the feed lists only those that do.
  std::string condition;
  switch (kind) {
    case 0: column = "aw_time"; condition = " AND awaiting=1"; break;
    case 1: column = "rej_time"; break;
    case 2: column = "inv_time"; break;
    // Profile changes are kept with the contact itself, so this case switches the table as well as
    // the column.
    default: table = "Contacts"; column = "profile_change"; break;
  }
  DbReadLock lock(*m_pDatabase);
  SqlStatement select(lock.Connection(),
                      "SELECT userid, " + column + " FROM " + table + " WHERE " + column +
                          " BETWEEN ?1 AND ?2" + condition + " ORDER BY " + column + " DESC;",
                      {PtimeToUnixTime(period.begin()), PtimeToUnixTime(period.last())});
  // BETWEEN includes both ends, whereas a time_period does not contain its end. Passing last()
  // instead of end() keeps an event on the border of two adjoining periods out of the earlier one.
  int count = 0;
  while (select.Step() == SQLITE_ROW) {
    if (limit < 0 || count < limit) times[select.Text(0)] = select.Int64(1);
    ++count;
  }
  return count;
}

int KyContactList::GetInvitationTimes(const std::string& kind, const boost::posix_time::time_period& period,
                                      std::map<std::string, std::int32_t>& times) {
  // The default of 3 selects profile changes, so a kind that is none of the three words below is
  // answered with those.
  int number = 3;
  if (kind == "awaiting") number = 0;
  if (kind == "rejected") number = 1;
  if (kind == "invited") number = 2;
  std::map<std::string, std::int64_t> wide;
  const int count = GetInvitationTimes(number, period, -1, wide);
  times.clear();
  for (const auto& [userid, time] : wide) times[userid] = static_cast<std::int32_t>(time);
  return count;
}

// The loop index is passed as the kind, so the slots of eventCounts and eventTimes follow the
// numbering of the switch in GetInvitationTimes. A new kind has to be added in both places. The
// queries take their locks one by one, so a write may fall between two counts.
bool KyContactList::FillInvitationCounts(int limit, std::vector<FeedBucket>& buckets) {
  if (!m_pDatabase) return false;
  for (FeedBucket& bucket : buckets) {
    for (int kind = 0; kind < FeedBucket::kEventKinds; ++kind) {
      bucket.eventCounts[kind] = GetInvitationTimes(kind, bucket.period, limit, bucket.eventTimes[kind]);
    }
  }
  return true;
}

// Marks the users as due for a share notification, in one transaction: if one of them fails, none
// is marked. The row's uuid is taken from Contacts, so a contact without a uuid gets no new row.
bool KyContactList::NotifyShareToUsers(const std::set<std::string>& users) {
  if (!m_pDatabase) return false;
  if (users.empty()) return true;
  ScopedTransaction transaction(*m_pDatabase, "CONTACT_LIST: ");
  sqlite3* db = transaction.Connection();
  bool ok = db != nullptr;
  for (const std::string& userid : users) {
    ok = ok &&
         SQLite3ExecBound(db, "UPDATE Notifications SET notify_share=1 WHERE userid=?1 AND notify_share!=1;",
                          {userid}) == SQLITE_OK &&
         SQLite3ExecBound(db,
                          "INSERT INTO Notifications (userid, uuid, notify_share) SELECT userid, uuid, 1 FROM Contacts "
                          "WHERE userid=?1 AND uuid!='';",
                          {userid}) == SQLITE_OK;
  }
  if (ok && transaction.Commit()) return true;
  Log("CONTACT_LIST: Marking share notifications failed");
  return false;
}

// WriteContact returns this result as its own, so a failure here also fails the contact update
// that caused it.
bool KyContactList::NotifyShareToUser(const std::string& userid) {
  if (userid.empty()) return false;
  return NotifyShareToUsers({userid});
}

void KyContactList::GetShareNotificationCandidates(int minutes, int limit, std::set<std::string>& users) {
  if (!m_pDatabase) return;
  // The cutoff is on the same clock that MarkShareNotified stores in last_share. If Now() is
  // 100000 and minutes is 30, it is 98200: a last_share of 98199 qualifies and 98200 does not yet.
  const std::int64_t cutoff = Now() - static_cast<std::int64_t>(minutes) * 60;
  DbReadLock lock(*m_pDatabase);
  // Sorting by last_share makes the limit favour those who have waited longest; the set itself
  // does not keep that order. Joining on uuid as well as userid passes over rows written for a
  // uuid the contact no longer has.
  SqlStatement select(lock.Connection(),
                      "SELECT n.userid FROM Notifications n JOIN Contacts c ON c.uuid=n.uuid AND c.userid=n.userid "
                      "WHERE n.notify_share=1 AND n.last_share<?1 AND c.status=2 AND c.version>'0.86' "
                      "ORDER BY n.last_share ASC LIMIT ?2;",
                      {cutoff, static_cast<std::int64_t>(limit)});
  while (select.Step() == SQLITE_ROW) users.insert(select.Text(0));
}

// Ends what NotifyShareToUsers began: the mark is cleared and last_share starts the next waiting
// time. For a user without a Contacts row the subquery gives NULL, which equals no uuid, so
// nothing changes and the call still returns true.
bool KyContactList::MarkShareNotified(const std::string& userid) {
  if (!m_pDatabase || userid.empty()) return false;
  DbWriteLock lock(*m_pDatabase);
  return SQLite3ExecBound(lock.Connection(),
                   "UPDATE Notifications SET notify_share=0, last_share=?1 WHERE uuid=(SELECT uuid FROM Contacts WHERE "
                   "userid=?2);",
                   {Now(), userid}) == SQLITE_OK;
}
