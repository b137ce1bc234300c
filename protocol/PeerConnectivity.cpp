/*
 * Reads optional connectivity fields out of a relayed message into a contact record and passes
 * that record to the controller.
 */
#include "protocol/PeerConnectivity.h"

#include "peers/ContactInfo.h"
#include "protocol/ClientController.h"
#include "protocol/Message.h"
#include "protocol/WireAccess.h"

namespace {

// False when the field is present with another kind.
bool ReadLong(const Message& message, const char* name, std::int32_t& out) {
  const WireValue* value = message.Find(name);
  // Absence is no error: out keeps its earlier value and the reading goes on.
  if (!value) return true;
  if (value->TypeId() != WireValue::kLong) return false;
  out = GetLongInstance(value).GetValue();
  return true;
}

bool ReadString(const Message& message, const char* name, std::string& out) {
  const WireValue* value = message.Find(name);
  if (!value) return true;
  if (value->TypeId() != WireValue::kString) return false;
  out = GetStringInstance(value).GetString();
  return true;
}

}  // namespace

void ReadPeerConnectivity(ContactInfo& record, const Message& message) {
  // The && chain does the stopping: if http_port arrives as a string, data_port is already set,
  // while http_port, ip and open keep what the record held.
  ReadLong(message, "direct_port", record.data_port) && ReadLong(message, "http_port", record.http_port) &&
      ReadString(message, "ip_address", record.ip) && ReadLong(message, "direct_open", record.open);
}

void UpdatePeerConnectivity(const std::string& userId, ClientController& owner, const Message& message) {
  if (!message.Find("direct_open") || userId.empty()) return;
  ContactInfo record;
  record.Reset(userId);
  ReadPeerConnectivity(record, message);
  owner.CheckNickname(record);
}
