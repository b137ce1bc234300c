/*
 * Opens a savepoint on construction and ends it once, by Commit or by the destructor; m_begun and
 * m_done decide which. Committing a nested unit only merges it into the outer one, whose rollback
 * still undoes it.
 */
#include "storage/ScopedTransaction.h"

#include <atomic>

#include "base/Logger.h"
#include "base/Text.h"
#include "storage/SQLite3Access.h"

namespace {
std::atomic<std::uint64_t> g_nextSavepoint{1};
}

ScopedTransaction::ScopedTransaction(Database& database, std::string logPrefix)
    : m_lock(database), m_strLogPrefix(std::move(logPrefix)) {
  // A process-wide counter keeps names distinct, so a nested unit cannot end its outer one by
  // name.
  m_strName = "unit" + UInt64ToStdString(g_nextSavepoint.fetch_add(1));
  if (!m_lock.Connection()) return;
  m_begun = SQLite3Exec(m_lock.Connection(), "SAVEPOINT " + m_strName + ";") == SQLITE_OK;
  if (!m_begun) Log(m_strLogPrefix + "Could not start a transaction");
}

bool ScopedTransaction::Commit() {
  if (!m_begun || m_done) return false;
  // Set before the release, so the destructor does not roll back a second time after a failure.
  m_done = true;
  if (SQLite3Exec(m_lock.Connection(), "RELEASE SAVEPOINT " + m_strName + ";") == SQLITE_OK) return true;
  Log(m_strLogPrefix + "Commit failed; rolling back");
  // ROLLBACK TO undoes the work but leaves the savepoint open, hence the RELEASE.
  SQLite3Exec(m_lock.Connection(), "ROLLBACK TO SAVEPOINT " + m_strName + "; RELEASE SAVEPOINT " + m_strName + ";");
  return false;
}

ScopedTransaction::~ScopedTransaction() {
  if (!m_begun || m_done) return;
  Log(m_strLogPrefix + "Transaction rolled back");
  SQLite3Exec(m_lock.Connection(), "ROLLBACK TO SAVEPOINT " + m_strName + "; RELEASE SAVEPOINT " + m_strName + ";");
}
