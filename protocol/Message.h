#pragma once
// A server message: a name and its fields, ordered byte-wise by field name.
// Copying a message copies the map; the values themselves are shared.
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "protocol/WireLong.h"
#include "protocol/WireString.h"
#include "protocol/WireValue.h"

class WireMap;
class WireList;

class Message {
 public:
  using Fields = std::map<std::string, WireValuePtr>;

  Message() = default;
  explicit Message(std::string name) : m_strName(std::move(name)) {}

  const std::string& GetName() const { return m_strName; }
  void SetName(std::string name) { m_strName = std::move(name); }
  const Fields& GetFields() const { return m_mapFields; }

  // The value stored under the name, or null.
  const WireValue* Find(const std::string& name) const;
  WireValuePtr FindShared(const std::string& name) const;

  // Copies of the typed value; not_found_exception "key <name> not found"
  // for a missing field, type_mismatch_exception for another kind.
  WireString GetString(const std::string& name) const;
  WireLong GetLong(const std::string& name) const;
  WireMap GetMap(const std::string& name) const;
  WireList GetList(const std::string& name) const;

  // Each replaces any value stored under the name.
  void SetString(const std::string& name, const WireString& value);
  void SetLong(const std::string& name, const WireLong& value);
  void SetValue(const std::string& name, WireValuePtr value);

  // The map payload: name, field count, then each field's name, type byte and value.
  std::string Serialize() const;
  // The trace text; the login secrets are masked at every depth.
  void Dump(std::ostream& out) const;
  std::string DumpString() const;

 private:
  std::string m_strName;
  Fields m_mapFields;
};
