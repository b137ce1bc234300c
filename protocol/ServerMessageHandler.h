#pragma once
// Base of the handlers of server messages: Handle catches every exception that
// reading the fields or the controller's operation throws, logs it and
// reports failure, so a malformed message never takes the connection down.
#include <memory>

#include "protocol/MessageHandler.h"

class ServerMessageHandler : public MessageHandler {
 public:
  bool Handle(ClientController* owner, const std::shared_ptr<Message>& message) final;

 protected:
  virtual bool HandleMessage(ClientController& owner, const Message& message) = 0;
};

// Declares a handler class of one message name; the family sources define HandleMessage.
#define QUORVEL_SERVER_HANDLER(ClassName, messageName, ownThread)                \
  class ClassName final : public ServerMessageHandler {                        \
   public:                                                                     \
    const char* MessageName() const override { return messageName; }          \
    bool RunsInOwnThread() const override { return ownThread; }               \
                                                                               \
   protected:                                                                  \
    bool HandleMessage(ClientController& owner, const Message& message) override; \
  }
