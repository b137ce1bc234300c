// Contacts and groups: the service's contact list and contact records, and
// the changes the pages ask for. The service's "contact_list" replaces the
// stored one as a whole (one batch, applied when the list ends).
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/Logger.h"
#include "base/Text.h"
#include "client/KyCore.h"
#include "client/NotificationManager.h"
#include "peers/ContactInfo.h"
#include "peers/KyContactList.h"
#include "platform/AtomicFile.h"
#include "platform/PathJoin.h"
#include "protocol/ClientMessages.h"
#include "settings/SettingsStore.h"
#include "shares/ChangeEvent.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"

namespace {

// The service's own account: its presence is no news to the user.
constexpr const char* kServiceAccount = "support@quorvel.com";

// The shares' grants give these names a meaning of their own: a group so
// named would hand the folders granted to it to every friend, or to anyone.
bool IsReservedGroupName(const std::string& name) {
  if (name != SharesDb::kAllGroups && name != SharesDb::kPublicShare) return false;
  Log("CONTACT_LIST: the group name " + name + " is reserved; refused");
  return true;
}

bool HasGroup(const ContactInfo& contact, const std::string& group) {
  for (const std::string& name : contact.groups) {
    if (name == group) return true;
  }
  return false;
}

// The group folders (made in the shared files folder when a group is made)
// that are shared with the group. A renamed group's folder keeps its name
// and its grant follows the group, so it is found by the grant.
std::vector<std::string> GroupShareFolders(SharesDb& shares, const std::string& fromMe, const std::string& group) {
  std::vector<std::string> folders;
  std::vector<std::string> shared;
  if (fromMe.empty() || !shares.GetSharedFolders(&shared)) return folders;
  for (const std::string& folder : shared) {
    const std::optional<std::string> groupFolder =
        platform::JoinUnder(fromMe, std::filesystem::path(folder).filename().string());
    std::vector<std::string> groups;
    if (groupFolder == folder && shares.GetAccessInfoForFolder(folder, 0, false, &groups) &&
        std::find(groups.begin(), groups.end(), group) != groups.end()) {
      folders.push_back(folder);
    }
  }
  return folders;
}

}  // namespace

KyContactList* KyCore::GetContactList() const {
  return OpenTable<KyContactList>();
}

std::string KyCore::ParseSenderId(const std::string& sender) {
  const std::size_t mark = sender.find('>');
  return mark == std::string::npos ? sender : sender.substr(mark + 1);
}

void KyCore::BeginContactListReload() {
  KyContactList* contacts = GetContactList();
  if (!contacts) {
    Log("CONTACT_LIST: a contact list arrived while no database is open; not stored");
    return;
  }
  contacts->MarkAllMembershipsDeleted(true);
}

void KyCore::CheckNickname(const ContactInfo& contact) {
  KyContactList* contacts = GetContactList();
  if (!contacts) return;
  const std::string oldNick = GetContactNick(contact.userid);
  ContactInfo record = contact;
  const std::string serviceNick = record.nick;
  if (!contacts->UpdateContact(record)) {
    Log("CONTACT_LIST: the contact " + record.userid + " could not be stored");
    return;
  }
  if (serviceNick.empty()) return;
  // The store gives a nick that is taken or cannot name a folder another form.
  if (record.nick != serviceNick) {
    Log("WARNING! Nickname: " + serviceNick + " returned from server is illegal! Renaming to " + record.nick);
    SendContactRename(this, record.userid, record.nick);
    // The stored nick stays the old one until the service confirms the rename.
    if (!oldNick.empty()) {
      ContactInfo keep;
      keep.userid = record.userid;
      keep.nick = oldNick;
      contacts->UpdateContact(keep);
    }
    return;
  }
  if (!oldNick.empty() && oldNick != serviceNick) {
    // The friend's album pictures, downloads and cached listing follow the
    // new nick: the pictures here, the rest on the download folder's worker
    // together with the listing's rows.
    MoveAlbumFolder(oldNick, serviceNick);
    auto event = std::make_shared<ChangeEvent>();
    event->path = oldNick + "\\" + serviceNick;
    event->kind = ChangeEvent::kNickChanged;
    if (!QueueToMeTask(event, true)) {
      Log("CONTACT_LIST: the rename of " + oldNick + " to " + serviceNick + " was not queued");
    }
  }
}

void KyCore::OnContactListReceived() {
  KyContactList* contacts = GetContactList();
  if (!contacts) return;
  contacts->PurgeDeletedGroups();
  ++m_nContactListsReceived;
  Log("CONTACT_LIST: contact list received");
  RefreshNewMessageState();
}

void KyCore::OnContactUpdate(const ContactInfo& contact) {
  KyContactList* contacts = GetContactList();
  if (!contacts || contact.userid.empty()) return;
  ContactInfo before;
  before.userid = contact.userid;
  const bool known = contacts->GetUserInfo(before);
  CheckNickname(contact);
  if (known && before.profile_change >= 0 && contact.profile_change > before.profile_change) {
    ShowNotification("profile", contact.userid, "profile");
  }
  if (contact.status < 0 || (known && contact.status == before.status)) return;
  if (contact.status == KyContactList::kOffline) {
    contacts->ResetContactField(contact.userid, KyContactList::kColIp);
    contacts->ResetContactField(contact.userid, KyContactList::kColOpen);
  } else if (contact.status == KyContactList::kOnline) {
    if (HasQueuedTransfers()) m_transferService.WakeXfers();
    if (!EqualsIgnoringAsciiCase(contact.userid, GetUserId()) && contact.userid != kServiceAccount) {
      ShowNotification("user", contact.userid, "online");
    }
  }
}

void KyCore::OnContactRenameResponse(const std::string& userId, const std::string& nickname) {
  ContactInfo record;
  record.userid = userId;
  record.nick = nickname;
  CheckNickname(record);
}

void KyCore::RemoveContact(const std::string& userId, bool sendRemoval) {
  KyContactList* contacts = GetContactList();
  if (!contacts) return;
  // The service hears of it before the list shows it: an invitation the user
  // sends once the contact is gone then follows the removal, which would
  // otherwise withdraw it.
  if (sendRemoval) SendContactRemove(this, userId);
  if (!contacts->RemoveContact(userId)) Log("CONTACT_LIST: the contact " + userId + " could not be removed");
}

void KyCore::OnContactDeleted(const std::string& userId) {
  RemoveContact(userId, true);
  // A deleted inviter withdrew its invitation: it waits for no answer any more.
  ClearInviteAwaiting(userId);
}

int KyCore::AddContactToGroup(const std::string& userId, const std::string& group) {
  KyContactList* contacts = GetContactList();
  if (!contacts || IsReservedGroupName(group)) return 0;
  ContactInfo record;
  record.userid = userId;
  record.groups.push_back(group);
  if (!contacts->UpdateContact(record)) return 0;
  SendGroupAddContact(this, userId, group);
  return 1;
}

int KyCore::RemoveContactFromGroup(const std::string& userId, const std::string& group) {
  KyContactList* contacts = GetContactList();
  if (!contacts) return 0;
  ContactInfo contact;
  contact.userid = userId;
  if (!contacts->GetUserInfo(contact) || !HasGroup(contact, group)) return 0;
  if (contact.groups.size() == 1) {
    Log("WARNING! User " + userId + " is only in one group: " + group + " - deleting user from contact list");
    RemoveContact(userId, true);
    return 1;
  }
  if (!contacts->RemoveFromGroup(userId, group)) return 0;
  SendGroupRemoveContact(this, userId, group);
  return 1;
}

int KyCore::RenameGroup(const std::string& oldName, const std::string& newName) {
  KyContactList* contacts = GetContactList();
  if (!contacts || EqualsIgnoringAsciiCase(oldName, newName) || IsReservedGroupName(newName)) return 0;
  // The schema makes a built-in group again as soon as it is gone: renamed,
  // it would be listed twice, once without its folder.
  if (KyContactList::IsBuiltInGroup(oldName)) {
    Log("CONTACT_LIST: the built-in group " + oldName + " keeps its name; nothing is sent");
    return 0;
  }
  if (!newName.empty()) {
    if (const auto problem = GroupNameProblem(newName); problem != platform::FriendNameProblem::kNone) {
      Log("CONTACT_LIST: the group name " + LogExcerpt(newName) + " is refused (" +
          platform::FriendNameProblemWord(problem) + "); nothing is sent");
      return 0;
    }
  }
  // An empty new name removes the group, and its grants with it: the folders
  // shared for it are found before their grant goes.
  SettingsStore* store = OpenTable<SettingsStore>();
  SharesDb* shares = OpenTable<SharesDb>();
  const std::vector<std::string> folders = newName.empty() && store && shares
                                               ? GroupShareFolders(*shares, store->GetFromMeDir(), oldName)
                                               : std::vector<std::string>();
  if (!contacts->RenameGroup(oldName, newName)) return 0;
  SendGroupRenameContact(this, oldName, newName);
  // The share made for the group ends with it, unless the user also granted
  // its folder to someone else. The folder and its files stay on the disk.
  for (const std::string& folder : folders) {
    if (shares->HasAnyPermission(folder, false)) {
      Log("CONTACT_LIST: the folder of the removed group " + oldName + " stays shared with others: " + folder);
    } else if (RemoveShareFolder(folder, 0)) {
      Log("CONTACT_LIST: the removed group's folder " + folder + " is no longer shared; it stays on the disk");
    } else {
      Log("CONTACT_LIST: the removed group's folder " + folder + " could not be unshared");
    }
  }
  return 1;
}

bool KyCore::AddGroup(const std::string& name) {
  KyContactList* contacts = GetContactList();
  if (!contacts || IsReservedGroupName(name)) return false;
  if (const auto problem = GroupNameProblem(name); problem != platform::FriendNameProblem::kNone) {
    Log("CONTACT_LIST: the group name " + LogExcerpt(name) + " is refused (" +
        platform::FriendNameProblemWord(problem) + ")");
    return false;
  }
  if (!contacts->AddGroup(name)) return false;
  SettingsStore* store = OpenTable<SettingsStore>();
  SharesDb* shares = OpenTable<SharesDb>();
  const std::string fromMe = store ? store->GetFromMeDir() : std::string();
  if (!fromMe.empty() && shares &&
      !shares->CreateGroupShareFolder(fromMe, name, SharesDb::GroupFolderUse::kNewGroup)) {
    Log("CONTACT_LIST: the share folder of the group " + name + " could not be made");
  }
  return true;
}

int KyCore::RenameContact(const std::string& userId, const std::string& nickname) {
  KyContactList* contacts = GetContactList();
  if (!contacts || !contacts->IsInContactList(userId)) return 0;
  const platform::FriendNameProblem problem = contacts->FriendNameProblem(userId, nickname);
  if (problem != platform::FriendNameProblem::kNone) {
    Log("CONTACT_LIST: the name " + LogExcerpt(nickname) + " for " + userId + " is refused (" +
        platform::FriendNameProblemWord(problem) + "); nothing is sent");
    return 0;
  }
  SendContactRename(this, userId, nickname);
  return 1;
}

platform::FriendNameProblem KyCore::FriendNameProblem(const std::string& userId, const std::string& nickname) {
  KyContactList* contacts = GetContactList();
  return contacts ? contacts->FriendNameProblem(userId, nickname) : platform::CheckFriendName(nickname);
}

platform::FriendNameProblem KyCore::GroupNameProblem(const std::string& name) {
  KyContactList* contacts = GetContactList();
  const platform::FriendNameProblem problem =
      contacts ? contacts->GroupNameProblem(name) : platform::CheckFriendName(name);
  if (problem != platform::FriendNameProblem::kNone) return problem;
  return name == SharesDb::kAllGroups || name == SharesDb::kPublicShare ? platform::FriendNameProblem::kTaken
                                                                          : problem;
}

std::string KyCore::GetUserIdByNick(const std::string& nickname) {
  KyContactList* contacts = GetContactList();
  return contacts && !nickname.empty() ? contacts->GetUserIdByNick(nickname) : std::string();
}

namespace {

template <class Field>
std::string ContactField(KyContactList* contacts, const std::string& userId, Field field) {
  if (!contacts) return "";
  ContactInfo contact;
  contact.userid = userId;
  return contacts->GetUserInfo(contact) ? field(contact) : std::string();
}

}  // namespace

std::string KyCore::GetContactNick(const std::string& userId) {
  return ContactField(GetContactList(), userId, [](const ContactInfo& c) { return c.nick; });
}

std::string KyCore::GetContactVersion(const std::string& userId) {
  return ContactField(GetContactList(), userId, [](const ContactInfo& c) { return c.version; });
}

std::string KyCore::GetContactPhotoId(const std::string& userId) {
  return ContactField(GetContactList(), userId, [](const ContactInfo& c) { return c.image; });
}

bool KyCore::IsUnknownOrPendingContact(const std::string& userId) {
  KyContactList* contacts = GetContactList();
  if (!contacts) return true;
  ContactInfo contact;
  contact.userid = userId;
  return !contacts->GetUserInfo(contact) || contact.status == KyContactList::kWaiting;
}

void KyCore::ResetContactOpenFlag(const std::string& userId) {
  if (KyContactList* contacts = GetContactList()) contacts->ResetContactField(userId, KyContactList::kColOpen);
  m_transferService.WakeXfers();
}

std::string KyCore::GetContactListXml() {
  KyContactList* contacts = GetContactList();
  return contacts && m_bLoggedIn.load() ? contacts->GenerateContactListXML() : std::string();
}

void KyCore::RequestContactList(bool reload) { SendContactListRequest(this, reload); }

std::string KyCore::MemberInfoPagePath() {
  const std::string folder = ServerDir();
  const auto path = folder.empty() ? std::nullopt : platform::JoinUnder(folder, "memberInfo.xml");
  return path ? *path : std::string();
}

std::string KyCore::MemberInfoPage(const std::string& nickname) {
  return "<html>\n<head>\n<title></title>\n<link rel=\"stylesheet\" href=\"/703\" type=\"text/css\" />\n"
      "<script type=\"text/javascript\" src=\"/803\"></script></head>\n<body id=memberInfo>\n"
      "<h1 id=titleBar style=\"cursor:move\" >" +
      HtmlEscape(nickname) + " - Peronal Profile</h1>\n<br> Email " + HtmlEscape(GetUserIdByNick(nickname)) +
      "<br><br><a href=\"javascript:closeInfoContact();\">Close</a></body></html>\n";
}

int KyCore::WriteMemberInfoPage(const std::string& nickname) {
  const std::string file = MemberInfoPagePath();
  if (file.empty()) return 0;
  if (!platform::WriteFileAtomically(file, MemberInfoPage(nickname), 0600)) {
    Log("CONTACT_LIST: the profile page " + file + " could not be written");
    return 0;
  }
  return 1;
}
