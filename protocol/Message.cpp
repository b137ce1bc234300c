/*
 * Stores a message's fields by name, looks them up and writes them out as readable text for
 * traces. Values are held through shared pointers: Find lends one out, FindShared shares it, and
 * the typed getters return a copy or throw when the field is missing. Dumping recurses through
 * nested messages and lists, and masks secrets by field name before looking at the value.
 */
#include "protocol/Message.h"

#include <sstream>

#include "base/Logger.h"
#include "protocol/WireAccess.h"
#include "protocol/WireExceptions.h"

namespace {

// Fields whose values would reveal a login secret in a trace line.
bool IsSecretField(const std::string& name) {
  return name == "password" || name == "password_hash" || name == "token" || name == "session_id";
}

constexpr const char* kMask = "(hidden)";

// An instant message's text (compressed, and a sender may choose a way that
// keeps the words readable) never goes to a trace line.
bool IsMessageTextField(const std::string& name) { return name == "content"; }
constexpr const char* kMessageTextMask = "(message text)";

// Declared ahead because the two dump functions call each other: a value may be a message, whose
// fields are values again.
void DumpMessage(std::ostream& out, const Message& message);

void DumpValue(std::ostream& out, const WireValue* value) {
  if (!value) {
    out << "(null)";
    return;
  }
  switch (value->TypeId()) {
    case WireValue::kLong:
      // Printed as unsigned, so a stored -1 appears as 4294967295.
      out << static_cast<std::uint32_t>(static_cast<const WireLong*>(value)->GetValue());
      return;
    case WireValue::kString: {
      const std::string& bytes = static_cast<const WireString*>(value)->Bytes();
      // 0x78 0x9C is the usual start of a zlib stream at the default level. The casts matter where
      // char is signed: there the byte 0x9C would be -100 and never match.
      if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x78 &&
          static_cast<unsigned char>(bytes[1]) == 0x9C) {
        out << "(compressed)";
        return;
      }
      out << '"';
      // A friend's text (a search query, a name) is shown as a short prefix.
      for (char c : LogExcerpt(bytes)) {
        if (c == '"') out << '\\';
        out << c;
      }
      out << '"';
      return;
    }
    case WireValue::kMap:
      DumpMessage(out, static_cast<const WireMap*>(value)->GetMessage());
      return;
    // Whatever arrives here is cast to a list, so a new kind of value needs a case of its own
    // above.
    default: {
      out << "[ ";
      bool first = true;
      for (const auto& item : static_cast<const WireList*>(value)->GetList()) {
        if (!first) out << ", ";
        first = false;
        DumpValue(out, item.get());
      }
      out << " ]";
    }
  }
}

void DumpMessage(std::ostream& out, const Message& message) {
  out << "'" << message.GetName() << "' { ";
  bool first = true;
  for (const auto& [name, value] : message.GetFields()) {
    if (!first) out << ", ";
    first = false;
    out << name << " => ";
    // The name is checked at every nesting level and before the value is touched, so a secret
    // stays hidden whatever its kind. A new secret field must be added to IsSecretField, or its
    // value will be printed.
    if (IsSecretField(name)) {
      out << kMask;
    } else if (IsMessageTextField(name)) {
      out << kMessageTextMask;
    } else {
      DumpValue(out, value.get());
    }
  }
  out << " }";
}

}  // namespace

// The message keeps its share of the value and the caller gets a bare pointer. Replacing the field
// may destroy the value, so use FindShared to hold on to it.
const WireValue* Message::Find(const std::string& name) const {
  auto it = m_mapFields.find(name);
  return it == m_mapFields.end() ? nullptr : it->second.get();
}

WireValuePtr Message::FindShared(const std::string& name) const {
  auto it = m_mapFields.find(name);
  return it == m_mapFields.end() ? nullptr : it->second;
}

namespace {
const WireValue* Required(const Message& message, const std::string& name) {
  const WireValue* value = message.Find(name);
  // A field stored with a null pointer ends up here too, since Find gives null for it just as for
  // an absent one.
  if (!value) throw Halcor::not_found_exception("key " + name + " not found");
  return value;
}
}  // namespace

WireString Message::GetString(const std::string& name) const { return GetStringInstance(Required(*this, name)); }
WireLong Message::GetLong(const std::string& name) const { return GetLongInstance(Required(*this, name)); }
WireMap Message::GetMap(const std::string& name) const { return GetMapInstance(Required(*this, name)); }
WireList Message::GetList(const std::string& name) const { return GetListInstance(Required(*this, name)); }

void Message::SetString(const std::string& name, const WireString& value) {
  // Copies the value into a new object instead of changing the old one, so whoever got the earlier
  // value from FindShared still sees it unchanged.
  m_mapFields[name] = std::make_shared<WireString>(value);
}

void Message::SetLong(const std::string& name, const WireLong& value) {
  m_mapFields[name] = std::make_shared<WireLong>(value);
}

// Keeps the given pointer itself, so the value is shared with the caller. A null is accepted:
// lookups then treat the field as missing, but a dump still lists it as "(null)".
void Message::SetValue(const std::string& name, WireValuePtr value) { m_mapFields[name] = std::move(value); }

void Message::Dump(std::ostream& out) const { DumpMessage(out, *this); }

// Goes through Dump, so the same masks apply to the returned text.
std::string Message::DumpString() const {
  std::ostringstream out;
  Dump(out);
  return out.str();
}
