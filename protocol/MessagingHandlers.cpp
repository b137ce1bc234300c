#include "protocol/MessagingHandlers.h"

#include "base/Compression.h"
#include "base/Logger.h"
#include "protocol/ClientController.h"
#include "protocol/ClientMessages.h"
#include "protocol/WireAccess.h"

bool ImHandler::HandleMessage(ClientController& owner, const Message& message) {
  const std::string from = message.GetString("from").GetString();
  const std::string content = message.GetString("content").GetString();
  std::string text;
  // A damaged message is a failure, not an empty message in the history.
  if (!UncompressString(content, text)) {
    Log("PROTOCOL: im from " + from + " cannot be decompressed; dropped");
    return false;
  }
  // A message that could not be stored is a failure the dispatcher reports.
  return owner.OnInstantMessage(from, text);
}

bool ErrorHandler::HandleMessage(ClientController& owner, const Message& message) {
  message.GetString("type");  // required, not used
  const std::string originalTo = message.GetString("original_to").GetString();
  const WireMap original = message.GetMap("original_message");
  if (original.GetMessage().GetName() != "im") return true;
  if (originalTo.empty()) {
    Log("PROTOCOL: error for an im without its addressee; not reported");
    return true;
  }

  // An automatic reply that could not be delivered is not reported: the
  // report would be answered with another automatic reply, which would fail
  // again, and so on for ever.
  std::string text;
  const WireValue* content = original.GetMessage().Find("content");
  if (content && content->TypeId() == WireValue::kString &&
      UncompressString(GetStringInstance(content).GetString(), text) && IsAutomaticReply(text)) {
    Log("PROTOCOL: automatic reply to " + originalTo + " could not be delivered; not reported");
    return true;
  }
  return owner.OnInstantMessage(originalTo, kNotInContactListReply);
}

bool ShareNotificationHandler::HandleMessage(ClientController& owner, const Message& message) {
  return owner.OnShareNotification(message.GetString("from").GetString());
}

bool ShareResponseHandler::HandleMessage(ClientController& owner, const Message& message) {
  const std::string from = message.GetString("from").GetString();
  const std::int32_t rejected = message.GetLong("rejected").GetValue();
  owner.OnShareResponse(from, rejected != 0);
  return true;
}
