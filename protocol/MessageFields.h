#pragma once
// The plain values of a message's fields, as the handlers read them; a field
// that is missing or of another kind throws as Message's getters do.
#include <cstdint>
#include <string>

#include "protocol/Message.h"

inline std::string MessageText(const Message& message, const char* name) {
  return message.GetString(name).GetString();
}
inline std::int32_t MessageNumber(const Message& message, const char* name) {
  return message.GetLong(name).GetValue();
}
