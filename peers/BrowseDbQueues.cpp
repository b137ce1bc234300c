// The browse database's queues: statements waiting for one transaction, the
// content whose local availability changed, and the ToMe change events.
#include "base/Logger.h"
#include "peers/BrowseDb.h"
#include "storage/Database.h"
#include "storage/ScopedTransaction.h"

void BrowseDb::AddChangedHash(const HashSizeKey& key) {
  MutexLock guard(m_changedHashesMutex);
  m_changedHashes.insert(key);
}

std::set<HashSizeKey> BrowseDb::TakeChangedHashes() {
  std::set<HashSizeKey> taken;
  MutexLock guard(m_changedHashesMutex);
  taken.swap(m_changedHashes);
  return taken;
}

void BrowseDb::QueueStatement(BoundStatement statement, std::vector<HashSizeKey> changed) {
  MutexLock guard(m_queuedSqlLock);
  m_queuedSql.push_back(std::move(statement));
  m_queuedChanged.insert(m_queuedChanged.end(), changed.begin(), changed.end());
}

bool BrowseDb::FlushQueuedSql() {
  if (!m_pDatabase) return false;
  std::vector<HashSizeKey> changed;
  {
    MutexLock guard(m_queuedSqlLock);
    if (m_queuedSql.empty()) return true;
    ScopedTransaction transaction(*m_pDatabase, "BROWSE: ");
    if (!RunBoundStatements(transaction.Connection(), m_queuedSql) || !transaction.Commit()) {
      // Kept for the next flush: the rows are not lost to one failure.
      Log("BROWSE: Queued statements failed and were rolled back; " + std::to_string(m_queuedSql.size()) +
          " kept");
      return false;
    }
    m_queuedSql.clear();
    changed.swap(m_queuedChanged);
  }
  // Only what was written changes availability.
  for (const HashSizeKey& key : changed) AddChangedHash(key);
  return true;
}

bool BrowseDb::RunStatements(const Statements& statements) {
  if (!m_pDatabase) return false;
  if (statements.empty()) return true;
  ScopedTransaction transaction(*m_pDatabase, "BROWSE: ");
  if (!RunBoundStatements(transaction.Connection(), statements) || !transaction.Commit()) {
    Log("BROWSE: Statements failed and were rolled back");
    return false;
  }
  return true;
}

bool BrowseDb::QueueChangeEvent(std::shared_ptr<ChangeEvent> event) {
  // A ToMe pass looks at the whole folder anyway.
  if (!event || event->kind == ChangeEvent::kSharedFolderAdded) return false;
  return m_changeQueue.Queue(std::move(event));
}

ChangeQueue::Events BrowseDb::TakeChangeEvents() { return m_changeQueue.TakeAll(); }
