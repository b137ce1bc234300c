#pragma once
// The contact services behind the pages in their tests: every call is
// written down ("send bob hi"), answers come from what the test set, and a
// contact add can be held until the test lets it go.
#include <chrono>
#include <condition_variable>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/Text.h"
#include "platform/Mutex.h"
#include "platform/NameRules.h"
#include "webui/ContactsView.h"

class FakeContactsView : public ContactsView {
 public:
  std::string GetContactListXml() override {
    MutexLock lock(m_mutex);
    return m_contactListXml;
  }
  void RequestContactList(bool reload) override { Note(reload ? "reload" : "list"); }
  void SendInstantMessage(const std::string& userId, const std::string& text) override {
    Note("send " + userId + " " + text);
  }
  bool DeleteUserMessages(const std::string& userId) override { return Note("delete " + userId) && Known(userId); }
  // The contacts the tests name are invited, never friends yet.
  bool IsFriend(const std::string&) override { return false; }
  bool ContactAddResponseWait(const std::string& userId, const std::string& nickname) override {
    MutexLock lock(m_mutex);
    m_calls.push_back("add " + userId + " " + nickname);
    ++m_addsWaiting;
    m_changed.notify_all();
    // Bounded, so a test whose second add never comes back still ends.
    lock.WaitFor(m_changed, std::chrono::seconds(20), [&]() NO_THREAD_SAFETY_ANALYSIS { return !m_holdAdds; });
    --m_addsWaiting;
    return m_known.count(userId) != 0;
  }
  int AddContactToGroup(const std::string& userId, const std::string& group) override {
    return Note("group " + userId + " " + group);
  }
  int RemoveContactFromGroup(const std::string& userId, const std::string& group) override {
    return Note("ungroup " + userId + " " + group);
  }
  int RenameGroup(const std::string& oldName, const std::string& newName) override {
    Note("rename group " + oldName + " to " + newName);
    return !oldName.empty();
  }
  bool AddGroup(const std::string& name) override { return Note("add group " + name); }
  // The rule, and the groups SetGroups named, letter case aside.
  platform::FriendNameProblem GroupNameProblem(const std::string& name) override {
    const platform::FriendNameProblem problem = platform::CheckFriendName(name);
    if (problem != platform::FriendNameProblem::kNone) return problem;
    MutexLock lock(m_mutex);
    for (const std::string& group : m_groups) {
      if (EqualsIgnoringAsciiCase(group, name)) return platform::FriendNameProblem::kTaken;
    }
    return problem;
  }
  bool IsBuiltInGroup(const std::string& name) override {
    return name == "Contacts" || name == "Friends" || name == "Work";
  }
  void RemoveContact(const std::string& userId) override { Note("remove " + userId); }
  int RenameContact(const std::string& userId, const std::string& nickname) override {
    return Note("rename " + userId + " " + nickname) && Known(userId);
  }
  // The rule, and the names SetNames gave other contacts, letter case aside.
  platform::FriendNameProblem FriendNameProblem(const std::string& userId, const std::string& nickname) override {
    const platform::FriendNameProblem problem = platform::CheckFriendName(nickname);
    if (problem != platform::FriendNameProblem::kNone) return problem;
    MutexLock lock(m_mutex);
    for (const auto& [id, name] : m_names) {
      if (id != userId && EqualsIgnoringAsciiCase(name, nickname)) return platform::FriendNameProblem::kTaken;
    }
    return problem;
  }
  bool ClearInviteAwaiting(const std::string& userId) override {
    return Note("clear awaiting " + userId) && Known(userId);
  }
  bool ClearInviteRejected(const std::string& userId) override {
    return Note("clear rejected " + userId) && Known(userId);
  }
  void AcceptContact(const std::string& userId, bool accept, bool autoAdd) override {
    Note("answer " + userId + (accept ? " accept" : " refuse") + (autoAdd ? " and add" : ""));
  }
  std::vector<std::string> GetPendingAcceptList() override {
    MutexLock lock(m_mutex);
    return m_pendingAccept;
  }
  std::vector<std::string> GetPendingRejectList() override {
    MutexLock lock(m_mutex);
    return m_pendingReject;
  }

  // The users the fake knows: their adds are accepted, their flags set.
  void SetKnown(std::set<std::string> users) {
    MutexLock lock(m_mutex);
    m_known = std::move(users);
  }
  // The contacts' names, by user id.
  void SetGroups(std::set<std::string> groups) {
    MutexLock lock(m_mutex);
    m_groups = std::move(groups);
  }
  void SetNames(std::map<std::string, std::string> names) {
    MutexLock lock(m_mutex);
    m_names = std::move(names);
  }
  void SetContactListXml(const std::string& xml) {
    MutexLock lock(m_mutex);
    m_contactListXml = xml;
  }
  void SetPending(std::vector<std::string> accept, std::vector<std::string> reject) {
    MutexLock lock(m_mutex);
    m_pendingAccept = std::move(accept);
    m_pendingReject = std::move(reject);
  }
  // While held, an add waits as if the service had not answered yet.
  void HoldAdds(bool hold) {
    MutexLock lock(m_mutex);
    m_holdAdds = hold;
    m_changed.notify_all();
  }
  bool WaitForAddsWaiting(int count) {
    MutexLock lock(m_mutex);
    return lock.WaitFor(m_changed, std::chrono::seconds(30),
                        [&]() NO_THREAD_SAFETY_ANALYSIS { return m_addsWaiting == count; });
  }
  std::vector<std::string> TakeCalls() {
    MutexLock lock(m_mutex);
    return std::exchange(m_calls, {});
  }

 private:
  bool Note(const std::string& call) {
    MutexLock lock(m_mutex);
    m_calls.push_back(call);
    return true;
  }
  bool Known(const std::string& userId) {
    MutexLock lock(m_mutex);
    return m_known.count(userId) != 0;
  }

  Mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_calls GUARDED_BY(m_mutex);
  std::set<std::string> m_known GUARDED_BY(m_mutex);
  std::map<std::string, std::string> m_names GUARDED_BY(m_mutex);
  std::set<std::string> m_groups GUARDED_BY(m_mutex);
  std::string m_contactListXml GUARDED_BY(m_mutex);
  std::vector<std::string> m_pendingAccept GUARDED_BY(m_mutex);
  std::vector<std::string> m_pendingReject GUARDED_BY(m_mutex);
  bool m_holdAdds GUARDED_BY(m_mutex) = false;
  int m_addsWaiting GUARDED_BY(m_mutex) = 0;
};
