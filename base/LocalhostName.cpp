#include "base/LocalhostName.h"

#include <cstddef>
#include <vector>

namespace {

constexpr std::string_view kLocalhostLabel = "localhost";
constexpr std::string_view kMaskedName = "*.localhost";

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsLabelCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool IsNameCharacter(char c) { return IsLabelCharacter(c) || c == '.'; }

bool IsLocalhostLabel(std::string_view label) {
  if (label.size() != kLocalhostLabel.size()) return false;
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (LowerAscii(label[i]) != kLocalhostLabel[i]) return false;
  }
  return true;
}

// In a run of labels and dots that starts with a label, where its last label
// "localhost" ends; 0 when it has none, or none with a label before it.
std::size_t EndOfLastLocalhostLabel(std::string_view run) {
  std::size_t end = 0;
  std::size_t labelStart = 0;
  bool labelBefore = false;
  for (std::size_t at = 0; at <= run.size(); ++at) {
    if (at < run.size() && run[at] != '.') continue;
    const std::string_view label = run.substr(labelStart, at - labelStart);
    if (labelBefore && IsLocalhostLabel(label)) end = at;
    labelBefore = labelBefore || !label.empty();
    labelStart = at + 1;
  }
  return end;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char lower = LowerAscii(c);
  return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

bool HoldsLocalhost(std::string_view text) {
  for (std::size_t at = text.find_first_of("lL"); at != std::string_view::npos; at = text.find_first_of("lL", at + 1)) {
    if (IsLocalhostLabel(text.substr(at, kLocalhostLabel.size()))) return true;
  }
  return false;
}

}  // namespace

bool IsNameBelowLocalhost(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty() || host.front() == '.' || host.find("..") != std::string_view::npos) return false;
  for (char c : host) {
    if (!IsNameCharacter(c)) return false;
  }
  return EndOfLastLocalhostLabel(host) == host.size();
}

std::string MaskNamesBelowLocalhost(std::string_view text) {
  const bool escaped = text.find('%') != std::string_view::npos;
  if (!escaped && !HoldsLocalhost(text)) return std::string(text);
  // The characters the text stands for, an escape "%XX" read as its byte,
  // and where each of them starts in the text (only when they differ).
  std::string decoded;
  std::vector<std::size_t> starts;
  if (escaped) {
    decoded.reserve(text.size());
    starts.reserve(text.size() + 1);
    for (std::size_t at = 0; at < text.size();) {
      starts.push_back(at);
      const int high = text[at] == '%' && at + 2 < text.size() ? HexDigitValue(text[at + 1]) : -1;
      const int low = high >= 0 ? HexDigitValue(text[at + 2]) : -1;
      decoded += low >= 0 ? static_cast<char>(high * 16 + low) : text[at];
      at += low >= 0 ? 3 : 1;
    }
    starts.push_back(text.size());
    if (!HoldsLocalhost(decoded)) return std::string(text);
  }
  const std::string_view read = escaped ? std::string_view(decoded) : text;
  const auto startOf = [&](std::size_t index) { return escaped ? starts[index] : index; };

  std::string masked;
  std::size_t copied = 0;
  for (std::size_t at = 0; at < read.size();) {
    if (!IsNameCharacter(read[at])) {
      ++at;
      continue;
    }
    std::size_t runEnd = at;
    while (runEnd < read.size() && IsNameCharacter(read[runEnd])) ++runEnd;
    std::size_t first = at;
    while (first < runEnd && read[first] == '.') ++first;
    const std::size_t nameEnd = EndOfLastLocalhostLabel(read.substr(first, runEnd - first));
    if (nameEnd != 0) {
      masked.append(text.substr(copied, startOf(first) - copied));
      masked.append(kMaskedName);
      copied = startOf(first + nameEnd);
    }
    at = runEnd;
  }
  masked.append(text.substr(copied));
  return masked;
}
