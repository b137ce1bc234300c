/*
 * Decides whether an encrypted file request may go on: it is decrypted, parsed, checked against
 * the contact and the connection it came on, and its vector is then used up. The first check that
 * fails ends it with an empty result. The vectors taken are kept in a set for the lookup and in a
 * queue by arrival for the forgetting; the two change together under m_mutex.
 */
#include "transfer/HttpRequestGate.h"

#include <algorithm>

#include "base/Logger.h"
#include "platform/Env.h"

namespace {

// A callback set by the origin replaces the log line; the later refusals in Admit are logged
// either way.
void RefuseUndecryptable(const HttpRequestGate::Origin& origin, const std::string& line) {
  if (origin.undecryptable) {
    origin.undecryptable();
  } else {
    Log(line);
  }
}

}  // namespace

std::optional<HttpPortRequest::Request> HttpRequestGate::Admit(const std::string& key,
                                                               const HttpPortRequest::Encrypted& encrypted,
                                                               const Origin& origin) {
  const std::optional<std::string> plain = RelayQueryCipher::Decrypt(key, encrypted.data, encrypted.vector);
  if (!plain) {
    RefuseUndecryptable(origin, "HTTP.S.T: a file request on " + origin.name + " whose data or vector is not " +
                                    "well-formed hexadecimal (a 64-digit vector); refused");
    return std::nullopt;
  }
  std::optional<HttpPortRequest::Request> request = HttpPortRequest::ParseQuery(*plain);
  if (!request) {
    RefuseUndecryptable(origin, "HTTP.S.T: a file request on " + origin.name +
                                    " that does not decrypt to a name, a size and a user; refused");
    return std::nullopt;
  }
  const std::string user = LogExcerpt(request->user);
  // An origin without this check, or without the next one, has its requests refused rather than
  // let through.
  if (!origin.isContact || !origin.isContact(request->user)) {
    Log("HTTP.S.T: a file request for " + user + " on " + origin.name + ", who is no contact; refused");
    return std::nullopt;
  }
  // A friend who knows their own request's plaintext can rewrite its user: only that user's connection may ask.
  if (!origin.isConnectionOf || !origin.isConnectionOf(request->user)) {
    Log("HTTP.S.T: a file request for " + user + " came on " + origin.name + ", which is not that friend's; refused");
    return std::nullopt;
  }
  // Last: only a friend's well-formed request uses up its vector.
  if (!TakeVector(encrypted.vector)) {
    Log("HTTP.S.T: a file request of " + user + " on " + origin.name + " comes with a vector already used; refused");
    return std::nullopt;
  }
  return request;
}

std::size_t HttpRequestGate::VectorsKept() const {
  MutexLock lock(m_mutex);
  // Vectors past their time may still be counted, since only TakeVector forgets them.
  return m_seen.size();
}

bool HttpRequestGate::TakeVector(const std::string& vectorHex) {
  const std::optional<std::string> bytes = RelayQueryCipher::FromHex(vectorHex);
  // Decrypt took it, so this holds; a vector of another length is never taken.
  if (!bytes || bytes->size() != RelayQueryCipher::kVectorBytes) return false;
  // Kept as bytes, not as text, so two hexadecimal spellings of the same bytes are one vector.
  Vector vector;
  std::copy(bytes->begin(), bytes->end(), vector.begin());
  const auto now = platform::GetEnv().SteadyNow();
  MutexLock lock(m_mutex);
  while (!m_order.empty() && now - m_order.front().at >= m_limits.keep) Forget();
  // Looked up after the expired ones are gone and before room is made, so a refused repeat pushes
  // out no vector that is still kept.
  if (m_seen.contains(vector)) return false;
  while (!m_order.empty() && m_order.size() >= m_limits.capacity) Forget();
  m_order.push_back({m_seen.insert(vector).first, now});
  return true;
}

// Needs m_mutex held and m_order not empty. The set's element goes first, as the queue's front is
// what leads to it.
void HttpRequestGate::Forget() {
  m_seen.erase(m_order.front().vector);
  m_order.pop_front();
}
