#pragma once
// The controller as the local web interface sees it: the session, the
// sign-in, the program folder, the close request and the message answers of the pages,
// taken from the one KyCore on the web server's I/O threads.
#include <optional>
#include <string>

#include "client/KyCoreAlbumsView.h"
#include "client/KyCoreContactsView.h"
#include "client/KyCoreSharingView.h"
#include "client/KyCoreTransfersView.h"
#include "client/KyCoreStatusView.h"
#include "webui/WebController.h"

class KyCore;

class KyCoreWebController : public WebController {
 public:
  explicit KyCoreWebController(KyCore& core)
      : m_core(core), m_sharing(core), m_contacts(core), m_albums(core), m_status(core) {}

  PageSessions& PageSessionStore() override;
  std::string GetSessionId() override;
  void SetSessionId(const std::string& sessionId) override;
  std::string GetUserId() override;
  void SetUserId(const std::string& userId) override;
  std::string GetPasswordHash() override;
  void SetPasswordHash(const std::string& hash) override;
  int GetLoginMode() override;
  void SetLoginMode(int mode) override;
  void SetAuthFailed(bool failed) override;
  void DeviceDisconnect() override;
  void Connect() override;
  ConnectionState GetConnectionState() override;
  // The download folder's two trackers, then the shares', while a user's database is open.
  std::vector<std::shared_ptr<ProgressTracker>> GetStatusTrackers() override;
  std::string GetWaitingUpdate() override;
  std::string GetProgramDir() override;
  bool IsLoggedIn() override;
  bool IsFirstConnectPending() override;
  void RequestClose() override;
  // "<stub />" when nothing is unread; the tray then shows what still is.
  std::string GetPendingImXml(const std::string& userId) override;
  std::string GetImHistoryXml(const std::string& userId) override;
  ContactsView* Contacts() override { return &m_contacts; }
  AlbumsView* Albums() override { return &m_albums; }
  // Nothing while no user's database is open.
  std::optional<std::string> MemberInfoPage(const std::string& nickname) override;
  // "en" while no user's database is open.
  std::string GetLanguage() override;
  void SetLanguage(const std::string& language) override;
  // The user's own switches from the user's database (their defaults while
  // none is open), the ports and machine switches from the settings file.
  Preferences GetPreferences() override;
  // The settings file is saved at once, so a crash loses no port change.
  void StorePreferences(const Preferences& preferences) override;
  void SetAutostart(bool startOnBoot) override;
  // Stores the switch and saves the settings file. On: looks for a gateway
  // and maps the direct port on it; off: removes this machine's mapping of
  // the direct port. The HTTP port follows at the timer's mapping check.
  void SetUpnpEnabled(bool on) override;
  void SetShowHidden(bool on) override;
  void SendRequest2SeeIdProperty(bool on) override;
  void SendAllow2SeeIdProperty(bool on) override;
  void SendRequireAuthProperty() override;
  // The friend's address for the query, as the service answers it; "" after the wait.
  PeerHttpAddress WaitForPeerHttpAddress(const std::string& userId, const std::string& query) override;
  SharingView& Sharing() override { return m_sharing; }
  TransfersView* Transfers() override { return &m_transfers; }
  StatusView* Status() override { return &m_status; }

 private:
  KyCore& m_core;
  KyCoreSharingView m_sharing;
  KyCoreContactsView m_contacts;
  KyCoreTransfersView m_transfers{m_core};
  KyCoreAlbumsView m_albums;
  KyCoreStatusView m_status;
};
