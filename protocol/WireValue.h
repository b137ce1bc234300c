#pragma once
// A typed value of a server message. Values are held by shared pointers and
// never changed once stored, so copies of a message may share them across threads.
#include <cstddef>
#include <memory>
#include <string>

class WireValue {
 public:
  enum Type { kString = 0, kLong = 1, kMap = 2, kList = 3 };

  virtual ~WireValue() = default;
  virtual int TypeId() const = 0;
  // Length header and payload, never a type byte.
  virtual std::string Serialize() const;
  virtual bool Equals(const WireValue* other) const = 0;
  virtual bool EqualsInt(int value) const { return false; }
  virtual bool EqualsString(const std::string& value) const { return false; }
  // Payload length and bytes for the generic encoder; 0 and null for maps and lists.
  virtual std::size_t Size() const = 0;
  virtual const char* Data() const = 0;
};

using WireValuePtr = std::shared_ptr<WireValue>;
