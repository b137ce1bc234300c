/*
 * Scans the text once with a moving position, cuts out one element at a time and looks up its
 * type, date and text inside that slice alone. A message is appended only after every check has
 * passed, so no half-filled one is returned.
 */
#include "peers/HistoryFileParser.h"

#include "base/Text.h"

namespace {

// The value between `key` and the next double quote; false when missing.
bool AttributeValue(const std::string& element, const std::string& key, std::string& value) {
  // This is a plain substring search, so key must include the opening quote: type=" on type="sent"
  // yields sent.
  const std::size_t start = element.find(key);
  if (start == std::string::npos) return false;
  const std::size_t from = start + key.size();
  const std::size_t end = element.find('"', from);
  if (end == std::string::npos) return false;
  value = element.substr(from, end - from);
  return true;
}

}  // namespace

std::vector<HistoryMessage> ParseHistoryFile(const std::string& content) {
  static const std::string kOpen = "<im";
  static const std::string kClose = "</im>";
  static const std::string kCdata = "<![CDATA[";
  static const std::string kCdataEnd = "]]>";
  std::vector<HistoryMessage> messages;
  std::size_t position = 0;
  while (true) {
    const std::size_t start = content.find(kOpen, position);
    if (start == std::string::npos) break;
    const std::size_t end = content.find(kClose, start);
    if (end == std::string::npos) break;
    const std::string element = content.substr(start, end - start);
    // Moving on before the checks lets each continue below go to the next element instead of
    // finding this one again.
    position = end + kClose.size();

    std::string typeWord;
    std::string dateText;
    if (!AttributeValue(element, "type=\"", typeWord) || !AttributeValue(element, "date=\"", dateText)) continue;
    HistoryMessage message;
    if (typeWord == "received") {
      // Not 1, the type that TriggerMessagesInsertNew counts into Contacts.im.
      message.type = 0;
    } else if (typeWord == "sent") {
      message.type = 2;
    } else if (typeWord == "not_sent") {
      message.type = 3;
    } else {
      continue;
    }
    std::uint64_t date = 0;
    // The range is checked before the cast: 9223372036854775807 passes, one more would not fit the
    // signed date.
    if (!StringToUInt64(dateText, date) || date > static_cast<std::uint64_t>(INT64_MAX)) continue;
    message.date = static_cast<std::int64_t>(date);
    const std::size_t cdata = element.find(kCdata);
    if (cdata == std::string::npos) continue;
    const std::size_t textStart = cdata + kCdata.size();
    const std::size_t cdataEnd = element.find(kCdataEnd, textStart);
    if (cdataEnd == std::string::npos) continue;
    // An empty CDATA section gives an empty text, and the message is still kept.
    message.text = element.substr(textStart, cdataEnd - textStart);
    messages.push_back(std::move(message));
  }
  return messages;
}
