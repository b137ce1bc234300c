#pragma once
// Builders of every message the client sends to the service's server. Each
// builds a fresh message and hands it to the controller, which queues it on
// the connection or drops it while there is none; builders learn nothing of
// the outcome. Texts are sent up to their first zero byte; flags as 1 or 0.
#include <cstdint>
#include <string>
#include <vector>

class ClientController;
class Message;

// The automatic answer to a message from someone who is not (yet) an accepted
// contact. It must never be answered in turn, or two clients that do not
// know each other would reply to each other for ever.
inline constexpr const char* kNotInContactListReply =
    "You are not in user's contact list - your message could not be delivered.";
bool IsAutomaticReply(const std::string& text);

// Stores direct_port, http_port, version and full_version ("<version>.<build>").
void AddClientFields(ClientController* owner, Message& message);

// Session and settings.
void SendCLogin(ClientController* owner);
void SendSignon(ClientController* owner);
void SendSignoff(ClientController* owner);
void SendPing(ClientController* owner);
void SendPresenceUpdate(ClientController* owner);
void SendStats(ClientController* owner, const std::string& stats);
void SendConnectivityTest(ClientController* owner, std::int32_t directPort, std::int32_t httpPort);
void SendPropertySetInt(ClientController* owner, const std::string& key, bool value);
void SendPropertySetString(ClientController* owner, const std::string& key, const std::string& value);

// Contacts and notifications.
void SendContactListRequest(ClientController* owner, bool reload);
void SendContactAdd(ClientController* owner, const std::string& userId, const std::string& nickname);
void SendContactRemove(ClientController* owner, const std::string& userId);
void SendContactRename(ClientController* owner, const std::string& userId, const std::string& nickname);
void SendGroupAddContact(ClientController* owner, const std::string& userId, const std::string& group);
void SendGroupRemoveContact(ClientController* owner, const std::string& userId, const std::string& group);
// An empty new name removes the group.
void SendGroupRenameContact(ClientController* owner, const std::string& oldGroup, const std::string& newGroup);
void SendContactAuthResponse(ClientController* owner, const std::string& userId, bool accept, bool autoAdd,
                             const std::string& nickname);
// Not sent for an empty list.
void SendShareNotification(ClientController* owner, const std::vector<std::string>& userIds);
void SendShareResponse(ClientController* owner, const std::string& userId, bool rejected);

// Instant messages. Not sent when the text cannot be compressed.
void SendIm(ClientController* owner, const std::string& userId, const std::string& text);

// Browse and albums. The requests also register the answer they ask for, so
// that chunks nobody asked for are refused (ChunkedRequestTracker).
void SendBrowseRequest(ClientController* owner, const std::string& userId, std::int64_t lastBrowseTime,
                       const std::string& localUuid);
void SendBrowseResult(ClientController* owner, const std::string& userId, std::int32_t chunkNo,
                      const std::string& chunk);
void SendBrowseNextRequest(ClientController* owner, const std::string& userId, std::int32_t chunkNo);
void SendAlbumsListResponse(ClientController* owner, const std::string& userId, const std::string& albumList);
void SendAlbumsContentsRequest(ClientController* owner, const std::string& userId, const std::string& album);
void SendAlbumsContents(ClientController* owner, const std::string& userId, const std::string& album,
                        std::int32_t chunkNo, const std::string& chunk);
void SendAlbumsContentsNextRequest(ClientController* owner, const std::string& userId, const std::string& album,
                                   std::int32_t chunkNo);

// Search.
void SendSearchRequest(ClientController* owner, const std::string& userId, const std::string& query);
void SendSearchRequestToMany(ClientController* owner, const std::vector<std::string>& userIds,
                             const std::string& query);
void SendSearchResult(ClientController* owner, const std::string& userId, std::int32_t chunkNo,
                      const std::string& chunk);
void SendSearchNextRequest(ClientController* owner, const std::string& userId, std::int32_t chunkNo);

// Transfers.
void SendTransfer(ClientController* owner, const std::string& userId);
void SendPassiveTransfer(ClientController* owner, const std::string& userId);
void SendProxyTransferRequest(ClientController* owner, const std::string& userId);
void SendHttpTransferRequest(ClientController* owner, const std::string& userId, const std::string& query);
