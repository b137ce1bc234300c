#pragma once
// Which encrypted file requests of the HTTP port and the relay this client
// serves: one that decrypts under the session's key to a name, a size and
// a user, whose user is a contact, and whose initial vector it has not
// taken before. The requests' cipher (output feedback) has no integrity
// check: a vector seen again lets whoever knows the first request's
// plaintext alter it, so a vector is taken once. Only requests that pass the
// other checks use one up, so strangers cannot fill the set; the oldest go
// when it holds kCapacity (the service draws each vector at random).
//
// Any thread; one mutex for the vectors taken.
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "platform/Mutex.h"
#include "transfer/HttpPortRequest.h"

class HttpRequestGate {
 public:
  static constexpr std::size_t kCapacity = 65536;

  // The request, or nothing (logged with the "HTTP.S.T: " prefix) when refused.
  std::optional<HttpPortRequest::Request> Admit(const std::string& key, const HttpPortRequest::Encrypted& encrypted,
                                                const std::function<bool(const std::string& user)>& isContact)
      EXCLUDES(m_mutex);

 private:
  // True the first time a vector (compared without case) is taken.
  bool TakeVector(const std::string& vectorHex) EXCLUDES(m_mutex);

  Mutex m_mutex;
  std::set<std::string> m_seen GUARDED_BY(m_mutex);
  std::deque<std::string> m_order GUARDED_BY(m_mutex);
};
