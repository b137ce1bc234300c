#pragma once
// One handler per received message name; the connection tries them in a
// fixed order and uses the first whose name matches exactly.
#include <memory>
#include <string>
#include <vector>

#include "protocol/Message.h"

class ClientController;

class MessageHandler {
 public:
  virtual ~MessageHandler() = default;
  // Byte-for-byte comparison of the message's name with MessageName().
  virtual bool Matches(ClientController* owner, const std::shared_ptr<Message>& message) const {
    return message && message->GetName() == MessageName();
  }
  // True when the message was handled; false when it failed.
  virtual bool Handle(ClientController* owner, const std::shared_ptr<Message>& message) = 0;
  // A few slow handlers run on a "protocol_message_handler" thread of their own.
  virtual bool RunsInOwnThread() const { return false; }
  virtual const char* MessageName() const = 0;
};

using MessageHandlerList = std::vector<std::shared_ptr<MessageHandler>>;
