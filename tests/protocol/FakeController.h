/*
 * Stands in for the controller when a real connection runs in a test. Hooks called from the
 * connection's threads append a text to one shared list under a mutex and wake the waiting test,
 * which looks for that text or for the end of the run. Attach has to come before anything is sent,
 * since the controller sends and closes through the attached connection. The handler class at the
 * end feeds incoming messages into the same record, so tests can wait for messages and hooks
 * alike.
 */
#pragma once
// A stand-in for the client controller: records every call it gets, signs
// in when the connection comes up, and lets tests wait for what happened.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/BlockProtocol.h"
#include "protocol/ClientController.h"
#include "protocol/Message.h"
#include "protocol/WireMap.h"
#include "tests/support/WaitUntil.h"

// How long a test waits for what it expects before it fails: only a bound
// that turns a hang into a failure, never a timing check, so it is far above
// what a slow machine under sanitizers needs.

class FakeController : public ClientController {
 public:
  // These settings are plain members outside the mutex. Set them before the connection starts to
  // use the controller from another thread.
  std::string programDir;
  std::string userId = "alice";
  std::string passwordHash = "hash-a";
  std::string sessionId;  // non-empty: "c_login" with it as token
  std::int32_t directPort = 4001;
  std::int32_t httpPort = 4002;
  // Closes the connection once the server accepted the login.
  bool closeAfterSignIn = false;

  void Attach(std::shared_ptr<Halcor::BlockProtocol> connection) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connection = std::move(connection);
  }
  // Returns a copy of the pointer, so the connection stays alive for the caller even if another
  // one is attached meanwhile. Callers use it after the lock is released.
  std::shared_ptr<Halcor::BlockProtocol> Connection() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connection;
  }

  // Every call as "Name" or "Name:argument".
  std::vector<std::string> Calls() {
    // A snapshot: calls recorded later do not appear in it, and the caller can walk through it
    // without the lock.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  std::vector<std::shared_ptr<Message>> Received() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
  }
  // Forgets the calls and messages so far, for the next connection attempt.
  void ClearCalls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // This also removes a recorded OnConnectFail or OnConnectionClosed. Otherwise the waits for
    // the next attempt would see the old run's end and return at once.
    m_calls.clear();
    m_received.clear();
  }
  bool HasCall(const std::string& call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return HasCallLocked(call);
  }
  // Waits until the call was recorded, or the connection's run has ended
  // without it.
  bool WaitForCall(const std::string& call) { return WaitForFirst({call}) == call; }
  // The first of the calls to be recorded, or, when the run ends without
  // any of them (or the fail-safe time passes), "".
  std::string WaitForFirst(const std::vector<std::string>& calls) {
    std::unique_lock<std::mutex> lock(m_mutex);
    std::string first;
    // Goes through the record in order of time, not through the wanted calls. With "B" recorded
    // before "A", waiting for {"A", "B"} gives "B".
    auto found = [&] {
      for (const auto& c : m_calls) {
        if (std::find(calls.begin(), calls.end(), c) != calls.end()) {
          first = c;
          return true;
        }
      }
      return false;
    };
    // The wanted calls are looked for before the end of the run, so a call recorded just ahead of
    // the end is still found. It also allows a wait for OnConnectionClosed itself.
    m_changed.wait_for(lock, kFailSafe, [&] { return found() || RunEndedLocked(); });
    return first;
  }
  // Waits until the call was recorded count times (or the run has ended).
  std::size_t WaitForCount(const std::string& call, std::size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto counted = [&] { return static_cast<std::size_t>(std::count(m_calls.begin(), m_calls.end(), call)); };
    // The wait may end early or late, so the real number is returned: fewer than count if the run
    // ended or time ran out, more if further calls had arrived.
    m_changed.wait_for(lock, kFailSafe, [&] { return counted() >= count || RunEndedLocked(); });
    return counted();
  }
  std::shared_ptr<Message> WaitForMessage(const std::string& name) {
    std::unique_lock<std::mutex> lock(m_mutex);
    std::shared_ptr<Message> found;
    // Unlike the waits above, this one does not stop when the run ends: if the message never
    // arrives, it lasts the full fail-safe time and gives a null pointer. Of several messages with
    // the same name, the oldest is returned.
    m_changed.wait_for(lock, kFailSafe, [&] {
      for (const auto& message : m_received) {
        if (message->GetName() == name) {
          found = message;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // Takes the mutex itself, and the mutex is not recursive, so it must not be called with the lock
  // held.
  void Record(const std::string& call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(call);
    m_changed.notify_all();
  }
  // The message and its "Received:" entry are added under one lock, so a test that sees the entry
  // also finds the message in Received().
  void RecordMessage(const std::shared_ptr<Message>& message) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.push_back(message);
    m_calls.push_back("Received:" + message->GetName());
    m_changed.notify_all();
  }

  // --- ClientController
  std::string GetProgramDir() override { return programDir; }
  std::string GetUserId() override { return userId; }
  std::string GetSessionId() override { return sessionId; }
  std::string GetPasswordHash() override { return passwordHash; }
  std::string GetLocalUuid() override { return "uuid-" + userId; }
  std::string GetVersionText() override { return "0.87"; }
  std::string GetBuildText() override { return "5016"; }
  std::int32_t GetDirectPort() override { return directPort; }
  std::int32_t GetHttpPort() override { return httpPort; }
  int GetPresenceState() override { return m_presence; }
  void SetPresenceState(int state) override { m_presence = state; }

  void SendMessageToServer(const Message& message) override {
    // The lock is released again before Send runs, as Record below needs it. Without a connection
    // nothing is sent and nothing is recorded.
    auto connection = Connection();
    if (!connection) return;
    bool queued = connection->Send(std::make_shared<WireMap>(message));
    // Recorded once Send has returned. An answer handled on another thread can therefore appear in
    // the record before the "Sent:" entry.
    Record(std::string(queued ? "Sent:" : "NotSent:") + message.GetName());
  }

  void OnConnected() override {
    Record("OnConnected");
    // An empty sessionId signs in with the user's password hash, any other value resumes with that
    // session as token. The fields after the branch are the same for both.
    Message login(sessionId.empty() ? "signon" : "c_login");
    login.SetString("username", userId);
    if (sessionId.empty()) {
      login.SetString("password", passwordHash);
    } else {
      login.SetString("token", sessionId);
    }
    login.SetLong("direct_port", directPort);
    login.SetLong("http_port", httpPort);
    login.SetString("version", "0.87");
    login.SetString("full_version", "0.87.5016");
    SendMessageToServer(login);
  }
  void OnConnectFail() override { Record("OnConnectFail"); }
  void OnConnectionClosed() override { Record("OnConnectionClosed"); }

  // Only the call is recorded. The passwordHash member stays as the test set it, and the next
  // sign-in uses that value.
  void SetPasswordHash(const std::string& hash) override { Record("SetPasswordHash"); }
  void SetPingInterval(int seconds) override { m_pingInterval = seconds; }
  int GetPingInterval() override { return m_pingInterval; }
  bool DeviceConnect(const std::string& session) override {
    // The server has answered, so the connection's timer is stopped before anything else happens.
    if (auto connection = Connection()) connection->CancelTimer();
    {
      // The session is stored before the call is recorded, so a test that waited for
      // "DeviceConnect" can read GrantedSession() at once. The inner block gives up the lock,
      // which Record takes again.
      std::lock_guard<std::mutex> lock(m_mutex);
      m_grantedSession = session;
    }
    Record("DeviceConnect");
    if (closeAfterSignIn) {
      // Closing comes after the recording: otherwise the end of the run could be recorded first,
      // and a wait for "DeviceConnect" would give up.
      if (auto connection = Connection()) connection->Close();
    }
    return true;
  }
  std::string GrantedSession() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_grantedSession;
  }
  bool OnAuthFailed() override {
    // A refusal is an answer as well, so the timer is stopped here just as after a successful
    // sign-in.
    if (auto connection = Connection()) connection->CancelTimer();
    Record("OnAuthFailed");
    return true;
  }
  void OnTerminate() override { Record("OnTerminate"); }
  bool OnConnectivityTestAnswered() override {
    Record("OnConnectivityTestAnswered");
    return true;
  }
  bool SendResultChunk(const std::string& user, const std::string& kind, std::int32_t, const std::string&) override {
    // Records the kind of result and not the user, unlike most hooks below.
    Record("SendResultChunk:" + kind);
    return true;
  }
  bool OnBrowseRequest(const std::string& user, std::int64_t, const std::string&) override {
    Record("OnBrowseRequest:" + user);
    return true;
  }
  bool ProcessBrowseResult(const std::string& user, const std::string&, std::int32_t) override {
    Record("ProcessBrowseResult:" + user);
    return true;
  }
  void OnSearchRequest(const std::string& user, const std::string&) override { Record("OnSearchRequest:" + user); }
  void ProcessSearchResult(const std::string& user, std::int32_t, const std::string&) override {
    Record("ProcessSearchResult:" + user);
  }
  void OnAlbumContentsRequest(const std::string& user, const std::string&) override {
    Record("OnAlbumContentsRequest:" + user);
  }
  void OnAlbumContents(const std::string& user, const std::string&, std::int32_t, const std::string&) override {
    Record("OnAlbumContents:" + user);
  }
  bool OnAlbumsList(const std::string& user, const std::string&) override {
    Record("OnAlbumsList:" + user);
    return true;
  }
  bool OnInstantMessage(const std::string& user, const std::string& text) override {
    // The one hook that records two arguments: "hi" from bob becomes "OnInstantMessage:bob:hi".
    Record("OnInstantMessage:" + user + ":" + text);
    return true;
  }
  void OnInvite(const std::string& user) override { Record("OnInvite:" + user); }
  void OnContactAuthResponse(const std::string& user, std::int32_t) override {
    Record("OnContactAuthResponse:" + user);
  }
  void OnContactAddResponse(const std::string& user, std::int32_t) override { Record("OnContactAddResponse:" + user); }
  void OnContactRenameResponse(const std::string& user, const std::string&) override {
    Record("OnContactRenameResponse:" + user);
  }
  void BeginContactListReload() override { Record("BeginContactListReload"); }
  void OnContactListReceived() override { Record("OnContactListReceived"); }
  // The hooks that take a contact record leave out whose it is, so tests can count these calls but
  // not tell the contacts apart.
  void OnContactUpdate(const ContactInfo&) override { Record("OnContactUpdate"); }
  void CheckNickname(const ContactInfo&) override { Record("CheckNickname"); }
  void OnContactDeleted(const std::string& user) override { Record("OnContactDeleted:" + user); }
  void OnPasswordChanged() override { Record("OnPasswordChanged"); }
  bool OnShareNotification(const std::string& user) override {
    Record("OnShareNotification:" + user);
    return true;
  }
  void OnShareResponse(const std::string& user, bool) override { Record("OnShareResponse:" + user); }
  void OnHttpProxyTransferRequest(const std::string& user, const std::string&, std::int32_t,
                                  const std::string&) override {
    Record("OnHttpProxyTransferRequest:" + user);
  }
  void OnHttpQueryResult(const std::string& origTo, const std::string&, const std::string&) override {
    Record("OnHttpQueryResult:" + origTo);
  }
  void DecodeRelayQuery(const std::string& user, const std::string&) override { Record("DecodeRelayQuery:" + user); }
  void OnPassiveTransfer(const std::string& user) override { Record("OnPassiveTransfer:" + user); }
  void OnProxyTransferRequest(const std::string& user, std::int32_t, const std::string&, std::int32_t) override {
    Record("OnProxyTransferRequest:" + user);
  }
  void WakeXfers(const std::string& user) override { Record("WakeXfers:" + user); }

 private:
  // The caller must hold m_mutex. HasCall is the variant that takes the lock itself.
  bool HasCallLocked(const std::string& call) const {
    return std::find(m_calls.begin(), m_calls.end(), call) != m_calls.end();
  }
  // A run ends in one of two ways, a failed connection attempt or a closed connection, and both
  // have to release the waiting test.
  bool RunEndedLocked() const { return HasCallLocked("OnConnectFail") || HasCallLocked("OnConnectionClosed"); }

  // Guards the connection pointer, the two records and the granted session. It is never held while
  // a method of the connection is called.
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::shared_ptr<Halcor::BlockProtocol> m_connection;
  std::vector<std::string> m_calls;
  std::vector<std::shared_ptr<Message>> m_received;
  std::string m_grantedSession;
  // Atomic, as the presence and the ping interval are read and written without the mutex.
  std::atomic<int> m_presence{1};
  std::atomic<int> m_pingInterval{90};
};

// A handler for tests: records the message and runs an optional action.
class RecordingHandler : public MessageHandler {
 public:
  using Action = std::function<bool(FakeController&, const Message&)>;

  // Without an action the handler just records the message and reports success.
  RecordingHandler(std::string name, Action action = {}, bool ownThread = false)
      : m_name(std::move(name)), m_action(std::move(action)), m_bOwnThread(ownThread) {}

  bool Handle(ClientController* owner, const std::shared_ptr<Message>& message) override {
    // The cast is not checked at run time, so this handler may only be used with a FakeController
    // as owner.
    auto* fake = static_cast<FakeController*>(owner);
    // Recorded before the action runs: a test woken by the message cannot assume that the action
    // has finished.
    fake->RecordMessage(message);
    return m_action ? m_action(*fake, *message) : true;
  }
  bool RunsInOwnThread() const override { return m_bOwnThread; }
  // Points into m_name, so it is valid only while the handler exists.
  const char* MessageName() const override { return m_name.c_str(); }

 private:
  std::string m_name;
  Action m_action;
  bool m_bOwnThread;
};
