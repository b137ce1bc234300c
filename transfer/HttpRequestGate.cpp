#include "transfer/HttpRequestGate.h"

#include <algorithm>
#include <cctype>

#include "base/Logger.h"
#include "transfer/RelayQueryCipher.h"

std::optional<HttpPortRequest::Request> HttpRequestGate::Admit(
    const std::string& key, const HttpPortRequest::Encrypted& encrypted,
    const std::function<bool(const std::string& user)>& isContact) {
  const std::optional<std::string> plain = RelayQueryCipher::Decrypt(key, encrypted.data, encrypted.vector);
  if (!plain) {
    Log("HTTP.S.T: a file request whose data or vector is not well-formed hexadecimal (a 64-digit vector); refused");
    return std::nullopt;
  }
  std::optional<HttpPortRequest::Request> request = HttpPortRequest::ParseQuery(*plain);
  if (!request) {
    Log("HTTP.S.T: a file request that does not decrypt to a name, a size and a user; refused");
    return std::nullopt;
  }
  if (!isContact || !isContact(request->user)) {
    Log("HTTP.S.T: a file request for " + LogExcerpt(request->user) + ", who is no contact; refused");
    return std::nullopt;
  }
  // Last: only a friend's well-formed request uses up its vector.
  if (!TakeVector(encrypted.vector)) {
    Log("HTTP.S.T: a file request of " + request->user + " comes with a vector already used; refused");
    return std::nullopt;
  }
  return request;
}

bool HttpRequestGate::TakeVector(const std::string& vectorHex) {
  std::string vector = vectorHex;
  std::transform(vector.begin(), vector.end(), vector.begin(), [](unsigned char c) { return std::tolower(c); });
  MutexLock lock(m_mutex);
  if (!m_seen.insert(vector).second) return false;
  m_order.push_back(vector);
  if (m_order.size() > kCapacity) {
    m_seen.erase(m_order.front());
    m_order.pop_front();
  }
  return true;
}
