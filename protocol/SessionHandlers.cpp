/*
 * Translates the server's session answers into controller calls. Some pass the controller's result
 * on as success or failure, others report success once the call returns.
 */
#include "protocol/SessionHandlers.h"

#include <exception>

#include "base/Logger.h"
#include "protocol/ClientController.h"
#include "protocol/WireAccess.h"

bool AuthFailedHandler::HandleMessage(ClientController& owner, const Message&) { return owner.OnAuthFailed(); }

bool AuthOkHandler::HandleMessage(ClientController& owner, const Message& message) {
  std::string sessionId;
  // Each step is optional: what was read before a failure stays.
  try {
    // The hash is stored before session_id is read, so a message lacking only session_id still
    // sets the hash, and DeviceConnect below runs with an empty id.
    owner.SetPasswordHash(message.GetString("password_hash").GetString());
    sessionId = message.GetString("session_id").GetString();
  } catch (const std::exception& e) {
    Log(std::string("PROTOCOL: auth_ok without a usable password hash or session id: ") + e.what());
  }
  try {
    owner.SetPingInterval(message.GetLong("ping_interval").GetValue());
  } catch (const std::exception& e) {
    Log(std::string("PROTOCOL: auth_ok without a usable ping interval: ") + e.what());
  }
  owner.DeviceConnect(sessionId);
  return true;
}

bool PongHandler::HandleMessage(ClientController& owner, const Message&) {
  return owner.OnConnectivityTestAnswered();
}

bool PropertySetResponseHandler::HandleMessage(ClientController& owner, const Message& message) {
  // Unlike the fields of auth_ok, this one is required: a missing map throws and Handle reports
  // failure. A map without "password" counts as handled.
  const WireMap updated = message.GetMap("updated");
  if (updated.GetMessage().Find("password")) {
    Log("Got password change confirmation");
    owner.OnPasswordChanged();
  }
  return true;
}

bool TerminateHandler::HandleMessage(ClientController& owner, const Message&) {
  owner.OnTerminate();
  return true;
}
