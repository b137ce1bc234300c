/*
 * Puts replacement values into streamed text by matching, at each position, against the bytes kept
 * from earlier calls joined to the new piece. Feed and Finish share one routine and differ only in
 * whether an undecided tail may be kept for the next call.
 */
#include "webui/PlaceholderReplacer.h"

PlaceholderReplacer::PlaceholderReplacer(Pairs pairs) {
  for (auto& pair : pairs) {
    if (!pair.first.empty()) m_pairs.push_back(std::move(pair));
  }
}

std::string PlaceholderReplacer::Feed(std::string_view piece) { return Replace(piece, false); }

std::string PlaceholderReplacer::Finish() { return Replace({}, true); }

std::string PlaceholderReplacer::Replace(std::string_view piece, bool last) {
  if (m_pairs.empty()) return std::string(piece);
  std::string text = std::move(m_held);
  // A moved-from string has an unspecified value, so it is emptied before the loop may refill it.
  m_held.clear();
  text.append(piece);
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::string_view rest = std::string_view(text).substr(at);
    const std::pair<std::string, std::string>* longest = nullptr;
    bool mayStartLonger = false;
    for (const auto& pair : m_pairs) {
      const std::string& placeholder = pair.first;
      if (rest.size() >= placeholder.size()) {
        if (rest.compare(0, placeholder.size(), placeholder) == 0 &&
            (!longest || placeholder.size() > longest->first.size())) {
          longest = &pair;
        }
      } else if (!last && placeholder.compare(0, rest.size(), rest) == 0) {
        // Longer than any that can match here: the next piece decides.
        mayStartLonger = true;
      }
    }
    // With "ab" and "abc" listed, a piece ending in "ab" waits although "ab" already matches.
    if (mayStartLonger) {
      m_held.assign(rest);
      break;
    }
    if (longest) {
      out += longest->second;
      at += longest->first.size();
      continue;
    }
    out += text[at];
    ++at;
  }
  return out;
}
