// What reaches the HTTP transfer port from anyone: a request head, then the
// query it carries decrypted with a fixed key, and the same bytes as the
// relay's query and as a decrypted request. Whatever comes, nothing is read
// past the input, a request taken has a name, a user and a size that is no
// negative number, a thumbnail within its range, and reads back the same
// from the query the service would make of it; the reply's head built for
// its name has exactly its fixed lines.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "transfer/HttpPortRequest.h"
#include "transfer/RelayQueryCipher.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckRequest(std::string_view plain) {
  const auto request = HttpPortRequest::ParseQuery(plain);
  if (!request) return;
  Check(!request->file.empty() && !request->user.empty() && request->size >= 0);
  Check(request->thumbnail == 0 ||
        (request->thumbnail >= 1 && request->thumbnail <= HttpPortRequest::kMaxThumbnail));
  const auto again = HttpPortRequest::ParseQuery(HttpPortRequest::MakeQuery(*request));
  Check(again && again->file == request->file && again->user == request->user && again->size == request->size &&
        again->thumbnail == request->thumbnail);
  const std::string head = HttpPortRequest::ReplyHead(request->file, -1, request->size);
  Check(std::count(head.begin(), head.end(), '\n') == 9);
}

void CheckDecrypted(const HttpPortRequest::Encrypted& encrypted) {
  static const std::string key = RelayQueryCipher::KeyForSession("fuzz");
  const auto plain = RelayQueryCipher::Decrypt(key, encrypted.data, encrypted.vector);
  if (!plain) return;
  Check(encrypted.vector.size() == 2 * RelayQueryCipher::kVectorBytes);
  Check(plain->size() <= encrypted.data.size() / 2 && plain->find('\0') == std::string::npos);
  CheckRequest(*plain);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto encrypted = HttpPortRequest::ParseHead(input)) {
    Check(encrypted->data.size() + encrypted->vector.size() <= size);
    CheckDecrypted(*encrypted);
  }
  if (const auto encrypted = HttpPortRequest::SplitRelayQuery(input)) CheckDecrypted(*encrypted);
  CheckRequest(input);
  return 0;
}
