/*
 * Ties the other fakes together behind one WebController and adds the account state, preferences
 * and peer addresses that handlers read and change. Flags and counters are public atomics that
 * tests read or set directly; text, preferences and records sit behind a private mutex. Page
 * sessions come from a PageSessions store, so a request needs a token that the store has opened.
 * Preference and language changes are written to a list that TakeCalls empties, while connects,
 * disconnects and close requests are counted.
 */
#pragma once
// The controller behind the web interface in its tests: it keeps what the
// handlers set and counts what they ask for.
#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/Mutex.h"
#include "tests/support/HttpTestClient.h"
#include "tests/webui/FakeContactsView.h"
#include "tests/webui/FakeSharingView.h"
#include "tests/webui/FakeStatusView.h"
#include "webui/PageSessions.h"
#include "webui/WebController.h"

class FakeWebController : public WebController {
 public:
  explicit FakeWebController(std::string programDir) : m_programDir(std::move(programDir)) {}

  PageSessions& PageSessionStore() override { return m_pageSessions; }
  // A page token as the launch page hands one out; the one way tests get a session.
  std::string OpenPageSession() { return m_pageSessions.Open(); }
  // The Host and cookie lines of a fresh page session on the page host (PageSessionHeader).
  std::string SessionCookie() { return PageSessionHeader(m_pageSessions.PageHost(), OpenPageSession()); }
  // "Host: " and the page host with the port placeholder, for a request without a session.
  std::string PageHostLine() { return "Host: " + m_pageSessions.PageHost() + ":" + kPortPlaceholder; }
  std::string GetSessionId() override {
    MutexLock lock(m_mutex);
    return m_sessionId;
  }
  void SetSessionId(const std::string& id) override {
    MutexLock lock(m_mutex);
    m_sessionId = id;
  }
  std::string GetUserId() override {
    MutexLock lock(m_mutex);
    return m_userId;
  }
  void SetUserId(const std::string& id) override {
    MutexLock lock(m_mutex);
    // A new user id drops the password hash and session id of the former one, and the same id
    // again keeps them. Set the id first: a hash stored before a change of user is lost.
    if (id != m_userId) {
      m_passwordHash.clear();
      m_sessionId.clear();
    }
    m_userId = id;
  }
  std::string GetPasswordHash() override {
    MutexLock lock(m_mutex);
    return m_passwordHash;
  }
  void SetPasswordHash(const std::string& hash) override {
    MutexLock lock(m_mutex);
    m_passwordHash = hash;
  }
  int GetLoginMode() override { return m_loginMode.load(); }
  void SetLoginMode(int mode) override { m_loginMode = mode; }
  void SetAuthFailed(bool failed) override { m_authFailed = failed; }
  // Also ends the page sessions, so a cookie made earlier by SessionCookie stops being admitted.
  // The user id and password hash stay.
  void DeviceDisconnect() override {
    ++m_disconnects;
    m_pageSessions.EndAll();
    m_loggedIn = false;
    m_loginMode = 3;
    // Locks the mutex itself, which is why this method holds no lock of its own.
    SetSessionId("");
  }
  // Logs in at once, without a wait or a check of the password; login mode and session id are left
  // alone.
  void Connect() override {
    ++m_connects;
    m_loggedIn = true;
  }
  void SetFlags(const ConnectionState& flags) {
    MutexLock lock(m_mutex);
    m_flags = flags;
  }
  ConnectionState GetConnectionState() override {
    ConnectionState state;
    {
      // The block frees the mutex once the flags are copied, as the atomics below need no lock.
      MutexLock lock(m_mutex);
      state = m_flags;
    }
    // These three fields are overwritten from the atomics, so values given for them to SetFlags
    // have no effect. With loggedIn false in the flags and m_loggedIn true, the answer is true.
    state.loggedIn = m_loggedIn.load();
    state.firstConnectPending = m_firstConnectPending.load();
    state.authFailed = m_authFailed.load();
    return state;
  }
  std::vector<std::shared_ptr<ProgressTracker>> GetStatusTrackers() override { return m_trackers; }
  std::string GetProgramDir() override { return m_programDir; }
  bool IsLoggedIn() override { return m_loggedIn.load(); }
  bool IsFirstConnectPending() override { return m_firstConnectPending.load(); }
  void RequestClose() override { ++m_closeRequests; }
  std::string GetPendingImXml(const std::string& userId) override { return "<pending user=\"" + userId + "\"/>"; }
  std::string GetImHistoryXml(const std::string& userId) override {
    // This one user id makes the call throw, so a test can see how a handler copes with an
    // exception.
    if (userId == "throws") throw std::runtime_error("history unavailable");
    return "<history user=\"" + userId + "\"/>";
  }
  ContactsView* Contacts() override { return &m_contacts; }
  // The profile page of every nickname but "nobody".
  std::optional<std::string> MemberInfoPage(const std::string& nickname) override {
    if (nickname == "nobody") return std::nullopt;
    return "<html>" + nickname + "</html>";
  }
  std::string GetLanguage() override {
    MutexLock lock(m_mutex);
    return m_language;
  }
  void SetLanguage(const std::string& language) override {
    MutexLock lock(m_mutex);
    m_language = language;
    m_calls.push_back("language " + language);
  }
  Preferences GetPreferences() override {
    MutexLock lock(m_mutex);
    return m_preferences;
  }
  void StorePreferences(const Preferences& preferences) override {
    MutexLock lock(m_mutex);
    // The three shown-only values keep what their own calls set.
    const Preferences before = m_preferences;
    m_preferences = preferences;
    // With upnp stored as true, preferences that carry false leave it true until
    // SetUpnpEnabled(false) is called.
    m_preferences.startOnBoot = before.startOnBoot;
    m_preferences.upnp = before.upnp;
    m_preferences.showHidden = before.showHidden;
    m_calls.push_back("store");
  }
  void SetAutostart(bool on) override {
    MutexLock lock(m_mutex);
    m_preferences.startOnBoot = on;
    m_calls.push_back(on ? "autostart on" : "autostart off");
  }
  void SetUpnpEnabled(bool on) override {
    MutexLock lock(m_mutex);
    m_preferences.upnp = on;
    m_calls.push_back(on ? "upnp on" : "upnp off");
  }
  void SetShowHidden(bool on) override {
    MutexLock lock(m_mutex);
    m_preferences.showHidden = on;
    m_calls.push_back(on ? "hidden on" : "hidden off");
  }
  void SendRequest2SeeIdProperty(bool on) override {
    MutexLock lock(m_mutex);
    // Leaves a line but changes no stored preference; the same goes for the next method.
    m_calls.push_back(on ? "request2seeid 1" : "request2seeid 0");
  }
  void SendAllow2SeeIdProperty(bool on) override {
    MutexLock lock(m_mutex);
    m_calls.push_back(on ? "allow2seeid 1" : "allow2seeid 0");
  }
  void SendRequireAuthProperty() override {
    MutexLock lock(m_mutex);
    // Writes the stored value at this moment, so a handler that sends before it stores leaves the
    // old number in the record.
    m_calls.push_back("require_auth " + std::to_string(m_preferences.addAuth));
  }
  // Unlike StorePreferences, replaces all values, the three shown-only ones included, and adds no
  // line to the record, which suits a test's starting state.
  void SetPreferences(const Preferences& preferences) {
    MutexLock lock(m_mutex);
    m_preferences = preferences;
  }
  // What the handlers asked for, in order.
  std::vector<std::string> TakeCalls() {
    MutexLock lock(m_mutex);
    return std::exchange(m_calls, {});
  }
  // Answers at once instead of waiting, and notes the user and query first, so failed asks are
  // listed too.
  PeerHttpAddress WaitForPeerHttpAddress(const std::string& userId, const std::string& query) override {
    MutexLock lock(m_mutex);
    m_peerAsks.push_back(userId + " " + query);
    // An address goes with kNone; without one, the failure set by the test is given. A failure set
    // while an address is present therefore does not show.
    return {m_peerAddress, m_peerAddress.empty() ? m_peerFailure : PeerHttpAddress::Failure::kNone};
  }
  // Why no address comes while SetPeerAddress gave none.
  void SetPeerFailure(PeerHttpAddress::Failure failure) {
    MutexLock lock(m_mutex);
    m_peerFailure = failure;
  }
  void SetPeerAddress(const std::string& address) {
    MutexLock lock(m_mutex);
    m_peerAddress = address;
  }
  std::vector<std::string> PeerAsks() {
    MutexLock lock(m_mutex);
    // Returns a copy and keeps the list, so asks add up over the life of the object, unlike
    // TakeCalls.
    return m_peerAsks;
  }
  SharingView& Sharing() override { return m_sharing; }
  StatusView* Status() override { return &m_status; }

  const std::string m_programDir;
  // Starts logged in; a test of the logged-out pages has to clear this itself.
  std::atomic<bool> m_loggedIn{true};
  std::atomic<bool> m_firstConnectPending{false};
  std::atomic<int> m_closeRequests{0};
  std::atomic<int> m_disconnects{0};
  std::atomic<int> m_connects{0};
  // DeviceDisconnect sets the same value again.
  std::atomic<int> m_loginMode{3};
  std::atomic<bool> m_authFailed{false};
  // Read without the mutex, so a test has to fill it before another thread can ask for the
  // trackers.
  std::vector<std::shared_ptr<ProgressTracker>> m_trackers;
  FakeSharingView m_sharing;
  FakeContactsView m_contacts;
  FakeStatusView m_status;
  PageSessions m_pageSessions;

 private:
  // Guards the private members below; the sharing and status fakes have mutexes of their own.
  Mutex m_mutex;
  std::string m_sessionId GUARDED_BY(m_mutex);
  std::string m_userId GUARDED_BY(m_mutex);
  std::string m_passwordHash GUARDED_BY(m_mutex);
  // connected, serverClosed, kicked and directPortOpen; the others are the atomics above.
  ConnectionState m_flags GUARDED_BY(m_mutex);
  std::string m_language GUARDED_BY(m_mutex) = "en";
  Preferences m_preferences GUARDED_BY(m_mutex);
  // Separate from the lists in m_sharing and m_status, so the order of calls between those views
  // cannot be read from it.
  std::vector<std::string> m_calls GUARDED_BY(m_mutex);
  std::string m_peerAddress GUARDED_BY(m_mutex);
  PeerHttpAddress::Failure m_peerFailure GUARDED_BY(m_mutex) = PeerHttpAddress::Failure::kNoAnswer;
  std::vector<std::string> m_peerAsks GUARDED_BY(m_mutex);
};

