// Popups, what their links ask of the client, and what the tray reads.
#include "base/Logger.h"
#include "base/SystemUtils.h"
#include "client/DownloadNotification.h"
#include "client/KyCore.h"
#include "client/NotificationItem.h"
#include "client/NotificationManager.h"
#include "client/OpenTarget.h"
#include "client/UploadNotification.h"
#include "peers/KyContactList.h"
#include "settings/SettingsStore.h"
#include "shares/SharesDb.h"

void KyCore::ShowNotification(const std::string& kind, const std::string& userId, const std::string& text) {
  auto item = std::make_shared<NotificationItem>(this, userId, kind);
  item->SetParam("data", text);
  ShowNotification(item);
}

void KyCore::ShowNotification(const std::shared_ptr<NotificationItem>& item) {
  // Without a notification manager the popup is dropped silently, so callers need no check of
  // their own.
  if (m_pNotificationManager) m_pNotificationManager->ShowPopup(item);
}

void KyCore::ShowTransferPopup(bool upload, const std::string& userId, const std::string& name) {
  if (upload) {
    ShowNotification(std::make_shared<UploadNotification>(this, userId, name));
  } else {
    ShowNotification(std::make_shared<DownloadNotification>(this, userId, name));
  }
}

void KyCore::RefreshTray() {
  if (m_pNotificationManager) m_pNotificationManager->RefreshTooltip();
}

// Fetches the matching ids just to count them; 0 means that nobody has the status or that there is
// no contact list.
int KyCore::CountContactsWithStatus(int status) {
  KyContactList* contacts = GetContactList();
  if (!contacts) return 0;
  std::vector<std::string> users;
  contacts->GetUsersByStatus(users, status);
  return static_cast<int>(users.size());
}

std::string KyCore::NotifiedNick(const std::string& userId) { return GetContactNick(userId); }

std::string KyCore::NotifiedPhotoId(const std::string& userId) { return GetContactPhotoId(userId); }

// With no settings table to read, a type counts as disabled.
bool KyCore::IsPopupTypeEnabled(const std::string& type) {
  SettingsStore* store = OpenTable<SettingsStore>();
  return store && store->GetPopupEnabled(type);
}

void KyCore::OpenNotifiedPage(const std::string& page) {
  // Posted so that the browser is opened from the event loop and the caller does not wait; the
  // task holds its own copy of page, as the reference may be gone when it runs.
  if (!m_services.loop->Post([this, page] { RunBrowserUI(page, true); })) {
    Log("NOTIFY: the page " + page + " is not opened: the client is closing");
  }
}

bool KyCore::OpenDownloadedFile(const std::string& nick, const std::string& name) {
  // The nick is the first part of the path: nick "ann" and name "song.mp3" look up "ann\song.mp3".
  const std::string path = GetDownloadPath(nick + "\\" + name, "");
  if (path.empty()) return false;
  return OpenCheckedFile(path, {ToMeFolder()});
}

bool KyCore::OpenSharedFile(const std::string& name) {
  const std::string path = GetSharedFilePath(name);
  SharesDb* shares = OpenTable<SharesDb>();
  std::vector<std::string> roots;
  // The order matters: shares is tested before it is used, and roots is filled by the last call,
  // so the check below never runs against folders that could not be read.
  if (path.empty() || !shares || !shares->GetSharedFolders(&roots)) {
    Log("NOTIFY: no shared file " + name + " to open");
    return false;
  }
  return OpenCheckedFile(path, roots);
}

bool KyCore::OpenCheckedFile(const std::string& path, const std::vector<std::string>& roots) {
  const std::optional<OpenTarget> target = OpenTargetFor(path, roots);
  if (!target) {
    Log("NOTIFY: refusing to open " + path + ": not a file below the download folder or the shares");
    return false;
  }
  if (target->folder) {
    Log("NOTIFY: " + path + " is a program, a desktop entry or a package; its folder is opened instead");
  }
  // Opens target->path rather than path: for a program or a desktop entry it is the folder, so the
  // file itself is not started.
  return OpenWithAssociatedProgram(target->path);
}
