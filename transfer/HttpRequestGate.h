#pragma once
// Which encrypted file requests of the HTTP port and the relay this client
// serves: one that decrypts under the session's key to a name, a size and
// a user, whose user is a contact, that came on that user's own connection,
// and whose initial vector it has not taken before.
//
// The requests' cipher (output feedback) has no integrity check, and the
// asking friend knows the plaintext of the request the service made for
// them: they can rewrite its "user=" (and its file) under the same vector.
// So a request is bound to its connection: on the HTTP port it must come
// from the address the service gave for the user it names, and a relayed
// one must name the user the service's relay message names. A vector is
// taken once, so a request cannot be sent again either. Only requests that
// pass the other checks use one up, so strangers cannot fill the set; a
// vector is kept for Limits::keep, and the oldest go when the set holds
// Limits::capacity (the service draws each vector at random). Each kept
// vector is its 32 bytes, so the set's memory is bounded by the capacity.
//
// Any thread; one mutex for the vectors taken.
#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "platform/Mutex.h"
#include "transfer/HttpPortRequest.h"
#include "transfer/RelayQueryCipher.h"

class HttpRequestGate {
 public:
  struct Limits {
    // Vectors kept at most; the oldest go first.
    std::size_t capacity = 65536;
    // How long a vector stays taken (by the environment's monotonic clock).
    std::chrono::seconds keep{3600};
  };
  // The connection a request came on, as the gate checks it against the user the request names.
  struct Origin {
    // How the log names the connection: "a connection from 10.0.0.7", "the relay's request for bob".
    std::string name;
    std::function<bool(const std::string& user)> isContact;
    // The connection is the user's own: it comes from the address the
    // service gave for the user, or the service's relay message names the user.
    std::function<bool(const std::string& user)> isConnectionOf;
    // Told of a request that does not decrypt to one, instead of the log:
    // where anyone can send such requests at will, they are counted.
    std::function<void()> undecryptable{};
  };

  HttpRequestGate() = default;
  explicit HttpRequestGate(Limits limits) : m_limits(limits) {}

  // The request, or nothing (logged with the "HTTP.S.T: " prefix, or told to origin.undecryptable) when refused.
  std::optional<HttpPortRequest::Request> Admit(const std::string& key, const HttpPortRequest::Encrypted& encrypted,
                                                const Origin& origin) EXCLUDES(m_mutex);

  // The vectors kept now.
  std::size_t VectorsKept() const EXCLUDES(m_mutex);

 private:
  using Vector = std::array<unsigned char, RelayQueryCipher::kVectorBytes>;
  struct Taken {
    std::set<Vector>::const_iterator vector;
    std::chrono::steady_clock::time_point at;
  };

  // True the first time a vector (64 hexadecimal digits, compared as bytes) is taken.
  bool TakeVector(const std::string& vectorHex) EXCLUDES(m_mutex);
  // The oldest vector kept goes.
  void Forget() REQUIRES(m_mutex);

  const Limits m_limits{};
  mutable Mutex m_mutex;
  std::set<Vector> m_seen GUARDED_BY(m_mutex);
  std::deque<Taken> m_order GUARDED_BY(m_mutex);  // oldest first
};
