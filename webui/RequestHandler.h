#pragma once
// What a connection hands each complete request to, and the one-shot login
// key that a successful login hands out: the key admits one request of the
// browser that holds it, which then gets the session cookie.
#include <memory>
#include <string>

#include "platform/Mutex.h"

class Connection;
class Request;
class Response;

class RequestHandler {
 public:
  virtual ~RequestHandler();

  // The reply to send; may be empty (the connection then waits for its time-out).
  virtual std::shared_ptr<Response> HandleRequest(const std::shared_ptr<Connection>& connection,
                                                  const std::shared_ptr<Request>& request) = 0;

  void SetLoginKey(const std::string& key) EXCLUDES(m_mutex);
  void ClearLoginKey() EXCLUDES(m_mutex);
  bool HasLoginKey() const EXCLUDES(m_mutex);
  // True when a key is held and equals the presented one; the key is then
  // gone, so two requests racing with the same key cannot both get in.
  bool TakeLoginKey(const std::string& presented) EXCLUDES(m_mutex);

 private:
  mutable Mutex m_mutex;
  std::string m_loginKey GUARDED_BY(m_mutex);
};

// Equality of two secrets in a time that does not tell how much of them matched.
bool SecretsEqual(const std::string& a, const std::string& b);
