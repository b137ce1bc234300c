/*
 * Lets a whole message stand as one value inside another message or a list. Size and Data report
 * nothing, so encoding has to go through the overridden Serialize, which walks the fields.
 */
#pragma once
// A nested message, held by value.
#include "protocol/Message.h"
#include "protocol/WireValue.h"

class WireMap : public WireValue {
 public:
  WireMap() = default;
  WireMap(const Message& message) : m_message(message) {}

  int TypeId() const override { return kMap; }
  std::string Serialize() const override;
  bool Equals(const WireValue* other) const override;
  std::size_t Size() const override { return 0; }
  const char* Data() const override { return nullptr; }

  const Message& GetMessage() const { return m_message; }
  Message& GetMessage() { return m_message; }

 private:
  Message m_message;
};
