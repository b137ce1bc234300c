#pragma once
// An ordered list of values of any kinds.
#include <vector>

#include "protocol/WireValue.h"

class WireString;
class WireMap;

class WireList : public WireValue {
 public:
  using Items = std::vector<WireValuePtr>;

  WireList() = default;
  WireList(Items items) : m_items(std::move(items)) {}

  int TypeId() const override { return kList; }
  std::string Serialize() const override;
  // Two lists never compare equal.
  bool Equals(const WireValue* other) const override { return false; }
  std::size_t Size() const override { return 0; }
  const char* Data() const override { return nullptr; }

  const Items& GetList() const { return m_items; }
  void Append(WireValuePtr value) { m_items.push_back(std::move(value)); }

 private:
  Items m_items;
};

// Appends a new copy of the string; appends a new map holding a copy of the message.
void AppendStringToList(WireList& list, const WireString& value);
void AppendMessageToList(WireList& list, const WireMap& value);
