// Answering a friend who browses this user: the album list at once, then the
// listing of the shares the friend may see, in pieces that the friend asks
// for one by one. The listing is made on a database worker, never on the
// "protocol" thread: a scan may hold the shares lock for a long time, and
// the connection's pings must not wait for it. The timer's share
// notifications, which tell friends that the shares they may see changed,
// are sent from here too.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/Logger.h"
#include "base/Text.h"
#include "base/Thread.h"
#include "base/ThreadRegistry.h"
#include "client/AlbumContents.h"
#include "client/KyCore.h"
#include "peers/ContactInfo.h"
#include "peers/KyContactList.h"
#include "platform/Env.h"
#include "protocol/ClientMessages.h"
#include "settings/UserStatistics.h"
#include "shares/AlbumInfo.h"
#include "shares/BrowseXml.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"

namespace {

constexpr char kBrowseAnswerWorker[] = "db-browse-";
// A friend is told again at most this often, and this many friends at a time.
constexpr int kShareNotificationMinutes = 120;
constexpr int kShareNotificationsPerTick = 5;
constexpr char kBrowseKey[] = "browse";

// The browse time the answer's first line carries; -1 when it has none.
std::int64_t BrowseTimeOf(const std::vector<std::string>& lines) {
  static const std::string kAttribute = "browseTime=\"";
  if (lines.empty()) return -1;
  const std::size_t start = lines.front().find(kAttribute);
  if (start == std::string::npos) return -1;
  std::int64_t time = -1;
  const std::size_t digits = start + kAttribute.size();
  const std::string text = lines.front().substr(digits, lines.front().find('"', digits) - digits);
  return CharsToInt64(text.c_str(), time) ? time : -1;
}

std::size_t RunningWorkers(const ThreadSet& threads) {
  std::size_t running = 0;
  for (const auto& thread : threads) running += thread->GetState() < Halcor::Thread::kFinished ? 1 : 0;
  return running;
}

}  // namespace

bool KyCore::StartAnswerWorker(const std::string& what, const std::string& prefix, const std::string& from,
                               const std::function<void(const std::string& user)>& answer) {
  const std::string user = KyCore::ParseSenderId(from);
  if (user != from) Log(what + " from web user " + user + " id=" + from);
  KyContactList* contacts = GetContactList();
  if (!contacts) {
    Log(what + " from " + from + ": no user database is open; not answered");
    return false;
  }
  // A stranger learns nothing, and leaves no trace in the contact list.
  if (!contacts->IsInContactList(user)) {
    Log(what + " from " + from + " refused: not in the contact list");
    return false;
  }
  const std::string name = prefix + user;
  ThreadRegistry& registry = ThreadRegistry::Instance();
  if (RunningWorkers(registry.FindThreadsByName(name)) != 0) {
    Log(what + " from " + from + ": the answer to the previous one is still being made; dropped");
    return false;
  }
  if (RunningWorkers(registry.FindThreadsMatching("^" + prefix)) >= kMaxAnswerWorkers) {
    Log(what + " from " + from + ": " + std::to_string(kMaxAnswerWorkers) +
        " answers are being made already; dropped, the friend asks again");
    return false;
  }
  if (!StartThread(name, [answer, user] { answer(user); })) {
    Log(what + " from " + from + ": the worker could not be started");
    return false;
  }
  return true;
}

bool KyCore::OnBrowseRequest(const std::string& from, std::int64_t lastBrowseTime, const std::string& localUuid) {
  return StartAnswerWorker("Browse request", kBrowseAnswerWorker, from,
                           [this, from, lastBrowseTime, localUuid](const std::string& user) {
                             AnswerBrowseRequest(from, user, lastBrowseTime, localUuid);
                           });
}

bool KyCore::WaitForSharesReady() {
  for (int step = 0; !m_bSharesReady.load(); ++step) {
    if (step == m_services.shareWaitSteps || CheckStopOrPause() == 1) return false;
    platform::GetEnv().Sleep(m_services.shareWaitStep);
  }
  return true;
}

void KyCore::AnswerBrowseRequest(const std::string& from, const std::string& user, std::int64_t lastBrowseTime,
                                 const std::string& localUuid) {
  SharesDb* shares = OpenTable<SharesDb>();
  KyContactList* contacts = GetContactList();
  if (!shares || !contacts) {
    Log("Browse request from " + from + ": the user database closed; not answered");
    return;
  }
  SendAlbumsListResponse(this, from, album_contents::ListText(shares->GetAlbumNames(user, 1)));
  if (!WaitForSharesReady()) {
    Log("Browse request from " + from + ": the shares are still being loaded; answered \"indexing\"");
    SendBrowseResult(this, from, 1, browse_xml::kIndexingAnswer);
    return;
  }
  std::vector<std::string> lines;
  {
    MutexLock lock(m_sharesLock);
    if (!shares->GenerateBrowseAnswer(user, lastBrowseTime, localUuid, lines)) {
      Log("Browse request from " + from + ": the listing could not be made; not answered");
      return;
    }
    ContactInfo seen;
    seen.Reset(user);
    seen.valid_browse = BrowseTimeOf(lines);
    // Checked again: the contact may have been removed while the listing was made.
    if (!contacts->IsInContactList(user) || !contacts->UpdateContact(seen)) {
      Log("Browse request from " + from + ": the time of this listing could not be stored; not answered");
      return;
    }
  }
  if (CheckStopOrPause() == 1) return;
  const std::int64_t now = platform::GetEnv().UnixTime();
  const int total = m_resultChunks.Make(from, kBrowseKey, user, ResultChunkStore::CutIntoPieces(lines), now);
  SendResultChunk(from, kBrowseKey, total, "");
  if (m_pStatistics) m_pStatistics->AddTimesBrowsed();
}

bool KyCore::SendResultChunk(const std::string& peer, const std::string& kind, std::int32_t chunkNo,
                             const std::string& album) {
  const std::string key = album.empty() ? kind : kind + "_" + album;
  const auto outcome = m_resultChunks.SendPiece(
      peer, key, chunkNo, platform::GetEnv().UnixTime(), [&](const std::string& piece, const std::string&) {
        if (kind == kBrowseKey) {
          SendBrowseResult(this, peer, chunkNo, piece);
        } else if (kind == "search") {
          SendSearchResult(this, peer, chunkNo, piece);
        } else {
          SendAlbumsContents(this, peer, album, chunkNo, piece);
        }
      });
  if (outcome == ResultChunkStore::Outcome::kLastSent && kind == kBrowseKey) {
    KyContactList* contacts = GetContactList();
    if (!contacts || !contacts->MarkShareNotified(KyCore::ParseSenderId(peer))) {
      Log("Done sending browse results to " + peer + ": its share notification state could not be cleared");
    }
  }
  return outcome == ResultChunkStore::Outcome::kSent || outcome == ResultChunkStore::Outcome::kLastSent;
}

void KyCore::ExpireResultChunks() { m_resultChunks.Expire(platform::GetEnv().UnixTime()); }

void KyCore::SendDueShareNotifications() {
  KyContactList* contacts = GetContactList();
  if (!contacts) return;
  std::set<std::string> due;
  contacts->GetShareNotificationCandidates(kShareNotificationMinutes, kShareNotificationsPerTick, due);
  if (due.empty()) return;
  Log("Share notifications: telling " + std::to_string(due.size()) + " friends that the shares they see changed");
  SendShareNotification(this, std::vector<std::string>(due.begin(), due.end()));
}
