#include "webui/PlaceholderReplacer.h"

PlaceholderReplacer::PlaceholderReplacer(Pairs pairs) {
  for (auto& pair : pairs) {
    if (!pair.first.empty()) m_pairs.push_back(std::move(pair));
  }
}

std::string PlaceholderReplacer::Feed(std::string_view piece) {
  if (m_pairs.empty()) return std::string(piece);
  std::string text = std::move(m_held);
  m_held.clear();
  text.append(piece);
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::string_view rest = std::string_view(text).substr(at);
    bool replaced = false;
    bool mayStartOne = false;
    for (const auto& [placeholder, value] : m_pairs) {
      if (rest.size() >= placeholder.size()) {
        if (rest.compare(0, placeholder.size(), placeholder) == 0) {
          out += value;
          at += placeholder.size();
          replaced = true;
          break;
        }
      } else if (placeholder.compare(0, rest.size(), rest) == 0) {
        mayStartOne = true;
      }
    }
    if (replaced) continue;
    if (mayStartOne) {
      // Only a placeholder's beginning so far: wait for the next piece.
      m_held.assign(rest);
      break;
    }
    out += text[at];
    ++at;
  }
  return out;
}

std::string PlaceholderReplacer::Finish() {
  std::string rest = std::move(m_held);
  m_held.clear();
  return rest;
}
