// The messages between two clients that the service does not pass on as they
// are, and the messages that tests make the service send on its own.
#include <boost/asio/post.hpp>
#include <future>

#include "base/Logger.h"
#include "protocol/WireAccess.h"
#include "tools/local-service/LocalService.h"
#include "tools/local-service/ServiceSession.h"

namespace localservice {

namespace {

std::string TextField(const Message& message, const char* name) {
  const WireValue* value = message.Find(name);
  return value && value->TypeId() == WireValue::kString ? static_cast<const WireString*>(value)->GetString()
                                                        : std::string();
}

void AddConnectivity(Message& message, const ServiceSession& of) {
  message.SetLong("direct_port", of.DirectPort());
  message.SetLong("http_port", of.HttpPort());
  message.SetString("ip_address", of.IpAddress());
  message.SetLong("direct_open", 0);
}

}  // namespace

bool LocalService::HandleBetweenClients(ServiceSession& from, const Message& message) {
  const std::string& name = message.GetName();
  if (name == "contact_add") {
    const std::string contact = TextField(message, "contact");
    Message answer("contact_add_response");
    answer.SetString("contact", contact);
    answer.SetLong("valid", m_accounts.Find(contact) ? 1 : 0);
    from.Deliver(answer);
    if (auto target = Online(contact)) {
      Message invitation("contact_auth_request");
      auto contacts = std::make_shared<WireList>();
      AppendStringToList(*contacts, WireString(from.UserId()));
      invitation.SetValue("contacts", contacts);
      target->Deliver(invitation);
    }
    return true;
  }
  if (name == "contact_auth_response") {
    if (auto inviter = Online(TextField(message, "contact"))) {
      Message answer("contact_auth_response");
      answer.SetString("from", from.UserId());
      const WireValue* accept = message.Find("accept");
      answer.SetLong("accept", accept && accept->TypeId() == WireValue::kLong ? GetLongInstance(accept).GetValue() : 0);
      inviter->Deliver(answer);
    }
    return true;
  }

  const WireValue* to = message.Find("to");
  if (!to || to->TypeId() != WireValue::kString) return false;
  const std::string targetId = static_cast<const WireString*>(to)->GetString();
  auto target = Online(targetId);
  if (name == "transfer" && target) {
    // The asker wants the peer's address: the answer comes from the peer's side.
    Message answer("transfer");
    answer.SetString("from", targetId);
    AddConnectivity(answer, *target);
    from.Deliver(answer);
    return true;
  }
  if (name == "proxy_transfer_request" && target) {
    Message toPeer("proxy_transfer_request");
    toPeer.SetLong("role", 0);
    toPeer.SetString("from", from.UserId());
    toPeer.SetString("proxy_host", m_settings.transferRelayHost);
    toPeer.SetLong("proxy_port", m_settings.transferRelayPort);
    target->Deliver(toPeer);
    Message toAsker("proxy_transfer_request");
    toAsker.SetLong("role", 1);
    toAsker.SetString("peer", targetId);
    toAsker.SetString("proxy_host", m_settings.transferRelayHost);
    toAsker.SetLong("proxy_port", m_settings.transferRelayPort);
    from.Deliver(toAsker);
    return true;
  }
  if (name == "http_transfer_request" && target) {
    Message relayed("http_transfer_request");
    relayed.SetString("for", from.UserId());
    relayed.SetString("from", from.UserId());
    relayed.SetString("query", TextField(message, "query"));
    target->Deliver(relayed);
    return true;
  }
  // Everything else, and the cases above for a peer that is not on-line
  // (answered with "error"), goes through the plain relay.
  return false;
}

bool LocalService::SendToUser(const std::string& userId, const Message& message) {
  if (!m_thread.joinable() || std::this_thread::get_id() == m_thread.get_id()) return false;
  auto sent = std::make_shared<std::promise<bool>>();
  auto result = sent->get_future();
  boost::asio::post(m_io, [this, userId, message, sent] {
    auto session = Online(userId);
    if (session) session->Deliver(message);
    sent->set_value(session != nullptr);
  });
  // A service that stops before the step runs never answers.
  if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    Log("LOCAL_SERVICE: scripted '" + message.GetName() + "' for " + userId + " was not sent");
    return false;
  }
  return result.get();
}

}  // namespace localservice
