// The service's answer to "http_transfer_request": where the asker fetches
// a file of its friend over HTTP. The asker's query names the file
// ("file=", "size=", maybe "thumb="); the service makes the owner's request
// of it with the asker as its user, encrypts it under the owner's session
// key with a fresh random vector and answers the asker with the owner's
// address ("orig_to", "orig_query", "host", "port", "query"). When the
// owner's direct port is not open the address is the HTTP relay's, and
// the owner is told to serve the request there ("http_proxy_transfer_request").
#include <openssl/rand.h>

#include "base/Logger.h"
#include "tools/local-service/LocalService.h"
#include "tools/local-service/ServiceSession.h"
#include "transfer/HttpPortRequest.h"
#include "transfer/RelayQueryCipher.h"

namespace localservice {

void LocalService::AnswerHttpTransferRequest(ServiceSession& from, ServiceSession& owner, const Message& message,
                                             const std::string& query) {
  // The asker's query names the owner as its user; the owner's request names the asker.
  std::optional<HttpPortRequest::Request> request = HttpPortRequest::ParseQuery(query);
  const std::string sessionId = SessionOf(owner.UserId());
  if (!request || sessionId.empty()) {
    Log("LOCAL_SERVICE: 'http_transfer_request' of '" + from.UserId() + "' names no file of '" + owner.UserId() +
        "' or '" + owner.UserId() + "' has no session; not answered");
    return;
  }
  request->user = from.UserId();
  std::string vector(RelayQueryCipher::kVectorBytes, '\0');
  std::optional<std::string> cipher;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(vector.data()), static_cast<int>(vector.size())) == 1) {
    cipher = RelayQueryCipher::Encrypt(RelayQueryCipher::KeyForSession(sessionId), vector,
                                       HttpPortRequest::MakeQuery(*request));
  }
  if (!cipher) {
    Log("LOCAL_SERVICE: the request of '" + from.UserId() + "' could not be encrypted; not answered");
    return;
  }
  const std::string encrypted = "de=" + RelayQueryCipher::ToHex(*cipher) + "&iv=" + RelayQueryCipher::ToHex(vector);
  const bool relayed = owner.DirectOpen() != 1;
  Message answer("http_transfer_request");
  answer.SetString("orig_to", owner.UserId());
  answer.SetString("orig_query", query);
  answer.SetString("host", relayed ? m_settings.httpRelayHost : owner.IpAddress());
  answer.SetLong("port", relayed ? HttpRelayPort() : owner.HttpPort());
  answer.SetString("query", encrypted);
  if (relayed) {
    Message toOwner("http_proxy_transfer_request");
    toOwner.SetString("from", from.UserId());
    toOwner.SetString("proxy_host", m_settings.httpRelayHost);
    toOwner.SetLong("proxy_port", HttpRelayPort());
    toOwner.SetString("query", encrypted);
    if (!PassOn(from, owner, message, toOwner)) return;
  }
  from.Deliver(answer);
}

}  // namespace localservice
