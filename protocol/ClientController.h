#pragma once
// What the service connection, the message builders and the message handlers
// call on the client controller. KyCore implements it; tests use a fake.
// Everything here may be called from the "protocol" thread, from handler
// threads and (the getters and SendMessageToServer) from any other thread,
// so implementations guard their own state.
#include <cstdint>
#include <string>

#include "base/Compression.h"

class Message;
struct ContactInfo;

class ClientController {
 public:
  virtual ~ClientController() = default;

  // --- Read by the connection and the builders.
  // Folder of the running program; the connection loads "ca-cert.pem" from it.
  virtual std::string GetProgramDir() = 0;
  virtual std::string GetUserId() = 0;
  virtual std::string GetSessionId() = 0;
  virtual std::string GetPasswordHash() = 0;
  virtual std::string GetLocalUuid() = 0;
  // kClientVersion and kBuildNumber (base/Version.h).
  virtual std::string GetVersionText() = 0;
  virtual std::string GetBuildText() = 0;
  // The direct (peer) and HTTP transfer listening ports of the settings.
  virtual std::int32_t GetDirectPort() = 0;
  virtual std::int32_t GetHttpPort() = 0;
  // 1 offline, 2 online, other values the other tray states.
  virtual int GetPresenceState() = 0;
  virtual void SetPresenceState(int state) = 0;

  // Queues a copy of the message on the connection; nothing without one.
  virtual void SendMessageToServer(const Message& message) = 0;

  // --- Connection callbacks, on the "protocol" thread.
  // Right after the TLS handshake; sends the login.
  virtual void OnConnected() = 0;
  // Last act of a run that ended as a connection failure (refused, handshake
  // failed, no login answer in time): the controller moves to the next port.
  virtual void OnConnectFail() = 0;
  // Last act of a run that ended any other way.
  virtual void OnConnectionClosed() = 0;

  // --- Operations of the server message handlers.
  // Stores the password hash that "auth_ok" brings, at once.
  virtual void SetPasswordHash(const std::string& passwordHash) = 0;
  virtual void SetPingInterval(int seconds) = 0;
  virtual int GetPingInterval() = 0;
  // Completes the sign-in after "auth_ok"; cancels the connection's login timer.
  virtual bool DeviceConnect(const std::string& sessionId) = 0;
  virtual bool OnAuthFailed() = 0;
  virtual void OnTerminate() = 0;
  virtual bool OnConnectivityTestAnswered() = 0;
  // kind is "browse", "search" or "album"; album is empty except for "album".
  virtual bool SendResultChunk(const std::string& userId, const std::string& kind, std::int32_t chunkNo,
                               const std::string& album) = 0;
  // lastBrowseTime is -1 for none.
  virtual bool OnBrowseRequest(const std::string& userId, std::int64_t lastBrowseTime,
                               const std::string& localUuid) = 0;
  virtual bool ProcessBrowseResult(const std::string& userId, const std::string& compressed,
                                   std::int32_t chunkNo) = 0;
  virtual void OnSearchRequest(const std::string& userId, const std::string& query) = 0;
  virtual void ProcessSearchResult(const std::string& userId, std::int32_t chunkNo,
                                   const std::string& compressed) = 0;
  virtual void OnAlbumContentsRequest(const std::string& userId, const std::string& album) = 0;
  virtual void OnAlbumContents(const std::string& userId, const std::string& album, std::int32_t chunkNo,
                               const std::string& compressed) = 0;
  virtual bool OnAlbumsList(const std::string& userId, const std::string& compressed) = 0;
  // The text of a compressed chunk, "" when it cannot be uncompressed; capped.
  virtual std::string DecompressChunk(const std::string& compressed) { return ::DecompressChunk(compressed); }
  // Stores the incoming message (or the report of one that was not
  // delivered); false when it could not be stored.
  virtual bool OnInstantMessage(const std::string& userId, const std::string& text) = 0;
  virtual void OnInvite(const std::string& userId) = 0;
  virtual void OnContactAuthResponse(const std::string& userId, std::int32_t accept) = 0;
  virtual void OnContactAddResponse(const std::string& userId, std::int32_t valid) = 0;
  virtual void OnContactRenameResponse(const std::string& userId, const std::string& nickname) = 0;
  virtual void BeginContactListReload() = 0;
  virtual void OnContactListReceived() = 0;
  virtual void OnContactUpdate(const ContactInfo& contact) = 0;
  virtual void CheckNickname(const ContactInfo& contact) = 0;
  // The service holds the contact as deleted: the friendship, or its
  // invitation, ended on the other side.
  virtual void OnContactDeleted(const std::string& userId) = 0;
  virtual void OnPasswordChanged() = 0;
  // Stores the notification; false when it could not be stored.
  virtual bool OnShareNotification(const std::string& userId) = 0;
  virtual void OnShareResponse(const std::string& userId, bool rejected) = 0;
  // Runs on the handler's own thread.
  virtual void OnHttpProxyTransferRequest(const std::string& userId, const std::string& proxyHost,
                                          std::int32_t proxyPort, const std::string& query) = 0;
  virtual void OnHttpQueryResult(const std::string& origTo, const std::string& origQuery,
                                 const std::string& address) = 0;
  virtual void DecodeRelayQuery(const std::string& forUser, const std::string& query) = 0;
  virtual void OnPassiveTransfer(const std::string& userId) = 0;
  // role 0: userId downloads from this client through the relay; else this client downloads from userId.
  virtual void OnProxyTransferRequest(const std::string& userId, std::int32_t role,
                                      const std::string& proxyHost, std::int32_t proxyPort) = 0;
  virtual void WakeXfers(const std::string& userId) = 0;
};
