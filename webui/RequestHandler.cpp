#include "webui/RequestHandler.h"

#include <openssl/crypto.h>

RequestHandler::~RequestHandler() = default;

void RequestHandler::SetLoginKey(const std::string& key) {
  MutexLock lock(m_mutex);
  m_loginKey = key;
}

void RequestHandler::ClearLoginKey() {
  MutexLock lock(m_mutex);
  m_loginKey.clear();
}

bool RequestHandler::HasLoginKey() const {
  MutexLock lock(m_mutex);
  return !m_loginKey.empty();
}

bool RequestHandler::TakeLoginKey(const std::string& presented) {
  MutexLock lock(m_mutex);
  if (m_loginKey.empty() || !SecretsEqual(m_loginKey, presented)) return false;
  m_loginKey.clear();
  return true;
}

bool SecretsEqual(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}
