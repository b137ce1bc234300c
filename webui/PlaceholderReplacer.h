#pragma once
// Replaces placeholders in text that arrives in pieces of any size: a
// placeholder split between two pieces (or two lines) is still replaced.
// It holds back at most the longest placeholder's length less one byte, so
// memory stays bounded however long a line is. The text is scanned once,
// left to right; at each position the longest placeholder that starts there
// wins (the first in list order among equals), whatever the pieces, and a
// value put in is never searched again, so a value from a user cannot
// smuggle in another placeholder.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class PlaceholderReplacer {
 public:
  using Pairs = std::vector<std::pair<std::string, std::string>>;

  // Pairs with an empty placeholder are ignored.
  explicit PlaceholderReplacer(Pairs pairs);

  bool Empty() const { return m_pairs.empty(); }
  // The replaced text of everything fed so far that can no longer be the
  // start of a placeholder.
  std::string Feed(std::string_view piece);
  // The rest, at the end of the text.
  std::string Finish();

 private:
  // last: no piece follows, so nothing is held back.
  std::string Replace(std::string_view piece, bool last);

  Pairs m_pairs;
  std::string m_held;
};
