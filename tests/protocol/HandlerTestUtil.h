/*
 * Builds messages as if they had been received and runs them through the production handlers. A
 * Msg collects typed fields in one Message and hands out a copy of it, by conversion or through
 * Shared(). HandleWith looks up the handler by the message's name with HandlerFor and calls Handle
 * directly on the caller's thread, whatever RunsInOwnThread says. The handler list is built once,
 * on first use, and kept for later lookups.
 */
#pragma once
// Building received messages and running single handlers in tests.
#include <memory>
#include <string>
#include <vector>

#include "base/Compression.h"
#include "protocol/Message.h"
#include "protocol/MessageHandler.h"
#include "protocol/ServerMessageHandlers.h"
#include "protocol/WireList.h"
#include "protocol/WireLong.h"
#include "protocol/WireMap.h"
#include "protocol/WireString.h"

// Fluent construction of a message: Msg("im").S("from", "bob").Z("content", "hi").
class Msg {
 public:
  explicit Msg(std::string name) : m_message(std::move(name)) {}
  Msg& S(const std::string& field, const std::string& value) {
    m_message.SetString(field, WireString(value));
    return *this;
  }
  Msg& N(const std::string& field, std::int32_t value) {
    m_message.SetLong(field, WireLong(value));
    return *this;
  }
  // Compresses the text, then stores it as an ordinary string field; using S with raw text instead
  // gives a content that does not decode.
  Msg& Z(const std::string& field, const std::string& plain) { return S(field, CompressString(plain)); }
  Msg& M(const std::string& field, const Message& value) {
    m_message.SetValue(field, std::make_shared<WireMap>(value));
    return *this;
  }
  Msg& L(const std::string& field, std::vector<WireValuePtr> items) {
    m_message.SetValue(field, std::make_shared<WireList>(std::move(items)));
    return *this;
  }
  operator Message() const { return m_message; }
  std::shared_ptr<Message> Shared() const { return std::make_shared<Message>(m_message); }

 private:
  Message m_message;
};

inline WireValuePtr StrItem(const std::string& text) { return std::make_shared<WireString>(text); }
inline WireValuePtr LongItem(std::int32_t value) { return std::make_shared<WireLong>(value); }
inline WireValuePtr MapItem(const Message& message) { return std::make_shared<WireMap>(message); }

// The handler of the production list that takes the message's name.
inline std::shared_ptr<MessageHandler> HandlerFor(const std::string& name) {
  static const MessageHandlerList handlers = BuildServerMessageHandlers();
  Message probe(name);
  auto shared = std::make_shared<Message>(probe);
  for (const auto& handler : handlers) {
    // There is no controller during the lookup, so Matches gets a null owner; the first match in
    // list order wins.
    if (handler->Matches(nullptr, shared)) return handler;
  }
  return nullptr;
}

inline bool HandleWith(ClientController& owner, const Message& message) {
  auto handler = HandlerFor(message.GetName());
  // False also when no handler takes the name, so an expected false does not by itself prove that
  // a handler refused.
  return handler && handler->Handle(&owner, std::make_shared<Message>(message));
}
