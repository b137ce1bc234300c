// Adding a contact: the page's thread asks the service and waits for its
// verdict, which arrives on the "protocol" thread. The wait is a condition
// variable with the waiter lock released while it sleeps, so the answering
// thread never unlocks what another thread locked, and the page's thread
// holds nothing while it waits.
#include "base/Logger.h"
#include "client/KyCore.h"
#include "peers/ContactInfo.h"
#include "peers/KyContactList.h"
#include "protocol/ClientMessages.h"

bool KyCore::ContactAddResponseWait(const std::string& userId, const std::string& nickname) {
  if (userId.empty() || !GetContactList()) return false;
  std::shared_ptr<ContactAddWaiter> waiter;
  {
    MutexLock lock(m_contactAddMutex);
    auto& slot = m_mapContactAddWaiters[userId];
    if (!slot) slot = std::make_shared<ContactAddWaiter>();
    waiter = slot;
    waiter->nickname = nickname;
    waiter->verdict = -1;
  }
  SendContactAdd(this, userId, nickname);

  int verdict = -1;
  {
    MutexLock lock(m_contactAddMutex);
    lock.WaitFor(m_contactAddAnswered, m_services.contactAddWait, [&] { return waiter->verdict != -1; });
    verdict = waiter->verdict;
    Log("ContactAddResponseWait for " + userId + " status = " + std::to_string(verdict));
    // Another wait for the same user may have taken the slot over meanwhile.
    auto found = m_mapContactAddWaiters.find(userId);
    if (found != m_mapContactAddWaiters.end() && found->second == waiter) m_mapContactAddWaiters.erase(found);
  }
  if (verdict != 1) return false;

  ContactInfo record;
  record.userid = userId;
  record.nick = nickname;
  record.status = KyContactList::kWaiting;
  record.groups.push_back("Contacts");
  CheckNickname(record);
  if (KyContactList* contacts = GetContactList()) contacts->SetInvitationState(2, userId);
  RememberInvitation(userId);
  return true;
}

void KyCore::OnContactAddResponse(const std::string& userId, std::int32_t valid) {
  {
    MutexLock lock(m_contactAddMutex);
    auto found = m_mapContactAddWaiters.find(userId);
    if (found == m_mapContactAddWaiters.end()) {
      Log("Received late contact add response for " + userId);
      return;
    }
    Log("Received contact add result for " + userId + " status " + std::to_string(valid));
    // -1 is "no answer yet"; any other refusal counts as 0.
    found->second->verdict = valid == 1 ? 1 : 0;
  }
  m_contactAddAnswered.notify_all();
}
