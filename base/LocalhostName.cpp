#include "base/LocalhostName.h"

#include <cstddef>
#include <vector>

#include "platform/AsciiCase.h"

namespace {

constexpr std::string_view kLocalhostLabel = "localhost";
constexpr std::string_view kMaskedName = "*.localhost";

bool IsLabelCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool IsNameCharacter(char c) { return IsLabelCharacter(c) || c == '.'; }

// Tab and line breaks, which a URL parser drops wherever they stand: inside
// a name they hide none of it.
bool IsDropped(char c) { return c == '\t' || c == '\n' || c == '\r'; }

bool IsLocalhostLabel(std::string_view label) {
  if (label.size() != kLocalhostLabel.size()) return false;
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (platform::AsciiLower(label[i]) != kLocalhostLabel[i]) return false;
  }
  return true;
}

// In a run of labels and dots that starts with a label, where its last label
// "localhost" ends; 0 when it has none, or none with a label before it. The
// dropped characters count for nothing inside a label, and end one as a dot
// does: "a\n.local\thost" ends after "host", "a.localhost\nb" before "\n".
std::size_t EndOfLastLocalhostLabel(std::string_view run) {
  std::size_t end = 0;
  bool labelBefore = false;
  // The label's letters so far, one more than "localhost" at most, and where the last of them ends.
  std::string label;
  std::size_t lettersEnd = 0;
  for (std::size_t at = 0; at <= run.size(); ++at) {
    const bool labelEnds = at == run.size() || run[at] == '.';
    if (!labelEnds && !IsDropped(run[at])) {
      if (label.size() <= kLocalhostLabel.size()) label += run[at];
      lettersEnd = at + 1;
      continue;
    }
    if (labelBefore && IsLocalhostLabel(label)) end = lettersEnd;
    if (!labelEnds) continue;
    labelBefore = labelBefore || !label.empty();
    label.clear();
  }
  return end;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char lower = platform::AsciiLower(c);
  return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

bool HoldsLocalhost(std::string_view text) {
  std::string kept;
  if (text.find_first_of("\t\n\r") != std::string_view::npos) {
    for (char c : text) {
      if (!IsDropped(c)) kept += c;
    }
    text = kept;
  }
  for (std::size_t at = text.find_first_of("lL"); at != std::string_view::npos; at = text.find_first_of("lL", at + 1)) {
    if (IsLocalhostLabel(text.substr(at, kLocalhostLabel.size()))) return true;
  }
  return false;
}

// The characters a text stands for, every escape "%XX" read as its byte,
// also one that decoding makes ("%252e" is "%2e", which is "."), and where
// each of them starts in the text: character i stands for text[starts[i],
// starts[i + 1]), the last entry being the text's end.
struct Decoded {
  std::string characters;
  std::vector<std::size_t> starts;
};

Decoded DecodeAtEveryDepth(std::string_view text) {
  Decoded decoded;
  std::string& out = decoded.characters;
  out.reserve(text.size());
  decoded.starts.reserve(text.size() + 1);
  for (std::size_t at = 0; at < text.size(); ++at) {
    out += text[at];
    decoded.starts.push_back(at);
    // Each step makes three characters one, so the whole text takes linear time whatever its depth.
    while (out.size() >= 3 && out[out.size() - 3] == '%') {
      const int high = HexDigitValue(out[out.size() - 2]);
      const int low = high >= 0 ? HexDigitValue(out.back()) : -1;
      if (low < 0) break;
      out.resize(out.size() - 3);
      out += static_cast<char>(high * 16 + low);
      decoded.starts.resize(decoded.starts.size() - 2);
    }
  }
  decoded.starts.push_back(text.size());
  return decoded;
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
  Decoded decoded;
  if (escaped) {
    decoded = DecodeAtEveryDepth(text);
    if (!HoldsLocalhost(decoded.characters)) return std::string(text);
  }
  const std::string_view read = escaped ? std::string_view(decoded.characters) : text;
  const auto startOf = [&](std::size_t index) { return escaped ? decoded.starts[index] : index; };

  std::string masked;
  std::size_t copied = 0;
  for (std::size_t at = 0; at < read.size();) {
    if (!IsNameCharacter(read[at])) {
      ++at;
      continue;
    }
    std::size_t runEnd = at;
    while (runEnd < read.size() && (IsNameCharacter(read[runEnd]) || IsDropped(read[runEnd]))) ++runEnd;
    std::size_t first = at;
    while (first < runEnd && (read[first] == '.' || IsDropped(read[first]))) ++first;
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
