// Messages between two clients: the plain relay, the forms the service does
// not pass on as they are, and the messages that tests make the service send
// on its own. Whatever one user makes the service queue for another is
// charged to the sender: refused to it when it does not fit, never ending the
// recipient's connection.
#include <boost/asio/post.hpp>
#include <future>
#include <set>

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

// What one client may send another through the plain relay. Everything
// else that reaches a client comes from the service alone: a client's own
// "http_proxy_transfer_request" would name any host as the relay, and the
// friend's client would connect there and send the file.
bool IsBetweenClients(const std::string& name) {
  static const std::set<std::string> kNames = {
      "im",           "share_notification", "share_response",   "browse_request",
      "browse_result", "browse_next_request", "search_request", "search_result",
      "search_next_request", "albums_list_response", "albums_contents_request", "albums_contents",
      "albums_contents_next_request", "passive_transfer",
  };
  return kNames.count(name) > 0;
}

void AddConnectivity(Message& message, const ServiceSession& of) {
  message.SetLong("direct_port", of.DirectPort());
  message.SetLong("http_port", of.HttpPort());
  message.SetString("ip_address", of.IpAddress());
  message.SetLong("direct_open", of.DirectOpen());
}

// The distinct user ids in "to" (a text, or a list whose texts count), in
// their order; false when there are more than `limit`. A name repeated
// reaches its user once. User ids are exact here, as the accounts file has
// them, so exact names are distinct users.
bool Recipients(const Message& message, std::uint64_t limit, std::vector<std::string>& names) {
  std::vector<const WireValue*> items;
  const WireValue* to = message.Find("to");
  if (to && to->TypeId() == WireValue::kList) {
    for (const auto& item : static_cast<const WireList*>(to)->GetList()) items.push_back(item.get());
  } else {
    items.push_back(to);
  }
  std::set<std::string> seen;
  for (const WireValue* item : items) {
    if (!item || item->TypeId() != WireValue::kString) continue;
    const std::string& name = static_cast<const WireString*>(item)->GetString();
    if (!seen.insert(name).second) continue;
    if (names.size() == limit) return false;
    names.push_back(name);
  }
  return true;
}

}  // namespace

void LocalService::Relay(ServiceSession& from, const Message& message) {
  std::vector<std::string> names;
  if (!Recipients(message, m_settings.maxRecipients, names)) {
    Refuse(from, message, "", "too_many_recipients");
    return;
  }
  if (names.empty()) {
    Log("LOCAL_SERVICE: '" + message.GetName() + "' from '" + from.UserId() + "' names nobody in \"to\"");
    return;
  }
  Message relayed(message.GetName());
  for (const auto& [name, value] : message.GetFields()) {
    if (name != "to") relayed.SetValue(name, value);
  }
  relayed.SetString("from", from.UserId());
  AddConnectivity(relayed, from);
  for (const auto& name : names) {
    if (!AreFriends(from.UserId(), name)) {
      Refuse(from, message, name, "not_friend");
    } else if (auto target = Online(name)) {
      if (IsBetweenClients(message.GetName())) {
        PassOn(from, *target, message, relayed);
      } else {
        Refuse(from, message, name, "not_allowed");
      }
    } else {
      Refuse(from, message, name, "offline");
    }
  }
}

bool LocalService::PassOn(ServiceSession& from, ServiceSession& to, const Message& original, const Message& out) {
  if (to.Offer(out)) return true;
  Refuse(from, original, to.UserId(), "queue_full");
  return false;
}

void LocalService::Refuse(ServiceSession& from, const Message& original, const std::string& to,
                          const std::string& why) {
  Log("LOCAL_SERVICE: '" + original.GetName() + "' from '" + from.UserId() + "' to '" + to + "' refused: " + why);
  Message error("error");
  error.SetString("type", why);
  error.SetString("original_to", to);
  error.SetValue("original_message", std::make_shared<WireMap>(original));
  from.Deliver(error);
}

bool LocalService::HandleContactChange(ServiceSession& from, const Message& message) {
  const std::string& name = message.GetName();
  const std::string& user = from.UserId();
  const std::string contact = TextField(message, "contact");
  if (name == "contact_add") {
    const bool known = m_accounts.Find(contact) != nullptr && contact != user;
    Message answer("contact_add_response");
    answer.SetString("contact", contact);
    answer.SetLong("valid", known ? 1 : 0);
    from.Deliver(answer);
    if (!known) return true;
    m_book.Invite(user, contact, TextField(message, "nickname"));
    // A contact off-line hears of it at its next sign-in.
    if (auto target = Online(contact)) {
      Message invitation("contact_auth_request");
      auto contacts = std::make_shared<WireList>();
      AppendStringToList(*contacts, WireString(user));
      invitation.SetValue("contacts", contacts);
      PassOn(from, *target, message, invitation);
    }
    return true;
  }
  if (name == "contact_auth_response") {
    const WireValue* value = message.Find("accept");
    const std::int64_t accept = value && value->TypeId() == WireValue::kLong ? GetLongInstance(value).GetValue() : 0;
    const WireValue* autoAdd = message.Find("auto_add");
    const bool adds = autoAdd && autoAdd->TypeId() == WireValue::kLong && GetLongInstance(autoAdd).GetValue() != 0;
    // Only an invitation that waits makes a friendship; any answer still reaches the inviter, who judges it.
    const bool answered = m_book.Answer(user, contact, accept != 0, adds, TextField(message, "nickname"));
    if (answered && accept != 0) {
      SendContactUpdate(contact, user);
      if (adds) SendContactUpdate(user, contact);
    }
    // Declining ends the friendship on the decliner's side too.
    if (answered && accept == 0 && m_book.Ended(user, contact)) SendContactUpdate(user, contact);
    // Between friends a decline only drops the stray invitation: passed on,
    // the inviter's client would take it as the end of the friendship.
    if (!answered && accept == 0 && m_book.AreFriends(user, contact)) {
      Log("LOCAL_SERVICE: '" + user + "' declined an invitation from its friend '" + contact +
          "'; the friendship stays and the refusal is not passed on");
      return true;
    }
    if (auto inviter = Online(contact)) {
      Message answer("contact_auth_response");
      answer.SetString("from", user);
      answer.SetLong("accept", accept);
      PassOn(from, *inviter, message, answer);
    }
    return true;
  }
  if (name == "contact_rename") {
    m_book.Rename(user, contact, TextField(message, "nickname"));
    Message answer("contact_rename_response");
    answer.SetString("contact", contact);
    answer.SetString("nickname", TextField(message, "nickname"));
    from.Deliver(answer);
    return true;
  }
  if (name == "contact_remove") {
    // The other side hears that the friendship (or the invitation) ended.
    if (m_book.Remove(user, contact)) SendContactUpdate(contact, user);
  } else if (name == "group_add_contact") {
    m_book.AddToGroup(user, contact, TextField(message, "group"));
  } else if (name == "group_remove_contact") {
    m_book.RemoveFromGroup(user, contact, TextField(message, "group"));
  } else if (name == "group_rename_contact") {
    m_book.RenameGroup(user, TextField(message, "old_group"), TextField(message, "new_group"));
  } else {
    return false;
  }
  return true;
}

bool LocalService::HandleBetweenClients(ServiceSession& from, const Message& message) {
  const std::string& name = message.GetName();
  if (HandleContactChange(from, message)) return true;
  if (name == "property_set") {
    // Names what was set; the values (a password hash among them) stay here.
    Message updated("updated");
    for (const auto& field : message.GetFields()) {
      if (field.first == "password" && !m_accounts.SetPasswordHash(from.UserId(), TextField(message, "password"))) {
        Log("LOCAL_SERVICE: refused a malformed new password of " + from.UserId());
        continue;
      }
      updated.SetLong(field.first, 1);
    }
    Message answer("property_set_response");
    answer.SetValue("updated", std::make_shared<WireMap>(updated));
    from.Deliver(answer);
    return true;
  }

  const WireValue* to = message.Find("to");
  if (!to || to->TypeId() != WireValue::kString) return false;
  const std::string targetId = static_cast<const WireString*>(to)->GetString();
  // Only a friend on-line is answered in these forms (the "transfer" answer
  // gives away the peer's address); the plain relay refuses everyone else.
  auto target = AreFriends(from.UserId(), targetId) ? Online(targetId) : nullptr;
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
    toPeer.SetLong("proxy_port", TransferRelayPort());
    if (!PassOn(from, *target, message, toPeer)) return true;
    Message toAsker("proxy_transfer_request");
    toAsker.SetLong("role", 1);
    toAsker.SetString("peer", targetId);
    toAsker.SetString("proxy_host", m_settings.transferRelayHost);
    toAsker.SetLong("proxy_port", TransferRelayPort());
    from.Deliver(toAsker);
    // The asker downloads: the relay joins the two for this pair only.
    m_relay->Announce(from.UserId(), targetId);
    return true;
  }
  if (name == "http_transfer_request" && target) {
    AnswerHttpTransferRequest(from, *target, message, TextField(message, "query"));
    return true;
  }
  // Everything else, and the cases above for a peer that is no friend or not
  // on-line (answered with "error"), goes through the plain relay.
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
