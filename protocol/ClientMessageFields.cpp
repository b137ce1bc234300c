/*
 * Fills typed fields of an outgoing Message and passes it to the controller for sending. Plain
 * text and user ids go through TextValue first, while compressed data keeps its full length
 * because it may contain NUL bytes.
 */
#include "protocol/ClientMessageFields.h"

#include <memory>

#include "base/Compression.h"
#include "base/Logger.h"
#include "protocol/ClientController.h"
#include "protocol/WireList.h"
#include "protocol/WireLong.h"
#include "protocol/WireString.h"

namespace client_messages {

// Cuts at the first NUL: "ab", NUL, "cd" becomes "ab". Without one, find returns npos and substr
// keeps the whole text.
std::string TextValue(const std::string& text) { return text.substr(0, text.find('\0')); }

void SetText(Message& message, const std::string& name, const std::string& text) {
  message.SetString(name, WireString(TextValue(text)));
}

void SetNumber(Message& message, const std::string& name, std::int32_t value) {
  message.SetLong(name, WireLong(value));
}

void SetFlag(Message& message, const std::string& name, bool value) { SetNumber(message, name, value ? 1 : 0); }

void SetUserList(Message& message, const std::string& name, const std::vector<std::string>& userIds) {
  auto list = std::make_shared<WireList>();
  for (const auto& userId : userIds) AppendStringToList(*list, WireString(TextValue(userId)));
  message.SetValue(name, list);
}

// On false the field has not been set, so the caller must not send the message.
bool SetCompressed(Message& message, const std::string& name, const std::string& bytes) {
  std::string compressed = CompressString(bytes);
  // Even empty input compresses to a few bytes, so empty means failure.
  if (compressed.empty()) {
    Log("PROTOCOL: Compressing " + name + " of '" + message.GetName() + "' (" + std::to_string(bytes.size()) +
        " bytes) failed; message not sent");
    return false;
  }
  message.SetString(name, WireString(std::move(compressed)));
  return true;
}

bool HasClient(ClientController* owner, const std::string& messageName) {
  if (!owner) Log("PROTOCOL: No client to send '" + messageName + "'");
  return owner != nullptr;
}

// With a null owner the message is logged by name and dropped; the caller gets no result.
void Send(ClientController* owner, const Message& message) {
  if (HasClient(owner, message.GetName())) owner->SendMessageToServer(message);
}

}  // namespace client_messages
