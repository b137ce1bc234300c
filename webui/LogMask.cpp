/*
 * Cuts secret values out of text before it is logged. HeaderLogLine picks the treatment by header
 * name and passes URLs to MaskSecretsInTarget, which leaves the part before the '?' alone and
 * gives the query to MaskSecretParams. Parameter names stay, so a log line still shows what was
 * sent.
 */
#include "webui/LogMask.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "base/Text.h"

namespace {

bool IsSecretName(const std::string& encodedName) {
  static constexpr std::array<const char*, 7> kSecrets = {"sid", "lip", "key", "passwd", "oldpass", "pass1", "pass2"};
  // The parser decodes names, so "pass%77d" is the password too.
  std::string name = UrlDecodeString(encodedName);
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front()))) name.erase(0, 1);
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
  return std::any_of(kSecrets.begin(), kSecrets.end(), [&](const char* secret) { return name == secret; });
}

}  // namespace

std::string MaskSecretParams(const std::string& params) {
  std::string masked;
  masked.reserve(params.size());
  std::size_t start = 0;
  // The "<=" lets an empty last piece through: "a=1&" has size 4, and the pass at start 4 adds
  // nothing and ends the loop.
  while (start <= params.size()) {
    const std::size_t end = std::min(params.find('&', start), params.size());
    const std::string piece = params.substr(start, end - start);
    const std::size_t equals = piece.find('=');
    // "a=1&sid=9" becomes "a=1&sid="; a piece without '=' has no value to cut and is copied whole.
    masked += equals != std::string::npos && IsSecretName(piece.substr(0, equals)) ? piece.substr(0, equals + 1)
                                                                                   : piece;
    if (end < params.size()) masked += '&';
    start = end + 1;
  }
  return masked;
}

std::string MaskSecretsInTarget(const std::string& target) {
  const std::size_t question = target.find('?');
  if (question == std::string::npos) return target;
  return target.substr(0, question + 1) + MaskSecretParams(target.substr(question + 1));
}

std::string HeaderLogLine(const std::string& name, const std::string& value) {
  const std::string key = AsciiLower(name);
  if (key == "cookie" || key == "set-cookie" || key == "authorization") return name;
  if (key == "referer" || key == "location") return name + ": " + MaskSecretsInTarget(value);
  return name + ": " + value;
}
