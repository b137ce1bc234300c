/*
 * Runs scans of the shares on named worker threads. Both start methods go through Start, whose
 * thread calls Run and then RunPass, where the pass mutex lets one scan work while another waits.
 * RunPass picks the full rescan or the queued changes and reports the outcome through the callback
 * before the shares count as ready again.
 */
#include "shares/SharesWorker.h"

#include "base/Logger.h"
#include "base/Thread.h"
#include "base/ThreadRegistry.h"
#include "settings/SettingsStore.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"

std::shared_ptr<SharesWorker> SharesWorker::Create(Database& database, PassDone passDone) {
  // The constructor is private, so make_shared cannot be used. The object must be owned by a
  // shared_ptr because Start calls shared_from_this.
  return std::shared_ptr<SharesWorker>(new SharesWorker(database, std::move(passDone)));
}

SharesWorker::SharesWorker(Database& database, PassDone passDone)
    : m_database(database), m_passDone(std::move(passDone)) {}

bool SharesWorker::StartFromMeLoad() { return Start(kLoadThread, true); }

bool SharesWorker::StartFromMeUpdate() { return Start(kUpdateThread, false); }

bool SharesWorker::Start(const char* name, bool fullRescan) {
  if (ThreadRegistry::Instance().FindThreadsByName(name).size() >= kMaxThreadsOfAKind) return false;
  // The thread's own reference keeps the worker, with its mutex and ready flag, alive until the
  // pass ends.
  std::shared_ptr<SharesWorker> self = shared_from_this();
  if (StartThread(name, [self, fullRescan] { self->Run(fullRescan); })) return true;
  Log(std::string("SHARES: The worker ") + name + " could not be started");
  return false;
}

void SharesWorker::Run(bool fullRescan) {
  ProfileTimer timer("UpdateFromMeFiles:");
  timer.Log("Started");
  RunPass(m_database, fullRescan, m_passMutex, m_ready, [this, fullRescan](bool completed) {
    if (m_passDone) m_passDone(fullRescan, completed);
  });
  timer.Log("Finished");
}

SharesWorker::PassResult SharesWorker::RunPass(Database& database, bool fullRescan, Mutex& passLock,
                                               std::atomic<bool>& ready,
                                               const std::function<void(bool completed)>& passed) {
  MutexLock pass(passLock);
  // Told to stop while the other pass ran: the events stay queued for the next one.
  if (CheckStopOrPause() == 1) return PassResult::kNotRun;
  SharesDb* shares = database.GetTable<SharesDb>();
  SettingsStore* settings = database.GetTable<SettingsStore>();
  if (!shares) {
    Log("SHARES: No shares database to scan");
    return PassResult::kNotRun;
  }
  const bool showHidden = settings && settings->GetShowHidden() != 0;
  // A browse answer must never wait for a pass that ended by an exception.
  struct ReadyAgain {
    std::atomic<bool>& flag;
    ~ReadyAgain() { flag = true; }
  } readyAgain{ready};
  // Cleared only once the lock is held. On the way out readyAgain is destroyed before pass, so the
  // flag is set while the lock is still held and cannot overwrite the clearing done by the next
  // pass.
  ready = false;
  const bool completed = fullRescan ? shares->RescanAll(showHidden) : shares->ProcessQueuedChanges(showHidden);
  if (passed) passed(completed);
  return completed ? PassResult::kCompleted : PassResult::kStopped;
}
