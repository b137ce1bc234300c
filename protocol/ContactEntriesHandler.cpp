/*
 * Turns each entry of a contacts message into a ContactInfo and passes it to the hook of the
 * concrete handler. HandleMessage frames the loop with the begin and end hooks, and HandleElement
 * checks, converts and delivers one entry. A malformed entry is logged and skipped without
 * counting as a failure, while an exception from a hook makes the overall result false. The full
 * reload and the single updates share this path and differ only in the controller calls behind
 * their hooks.
 */
#include "protocol/ContactEntriesHandler.h"

#include <exception>

#include "base/Logger.h"
#include "base/Text.h"
#include "peers/ContactInfo.h"
#include "protocol/ClientController.h"
#include "protocol/PeerConnectivity.h"
#include "protocol/WireAccess.h"

namespace {

// The contact list's default group.
constexpr const char* kDefaultGroup = "Contacts";

// The initial values are what a missing field means: with neither status present, an entry counts
// as a known contact that is offline.
struct EntryFields {
  std::string nickname;
  std::int32_t authStatus = 0;
  std::int32_t onlineStatus = 0;
  bool hasGroups = false;
  WireList groups;
  std::string version;
  std::string fullVersion;
  std::string uuid;
  std::string profileLastUpdate;
  std::string profilePhotoId;
};

// Reads the optional fields in order; the first present field of another kind
// ends the reading and the rest keep their defaults.
void ReadEntryFields(const Message& entry, EntryFields& fields) {
  // An absent field is fine and leaves the default; false is returned only for a value of the
  // wrong kind.
  auto text = [&](const char* name, std::string& out) {
    const WireValue* value = entry.Find(name);
    if (!value) return true;
    if (value->TypeId() != WireValue::kString) return false;
    out = GetStringInstance(value).GetString();
    return true;
  };
  auto number = [&](const char* name, std::int32_t& out) {
    const WireValue* value = entry.Find(name);
    if (!value) return true;
    if (value->TypeId() != WireValue::kLong) return false;
    out = GetLongInstance(value).GetValue();
    return true;
  };
  // Checks only that the field is a list. Its elements may still be of any kind and are filtered
  // in HandleElement.
  auto list = [&](const char* name) {
    const WireValue* value = entry.Find(name);
    if (!value) return true;
    if (value->TypeId() != WireValue::kList) return false;
    fields.groups = GetListInstance(value);
    fields.hasGroups = true;
    return true;
  };
  // The && chain stops at the first false, so its order decides what survives. If "online_status"
  // is a string, the nickname, auth status and groups are kept, while the online status and
  // everything after it stay at their defaults.
  text("nickname", fields.nickname) && number("auth_status", fields.authStatus) && list("groups") &&
      number("online_status", fields.onlineStatus) && text("version", fields.version) &&
      text("full_version", fields.fullVersion) && text("uuid", fields.uuid) &&
      text("profile_last_update", fields.profileLastUpdate) && text("profile_photoid", fields.profilePhotoId);
}

}  // namespace

bool ContactEntriesHandler::HandleMessage(ClientController& owner, const Message& message) {
  // Read before the guard exists: a missing list throws here, while no reload has been started.
  const WireList contacts = message.GetList("contacts");

  bool ok = true;
  // Once BeginEntries is entered, EndEntries must follow on every path: it
  // ends the reload's transaction and releases the database lock.
  struct EndGuard {
    ContactEntriesHandler& handler;
    ClientController& owner;
    bool& ok;
    // An exception leaving a destructor would end the program, so both catches are needed; a
    // failure is reported through ok instead.
    ~EndGuard() {
      try {
        handler.EndEntries(owner);
      } catch (const std::exception& e) {
        Log(std::string("PROTOCOL: Ending the entries of '") + handler.MessageName() + "' failed: " + e.what());
        ok = false;
      } catch (...) {
        Log(std::string("PROTOCOL: Ending the entries of '") + handler.MessageName() + "' failed");
        ok = false;
      }
    }
  };
  {
    // Created before BeginEntries is called, so that a begin that throws halfway is still ended.
    // The enclosing block makes the guard run before the return; otherwise the result would be
    // copied before the guard could set ok to false.
    EndGuard guard{*this, owner, ok};
    try {
      BeginEntries(owner);
    } catch (const std::exception& e) {
      Log(std::string("PROTOCOL: Starting the entries of '") + MessageName() + "' failed: " + e.what());
      ok = false;
    } catch (...) {
      Log(std::string("PROTOCOL: Starting the entries of '") + MessageName() + "' failed");
      ok = false;
    }
    // A failing entry does not stop the others: dropping the rest of a reload
    // would let its end remove every contact that came after it.
    if (ok) {
      for (const auto& element : contacts.GetList()) {
        if (!HandleElement(owner, element)) ok = false;
      }
    }
  }
  return ok;
}

// Returns true for skipped entries as well, so bad data from the server does not make the whole
// message fail.
bool ContactEntriesHandler::HandleElement(ClientController& owner, const WireValuePtr& element) {
  if (!element || element->TypeId() != WireValue::kMap) {
    Log(std::string("PROTOCOL: Skipping a '") + MessageName() + "' entry that is not a map");
    return true;
  }
  // The user id is the name of the nested message, not one of its fields.
  const Message& entry = static_cast<const WireMap*>(element.get())->GetMessage();
  const std::string userId = entry.GetName();
  if (userId.empty()) {
    // An empty id would address the contact list's placeholder row.
    Log(std::string("PROTOCOL: Skipping a '") + MessageName() + "' entry without a user id");
    return true;
  }

  EntryFields fields;
  ReadEntryFields(entry, fields);

  ContactInfo record;
  record.Reset(userId);
  try {
    // A deleted contact is reported to the controller and never reaches HandleEntry.
    if (fields.authStatus == 2) {
      Log("Asking server to remove status 2 (deleted) contact " + userId);
      owner.OnContactDeleted(userId);
      return true;
    }
    // Auth status 5 or 99 gives status 0 whatever the online status says. Otherwise a nonzero
    // online status gives 2 and zero gives 1, so auth 0 with online 7 becomes 2.
    if (fields.authStatus == 5 || fields.authStatus == 99) {
      record.status = 0;
    } else {
      record.status = fields.onlineStatus != 0 ? 2 : 1;
    }
    record.nick = fields.nickname;
    record.version = fields.version;
    record.full_version = fields.fullVersion;
    record.uuid = fields.uuid;
    record.image = fields.profilePhotoId;
    std::int64_t profileChange = 0;
    // The conversion reads a C string and would stop at an embedded zero byte, taking "12", a zero
    // and "9" for 12. Such a text is refused, and the record keeps the value from Reset.
    if (!fields.profileLastUpdate.empty() && fields.profileLastUpdate.find('\0') == std::string::npos &&
        CharsToInt64(fields.profileLastUpdate.c_str(), profileChange)) {
      record.profile_change = profileChange;
    }
    for (const auto& group : fields.groups.GetList()) {
      if (group && group->TypeId() == WireValue::kString) record.groups.push_back(GetStringInstance(group).GetString());
    }
    // Tested after the filtering, so a list holding only non-string elements also falls back to
    // the default group.
    if (record.groups.empty()) record.groups.push_back(kDefaultGroup);
    ReadPeerConnectivity(record, entry);
    HandleEntry(owner, record);
    return true;
  } catch (const std::exception& e) {
    Log(std::string("PROTOCOL: '") + MessageName() + "' entry of " + userId + " failed: " + e.what());
  } catch (...) {
    Log(std::string("PROTOCOL: '") + MessageName() + "' entry of " + userId + " failed");
  }
  return false;
}

// Opens the reload that EndEntries closes through OnContactListReceived; the two calls belong
// together.
void ContactListHandler::BeginEntries(ClientController& owner) { owner.BeginContactListReload(); }

void ContactListHandler::HandleEntry(ClientController& owner, const ContactInfo& contact) {
  owner.CheckNickname(contact);
}

void ContactListHandler::EndEntries(ClientController& owner) { owner.OnContactListReceived(); }

// Begin and end keep their empty base versions here, so each contact is delivered on its own.
void ContactUpdateHandler::HandleEntry(ClientController& owner, const ContactInfo& contact) {
  owner.OnContactUpdate(contact);
}
