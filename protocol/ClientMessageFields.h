#pragma once
// Field helpers shared by the message builders.
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/Message.h"

class ClientController;

namespace client_messages {

// A text goes on the wire up to its first zero byte.
std::string TextValue(const std::string& text);
void SetText(Message& message, const std::string& name, const std::string& text);
void SetNumber(Message& message, const std::string& name, std::int32_t value);
void SetFlag(Message& message, const std::string& name, bool value);
void SetUserList(Message& message, const std::string& name, const std::vector<std::string>& userIds);
// Stores the zlib stream of the bytes; false (logged) when compression failed,
// and the message must then not be sent: an empty field would reach the
// peer as a message or listing that silently lost its content.
bool SetCompressed(Message& message, const std::string& name, const std::string& bytes);
// True when there is a controller to send to; otherwise logs that the
// message of this name is not sent.
bool HasClient(ClientController* owner, const std::string& messageName);
// Hands the message to the controller; nothing (logged) without a controller.
void Send(ClientController* owner, const Message& message);

}  // namespace client_messages
