/*
 * Gives the web pages their access to the client: session and login state, messages, preferences
 * and the address of a friend's HTTP server. Most calls go straight to KyCore. The others read two
 * sources that can be missing independently: the signed-in user's database, through the two
 * helpers below, and the machine-wide AppSettings. Each reader has a fallback for a missing
 * source, so pages can be served before a login. Messages leave as XML text built here, and
 * preferences travel as one structure that is filled from both sources and stored back to them.
 */
#include "client/KyCoreWebController.h"

#include <optional>
#include <vector>

#include "base/Logger.h"
#include "base/Text.h"
#include "settings/AppSettings.h"
#include "client/KyCore.h"
#include "client/NotificationManager.h"
#include "peers/ContactInfo.h"
#include "peers/KyContactList.h"
#include "peers/MessageRecord.h"
#include "protocol/ClientMessages.h"
#include "settings/SettingsStore.h"
#include "storage/Database.h"

namespace {

// The table is looked up anew on each call and not kept, since the open database can change with
// the user. Null means that no database is open, and callers must check for it.
SettingsStore* UserSettings(KyCore& core) {
  Database* database = core.GetDatabase();
  return database ? database->GetTable<SettingsStore>() : nullptr;
}

KyContactList* ContactList(KyCore& core) {
  Database* database = core.GetDatabase();
  return database ? database->GetTable<KyContactList>() : nullptr;
}

// A friend's text as the page reads it: escaped, and without what XML
// cannot carry, so that no message can make the whole answer unreadable.
std::string ImLine(const MessageRecord& row, const std::string& typeAttribute) {
  // typeAttribute is set directly before date, so it must be empty or end with a space:
  // type="error1" followed by a space gives an im element with both attributes properly separated.
  return "<im " + typeAttribute + "date=\"" + Int64ToStdString(row.date) + "\"><![CDATA[" + XmlEscape(row.message) +
         "]]></im>\n";
}

}  // namespace

PageSessions& KyCoreWebController::PageSessionStore() { return m_core.PageSessionStore(); }
std::string KyCoreWebController::GetSessionId() { return m_core.GetSessionId(); }
void KyCoreWebController::SetSessionId(const std::string& sessionId) { m_core.SetSessionId(sessionId); }
std::string KyCoreWebController::GetUserId() { return m_core.GetUserId(); }
void KyCoreWebController::SetUserId(const std::string& userId) { m_core.SetUserId(userId); }
std::string KyCoreWebController::GetPasswordHash() { return m_core.GetPasswordHash(); }
void KyCoreWebController::SetPasswordHash(const std::string& hash) { m_core.SetPasswordHash(hash); }

// Without settings the answer is login by hand, so no automatic login is assumed.
int KyCoreWebController::GetLoginMode() {
  AppSettings* settings = m_core.GetAppSettings();
  return settings ? settings->GetLoginState() : AppSettings::kLoginByHand;
}

void KyCoreWebController::SetLoginMode(int mode) {
  if (AppSettings* settings = m_core.GetAppSettings()) settings->SetLoginState(mode);
}

void KyCoreWebController::SetAuthFailed(bool failed) { m_core.SetAuthFailed(failed); }
void KyCoreWebController::DeviceDisconnect() { m_core.DeviceDisconnect(0); }
void KyCoreWebController::Connect() { m_core.Connect(); }

// The flags are read one after another by separate calls, so together they are no snapshot of a
// single moment.
WebController::ConnectionState KyCoreWebController::GetConnectionState() {
  ConnectionState state;
  state.loggedIn = m_core.IsLoggedIn();
  state.firstConnectPending = m_core.IsFirstConnectPending();
  state.connected = m_core.IsConnected();
  state.serverClosed = m_core.IsServerClosed();
  state.authFailed = m_core.IsAuthFailed();
  state.kicked = m_core.IsKicked();
  state.directPortOpen = m_core.IsDirectPortOpen();
  return state;
}

std::string KyCoreWebController::GetWaitingUpdate() { return m_core.WaitingUpdateVersion(); }

// The order is fixed: places 0 and 1 belong to the ToMe database, 2 and 3 to the FromMe one. If
// either pair is unavailable the whole list is empty, so a caller finds four trackers or none.
std::vector<std::shared_ptr<ProgressTracker>> KyCoreWebController::GetStatusTrackers() {
  std::vector<std::shared_ptr<ProgressTracker>> trackers(4);
  if (!m_core.GetToMeDbState(trackers[0], trackers[1]) || !m_core.GetFromMeDbState(trackers[2], trackers[3])) return {};
  return trackers;
}

std::string KyCoreWebController::GetProgramDir() { return m_core.GetProgramDir(); }
// No value means that no user's database is open, which the page can tell from a member page that
// came back empty.
std::optional<std::string> KyCoreWebController::MemberInfoPage(const std::string& nickname) {
  if (!ContactList(m_core)) return std::nullopt;
  return m_core.MemberInfoPage(nickname);
}
bool KyCoreWebController::IsLoggedIn() { return m_core.IsLoggedIn(); }
bool KyCoreWebController::IsFirstConnectPending() { return m_core.IsFirstConnectPending(); }
void KyCoreWebController::RequestClose() { m_core.RequestClose(); }

// Fetches the waiting messages (false, where the history passes true) and then has KyCore refresh
// its new-message state. With no rows, or no database, the page gets the stub element and the
// refresh is skipped.
std::string KyCoreWebController::GetPendingImXml(const std::string& userId) {
  KyContactList* contacts = ContactList(m_core);
  std::vector<MessageRecord> rows;
  if (contacts) contacts->GetMessages(rows, userId, false);
  if (rows.empty()) return "<stub />";
  std::string xml = "<response>\n";
  for (const MessageRecord& row : rows) {
    // Only the two notices carry a type here; an ordinary message has no type attribute at all.
    const char* type = row.type == MessageRecord::kOfflineNotice      ? "type=\"error1\" "
                       : row.type == MessageRecord::kNotInListNotice ? "type=\"error2\" "
                                                                     : "";
    xml += ImLine(row, type);
  }
  xml += "</response>";
  // This has to follow GetMessages(), so that the state is worked out after the messages were
  // handed over.
  m_core.RefreshNewMessageState();
  return xml;
}

// Unlike the pending list, an empty history is still a response element, just without lines.
std::string KyCoreWebController::GetImHistoryXml(const std::string& userId) {
  std::vector<MessageRecord> rows;
  if (KyContactList* contacts = ContactList(m_core)) contacts->GetMessages(rows, userId, true);
  std::string xml = "<response>\n";
  for (const MessageRecord& row : rows) {
    // Read and unread both count as received. Any type other than these two and kSent is shown as
    // not_sent.
    const char* type = row.type == MessageRecord::kRead || row.type == MessageRecord::kUnread ? "received"
                       : row.type == MessageRecord::kSent                                    ? "sent"
                                                                                             : "not_sent";
    xml += ImLine(row, std::string("type=\"") + type + "\" ");
  }
  return xml + "</response>";
}

std::string KyCoreWebController::GetLanguage() {
  SettingsStore* settings = UserSettings(m_core);
  return settings ? settings->GetLanguage() : std::string("en");
}

// A missing database and a failed write end in the same log line, and the caller learns of
// neither.
void KyCoreWebController::SetLanguage(const std::string& language) {
  SettingsStore* settings = UserSettings(m_core);
  if (!settings || !settings->SetLanguage(language)) Log("PREFERENCES: the language could not be stored");
}

// Each half is filled only if its source exists; the other fields keep the defaults of
// Preferences.
WebController::Preferences KyCoreWebController::GetPreferences() {
  Preferences preferences;
  if (SettingsStore* settings = UserSettings(m_core)) {
    preferences.downSpeed = settings->GetDownSpeed();
    preferences.upSpeed = settings->GetUpSpeed();
    preferences.addAuth = settings->GetAddAuth();
    preferences.sound = settings->GetSound();
    preferences.overwrite = settings->GetOverwrite();
    preferences.receiveShare = settings->GetReceiveShare();
    preferences.showHidden = settings->GetShowHidden();
    // The page gets one entry for each known notification type, so it need not know the list
    // itself.
    for (const char* type : kNotificationTypes) preferences.popups[type] = settings->GetPopupEnabled(type);
  }
  if (AppSettings* app = m_core.GetAppSettings()) {
    preferences.directPort = app->GetDirectPort();
    preferences.httpPort = app->GetHttpPort();
    preferences.upnp = app->GetUpnp();
    // The value is what ApplyAutostart() returns, so reading the preferences also makes that call.
    preferences.startOnBoot = app->ApplyAutostart();
  }
  return preferences;
}

// Writes the user's half to the database and the ports to the settings file. showHidden, upnp and
// startOnBoot are not stored here, as each has its own setter below.
void KyCoreWebController::StorePreferences(const Preferences& preferences) {
  if (SettingsStore* settings = UserSettings(m_core)) {
    bool stored = settings->SetAddAuth(preferences.addAuth) && settings->SetDownSpeed(preferences.downSpeed) &&
                  settings->SetUpSpeed(preferences.upSpeed) && settings->SetSound(preferences.sound) &&
                  settings->SetOverwrite(preferences.overwrite) && settings->SetReceiveShare(preferences.receiveShare);
    // The setter stands before "&& stored" on purpose: every popup switch is written even after an
    // earlier failure, which the flag still remembers.
    for (const auto& [type, on] : preferences.popups) stored = settings->SetPopupEnabled(type, on) && stored;
    if (!stored) Log("PREFERENCES: some of the user's settings could not be stored");
    // Running transfers take the new limits with their next rate window.
    m_core.Xfers().TransferBandwidth().SetLimitsFromKilobytes(settings->GetUpSpeed(), settings->GetDownSpeed());
  } else {
    Log("PREFERENCES: no user's database is open; the user's settings are not stored");
  }
  if (AppSettings* app = m_core.GetAppSettings()) {
    app->SetDirectPort(preferences.directPort);
    app->SetHttpPort(preferences.httpPort);
    if (!app->Save()) Log("PREFERENCES: the settings file could not be written");
  }
}

void KyCoreWebController::SetAutostart(bool startOnBoot) {
  if (AppSettings* app = m_core.GetAppSettings()) app->SetAutostart(startOnBoot);
}

void KyCoreWebController::SetUpnpEnabled(bool on) { m_core.SetUpnpEnabled(on); }

void KyCoreWebController::SetShowHidden(bool on) { m_core.SetShowHidden(on ? 1 : 0); }

void KyCoreWebController::SendRequest2SeeIdProperty(bool on) { SendPropertySetInt(&m_core, "request2seeid", on); }

void KyCoreWebController::SendAllow2SeeIdProperty(bool on) { SendPropertySetInt(&m_core, "allow2seeid", on); }

// Sends the stored value, so a changed setting has to go through StorePreferences() first. Without
// an open database it sends 0.
void KyCoreWebController::SendRequireAuthProperty() {
  SettingsStore* settings = UserSettings(m_core);
  SendPropertySetInt(&m_core, "require_auth", settings && settings->GetAddAuth() != 0);
}



// Returns the address, or else the reason why none came. The reasons are tested from the client
// outwards: no connection of its own, then a friend known to be offline, then simply no answer.
WebController::PeerHttpAddress KyCoreWebController::WaitForPeerHttpAddress(const std::string& userId,
                                                                           const std::string& query) {
  using Failure = PeerHttpAddress::Failure;
  std::string address = m_core.Xfers().HTTPTransferResponseWait(userId, query);
  if (!address.empty()) return {std::move(address), Failure::kNone};
  // What the client knows as the wait ends: the page tells the user which.
  if (!m_core.IsConnected()) return {"", Failure::kNotConnected};
  // Only userid is set, as the key for GetUserInfo(). A friend who is not in the list is not
  // called offline but falls under kNoAnswer.
  ContactInfo contact;
  contact.userid = userId;
  KyContactList* contacts = m_core.GetContactList();
  const bool offline = contacts && contacts->GetUserInfo(contact) && contact.status == KyContactList::kOffline;
  return {"", offline ? Failure::kFriendOffline : Failure::kNoAnswer};
}
