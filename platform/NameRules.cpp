/*
 * Decides from the text alone, never from the disk, whether a name may be a path component, a
 * listing entry or a friend's name. IsSafePathComponent is the base of the path, tree, download,
 * user id and requested-file checks, so a change to it reaches them all. CheckFriendName stands
 * apart and decodes the name itself, to tell which rule is broken. A reason pointer may be null;
 * it is written on refusal and left untouched on success.
 */
#include "platform/NameRules.h"

#include "platform/Utf8.h"

namespace platform {

namespace {

// C1 controls (U+0080 to U+009F) as UTF-8; the text is valid UTF-8 already.
bool HasC1Control(std::string_view text) {
  // In valid UTF-8 the byte C2 only starts a sequence, so a pair C2 80 to C2 9F is one C1 control;
  // C2 A0, the no-break space, passes. Writing i + 1 < size avoids the wrap of size - 1 on empty
  // text.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) == 0xC2 && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      return true;
    }
  }
  return false;
}

bool IsTextWithoutControls(std::string_view text) { return IsPlainUtf8Text(text) && !HasC1Control(text); }

// Returns false so that a check can record why and refuse in one statement.
bool Refuse(std::string* reason, const std::string& why) {
  if (reason) *reason = why;
  return false;
}

}  // namespace

bool IsSafePathComponent(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\") == std::string_view::npos && IsTextWithoutControls(name);
}

bool IsCleanAbsolutePath(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.size() > kMaxLocalPathBytes) return false;
  if (path == "/") return true;
  std::size_t start = 1;
  while (true) {
    const std::size_t slash = path.find('/', start);
    // For "/a/b" this tests "a", then "b". "//a" and "/a/" each give an empty component and fail;
    // in "/a/" start equals the size, which substr still accepts.
    if (!IsSafePathComponent(path.substr(start, slash == std::string_view::npos ? slash : slash - start))) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool IsFriendTreeComponent(std::string_view name) {
  return IsSafePathComponent(name) && name.find(':') == std::string_view::npos;
}

bool IsFriendTreeEntry(std::string_view name, std::size_t parentPathBytes, std::string* reason) {
  if (!IsFriendTreeComponent(name)) {
    return Refuse(reason, "a name that cannot be part of a path (empty, \".\", \"..\", \"/\", \"\\\", \":\" or a "
                          "control character)");
  }
  // The separator counts only below a parent: 4000 + 1 + 95 = 4096 bytes still fits, one more does
  // not. At the top the name stands alone.
  if (parentPathBytes + (parentPathBytes > 0 ? 1 : 0) + name.size() > kMaxFriendTreePathBytes) {
    return Refuse(reason, "a path too long");
  }
  return true;
}

bool IsSafeDownloadName(std::string_view name) { return IsFriendTreeComponent(name); }

bool IsUsableUserId(std::string_view id) { return id.size() <= 200 && IsSafePathComponent(id); }

bool IsListableText(std::string_view text, std::string* reason) {
  if (text.empty()) return Refuse(reason, "an empty name");
  if (!IsTextWithoutControls(text)) {
    return Refuse(reason, "not UTF-8, or it holds a line break or another control character");
  }
  // A marker is found anywhere in the text and by exact case: "filename=x" is refused for "name=".
  for (std::string_view marker : kListingMarkers) {
    if (text.find(marker) != std::string_view::npos) {
      return Refuse(reason, "it holds \"" + std::string(marker) + "\", which readers take for an attribute");
    }
  }
  return true;
}

bool IsListableName(std::string_view name, std::string* reason) {
  if (!IsListableText(name, reason)) return false;
  // Empty names and control characters were refused above, so the cases this message lists are the
  // ones left.
  if (!IsSafePathComponent(name)) return Refuse(reason, "it is \".\" or \"..\", or holds \"/\" or \"\\\"");
  return true;
}

FriendNameProblem CheckFriendName(std::string_view name) {
  if (name.empty()) return FriendNameProblem::kEmpty;
  const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
  // The scan goes on after a problem is found, because a later one may outrank it: bad UTF-8 beats
  // a control character, which beats a forbidden one. A ":" followed by a tab is therefore
  // reported as a control character.
  FriendNameProblem found = FriendNameProblem::kNone;
  for (std::size_t at = 0; at < name.size();) {
    const Utf8Sequence sequence = DecodeUtf8At(bytes, name.size(), at);
    if (!sequence.valid) return FriendNameProblem::kNotUtf8;
    const char32_t cp = sequence.cp;
    // Covers C0, DEL and C1 in one test on the decoded value, and overwrites a forbidden character
    // found earlier.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      found = FriendNameProblem::kControlCharacter;
    } else if (found == FriendNameProblem::kNone && cp < 0x80 &&
               kFriendNameForbidden.find(static_cast<char>(cp)) != std::string_view::npos) {
      // The cp < 0x80 test must precede the cast to char: U+013A would otherwise be cut to 3A,
      // which is ":".
      found = FriendNameProblem::kForbiddenCharacter;
    }
    at += sequence.length;
  }
  if (found != FriendNameProblem::kNone) return found;
  // back() needs the early return for an empty name. The end is tested before the length, so an
  // overlong name ending in a dot is reported for the dot.
  if (name.back() == '.' || name.back() == ' ') return FriendNameProblem::kEndsWithDotOrBlank;
  // Bytes count, not characters: 33 letters of two bytes each make 66 and are too long.
  return name.size() > kMaxFriendNameBytes ? FriendNameProblem::kTooLong : FriendNameProblem::kNone;
}

const char* FriendNameProblemWord(FriendNameProblem problem) {
  // Without a default label, compilers can warn when a new problem has no word here.
  switch (problem) {
    case FriendNameProblem::kNone: return "";
    case FriendNameProblem::kEmpty: return "empty";
    case FriendNameProblem::kNotUtf8: return "not-utf8";
    case FriendNameProblem::kControlCharacter: return "control";
    case FriendNameProblem::kForbiddenCharacter: return "forbidden";
    case FriendNameProblem::kEndsWithDotOrBlank: return "end";
    case FriendNameProblem::kTooLong: return "too-long";
    case FriendNameProblem::kTaken: return "taken";
  }
  return "";
}

std::optional<std::vector<std::string>> SplitFriendFileName(const std::string& name, std::string* reason) {
  const auto refuse = [reason](const char* why) -> std::optional<std::vector<std::string>> {
    if (reason) *reason = why;
    return std::nullopt;
  };
  if (name.empty()) return refuse("the name is empty");
  if (name.size() > kMaxFriendFileNameBytes) return refuse("the name is too long");
  std::vector<std::string> components;
  std::string::size_type start = 0;
  while (true) {
    const std::string::size_type end = name.find('\\', start);
    std::string component = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The split has used up every "\", so "/" is the separator left to refuse. A "\" at the start,
    // at the end or doubled gives an empty component and fails here.
    if (!IsSafePathComponent(component)) {
      return refuse("a component is empty, \".\" or \"..\", holds \"/\" or a control character, or is not UTF-8");
    }
    if (component.size() > kMaxFriendNameComponentBytes) return refuse("a component is too long");
    components.push_back(std::move(component));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // "share" alone is refused; "share\a" gives two components and passes.
  if (components.size() < 2) return refuse("the name has no path inside a share");
  return components;
}

}  // namespace platform
