/*
 * Wraps a handler's work so that null arguments and exceptions of whatever type become a logged
 * false; without them the result of HandleMessage is passed through unchanged, so a handler may
 * simply throw on bad fields.
 */
#include "protocol/ServerMessageHandler.h"

#include <exception>
#include <string>

#include "base/Logger.h"

bool ServerMessageHandler::Handle(ClientController* owner, const std::shared_ptr<Message>& message) {
  if (!owner || !message) {
    Log(std::string("PROTOCOL: Handler of '") + MessageName() + "' called without a client or a message");
    return false;
  }
  try {
    return HandleMessage(*owner, *message);
  } catch (const std::exception& e) {
    Log(std::string("PROTOCOL: Handling '") + MessageName() + "' failed: " + e.what());
  } catch (...) {
    Log(std::string("PROTOCOL: Handling '") + MessageName() + "' failed: unknown exception");
  }
  return false;
}
