#include "transfer/TransferLists.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <numeric>
#include <span>
#include <string_view>

#include "base/Text.h"
#include "transfer/TransferHistory.h"
#include "transfer/TransferTypes.h"

namespace {

// The list's text: every line goes after a line break into the one buffer;
// where a caller wants the lines one by one, their starts are noted too.
class XmlOut {
 public:
  XmlOut(std::string& text, std::vector<std::size_t>* starts) : m_text(text), m_starts(starts) {}
  std::string& Line() {
    m_text.push_back('\n');
    if (m_starts) m_starts->push_back(m_text.size());
    return m_text;
  }

 private:
  std::string& m_text;
  std::vector<std::size_t>* m_starts;
};

// Text that XML takes as it is: printable ASCII without markup characters.
bool IsPlainText(std::string_view text) {
  for (const char c : text) {
    if (c < 0x20 || c > 0x7E || c == '<' || c == '>' || c == '&' || c == '"' || c == '\'') return false;
  }
  return true;
}

// Appends name="value" and a blank; the value as it is.
void AppendAttribute(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append("=\"").append(value).append("\" ");
}

void AppendEscapedAttribute(std::string& out, std::string_view name, const std::string& value) {
  if (IsPlainText(value)) {
    AppendAttribute(out, name, value);
  } else {
    AppendAttribute(out, name, XmlEscape(value));
  }
}

// name="decimal", without the stream machinery the lists would otherwise spend most of their time in.
void AppendNumberAttribute(std::string& out, std::string_view name, std::int64_t value) {
  char text[24];
  const auto written = std::to_chars(text, text + sizeof text, value);
  AppendAttribute(out, name, std::string_view(text, static_cast<std::size_t>(written.ptr - text)));
}

void AppendRateAttribute(std::string& out, const TransferHistoryRow& row) {
  if (row.status == kTransferTransferring) {
    AppendNumberAttribute(out, "rate", row.rate);
  } else {
    out.append("rate=\"\" ");
  }
}

// progress / size with two decimals, written in place.
void AppendProgressAttribute(std::string& out, std::int64_t progress, std::int64_t size) {
  char text[400];  // room for any double in fixed notation
  const std::size_t length = TransferLists::ProgressText(progress, size, text, sizeof text);
  AppendAttribute(out, "progress", std::string_view(text, length));
}

// The user id, then the name's parts split at backslashes, as views into
// the row; parts beyond the depth limit stay joined in the last one.
void PathParts(const TransferHistoryRow& row, std::vector<std::string_view>& parts) {
  parts.clear();
  parts.push_back(row.user);
  const std::string_view name = row.name;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = name.find('\\', start);
    if (end == std::string_view::npos || parts.size() + 1 == TransferLists::kMaxDepth) {
      parts.push_back(name.substr(start));
      return;
    }
    parts.push_back(name.substr(start, end - start));
    start = end + 1;
  }
}

// Rows come in name order, so the child found last is often the one asked for again.
TransferListItem* FindChild(TransferListItem& item, std::string_view name, std::size_t& hint) {
  if (hint < item.children.size() && item.children[hint].row.name == name) return &item.children[hint];
  for (std::size_t i = 0; i < item.children.size(); ++i) {
    if (item.children[i].row.name == name) {
      hint = i;
      return &item.children[i];
    }
  }
  return nullptr;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void AddRow(TransferListItem& item, const TransferHistoryRow& row) {
  if (row.deleted) return;
  item.row.size += row.size;
  item.row.progress += row.progress;
  item.row.rate += row.rate;
  item.row.deleted = 0;
  item.row.status = row.status == kTransferTransferring || item.row.status == kTransferTransferring
                        ? kTransferTransferring
                        : kTransferCompleted;
}

TransferListItem NewItem(const TransferHistoryRow& row, std::string_view name) {
  TransferListItem item;  // the user id is the friend item's name; nothing below needs it
  item.row.name = name;
  item.row.up = row.up;
  item.row.rate = row.rate;
  item.row.size = row.size;
  item.row.progress = row.progress;
  item.row.status = row.status;
  item.row.type = row.type;
  item.row.deleted = row.deleted;
  item.row.changed_time = row.changed_time;
  if (row.deleted) {
    item.row.status = kTransferCompleted;
    item.row.size = 0;
    item.row.progress = 0;
    item.row.rate = 0;
  }
  return item;
}

void AppendPictureLine(std::string& out, const TransferHistoryRow& row) {
  out.append("<file ");
  AppendEscapedAttribute(out, "name", row.name);
  out.append("type=\"album\" ");
  AppendEscapedAttribute(out, "user", row.user);
  AppendRateAttribute(out, row);
  AppendNumberAttribute(out, "size", row.size);
  AppendNumberAttribute(out, "statusid", row.status);
  AppendProgressAttribute(out, row.progress, row.size);
  out.append("/>");
}

// A line's break, tags, attribute names and numbers, besides its name.
constexpr std::size_t kBytesPerLine = 112;

// Room for the lines of the rows (a file's and about one folder's each) and
// for a caller's opening and closing, so that the text is seldom moved
// while it grows; pages never written to cost nothing.
std::size_t ListBytes(const std::vector<const TransferHistoryRow*>& rows) {
  std::size_t bytes = 256;
  for (const TransferHistoryRow* row : rows) bytes += 2 * (kBytesPerLine + row->name.size());
  return bytes;
}

}  // namespace

bool TransferItemLess(const TransferListItem& a, const TransferListItem& b) {
  const bool aGroup = !a.children.empty();
  const bool bGroup = !b.children.empty();
  if (aGroup != bGroup) return aGroup;
  const std::string& x = a.row.name;
  const std::string& y = b.row.name;
  return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(),
                                      [](char p, char q) { return Lower(p) < Lower(q); });
}

namespace {

// The lines of text written with their starts noted.
void SplitLines(const std::string& text, const std::vector<std::size_t>& starts, std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] - 1 : text.size();
    lines.emplace_back(text, starts[i], end - starts[i]);
  }
}

// Folders of a few items are the most (an album of one or two files): their
// order is sorted in place on the stack, with no allocation.
constexpr std::size_t kSmallGroup = 16;

// The indexes of item's children in TransferItemLess order (a stable sort),
// into small when they fit; the items themselves are heavy to move.
std::span<const std::size_t> SortedOrder(const TransferListItem& item, std::array<std::size_t, kSmallGroup>& small,
                                         std::vector<std::size_t>& large) {
  const std::size_t count = item.children.size();
  const auto less = [&item](std::size_t a, std::size_t b) {
    return TransferItemLess(item.children[a], item.children[b]);
  };
  if (count > kSmallGroup) {
    large.resize(count);
    std::iota(large.begin(), large.end(), std::size_t{0});
    std::stable_sort(large.begin(), large.end(), less);
    return large;
  }
  // An insertion sort, stable: an item moves only past those strictly greater.
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t at = i;
    for (; at > 0 && less(i, small[at - 1]); --at) small[at] = small[at - 1];
    small[at] = i;
  }
  return std::span<const std::size_t>(small.data(), count);
}

// The children of item in TransferItemLess order, recursively.
void AppendItems(TransferListItem& item, XmlOut& out) {
  std::array<std::size_t, kSmallGroup> small;
  std::vector<std::size_t> large;
  for (const std::size_t index : SortedOrder(item, small, large)) {
    TransferListItem& child = item.children[index];
    const TransferHistoryRow& row = child.row;
    const bool group = !child.children.empty();
    std::string& line = out.Line();
    line.append("<file ");
    AppendEscapedAttribute(line, group ? "fid" : "name", row.name);
    AppendRateAttribute(line, row);
    AppendNumberAttribute(line, "size", row.size);
    AppendProgressAttribute(line, row.progress, row.size);
    line.append(row.deleted ? "deleted=\"1\" " : "deleted=\"0\" ");
    if (!group) {
      AppendNumberAttribute(line, "statusid", row.status);
      // When the file last changed: the history's date of a finished transfer.
      AppendNumberAttribute(line, "changed", row.changed_time);
      line.append("/>");
      continue;
    }
    line.append(">");
    AppendItems(child, out);
    out.Line().append("</file>");
  }
}

const char* const kOpening[] = {"", "<file fid=\"Downloads\">", "<file fid=\"Uploads\">", "<file fid=\"Photo\">"};

bool IsList(int code) { return code >= TransferLists::kDownloads && code <= TransferLists::kPictures; }

// The pictures' flat list, written straight from the rows; returns the count of all of them.
int WritePictures(const std::vector<const TransferHistoryRow*>& rows, std::int64_t since, std::size_t limit,
                  XmlOut& out) {
  std::size_t written = 0;
  for (const TransferHistoryRow* row : rows) {
    if (row->changed_time < since - 1) continue;
    if (limit != 0 && written >= limit) break;
    AppendPictureLine(out.Line(), *row);
    ++written;
  }
  return static_cast<int>(rows.size());
}

// The tree of a downloads or uploads list; returns the count of recent rows.
int BuildTree(TransferListItem& root, const std::vector<const TransferHistoryRow*>& rows, std::int64_t since,
              std::size_t limit) {
  const int count = TransferLists::BuildTransferGroups(root, rows, since, true, limit);
  // Old rows only add to what recent ones made: with none, an unchanged list's poll is done.
  if (!root.children.empty()) TransferLists::BuildTransferGroups(root, rows, since, false, 0);
  return count;
}

void WriteTree(int code, TransferListItem& root, XmlOut& out) {
  out.Line().append(kOpening[code]);
  AppendItems(root, out);
  out.Line().append("</file>");
}

// Appends the list of the rows to text, noting the lines' starts when asked; returns its count.
int WriteList(int code, const std::vector<const TransferHistoryRow*>& rows, std::int64_t since, std::size_t limit,
              std::string& text, std::vector<std::size_t>* starts) {
  if (!IsList(code)) return 0;
  XmlOut out(text, starts);
  text.reserve(text.size() + ListBytes(rows));
  if (code == TransferLists::kPictures) {
    out.Line().append(kOpening[code]);
    const int count = WritePictures(rows, since, limit, out);
    out.Line().append("</file>");
    return count;
  }
  TransferListItem root;
  const int count = BuildTree(root, rows, since, limit);
  WriteTree(code, root, out);
  return count;
}

// The list read from the history. The tree is built while the history's
// lock is held, from the rows themselves, which is quicker than copying
// them; it owns its names, so it is written after the lock is let go.
int ReadList(const TransferHistory& history, int code, const std::string& user, std::int64_t since,
             std::size_t limit, std::string& text, std::vector<std::size_t>* starts) {
  if (!IsList(code)) return 0;
  int count = 0;
  if (code == TransferLists::kPictures) {
    history.ReadEntries(0, kTransferKindAlbumItem, user, false,
                        [&](const std::vector<const TransferHistoryRow*>& rows) {
                          count = WriteList(code, rows, since, limit, text, starts);
                        });
    return count;
  }
  TransferListItem root;
  const int up = code == TransferLists::kUploads ? 1 : 0;
  if (since > 0 && history.LatestChange(up) < since - 1) {
    // Nothing changed since: no row is read (the page's poll of a list at rest).
    XmlOut out(text, starts);
    WriteTree(code, root, out);
    return 0;
  }
  std::size_t bytes = 0;
  history.ReadEntries(up, kTransferKindFile, user, since > 0,
                      [&](const std::vector<const TransferHistoryRow*>& rows) {
                        count = BuildTree(root, rows, since, limit);
                        bytes = ListBytes(rows);
                      });
  text.reserve(text.size() + bytes);
  XmlOut out(text, starts);
  WriteTree(code, root, out);
  return count;
}

std::vector<const TransferHistoryRow*> Pointers(const std::vector<TransferHistoryRow>& rows) {
  std::vector<const TransferHistoryRow*> pointers;
  pointers.reserve(rows.size());
  for (const TransferHistoryRow& row : rows) pointers.push_back(&row);
  return pointers;
}

}  // namespace

std::size_t TransferLists::ProgressText(std::int64_t progress, std::int64_t size, char* text, std::size_t room) {
  if (size == 0) {
    const std::string_view fixed = progress != 0 ? "1.00" : "0.00";
    return static_cast<std::size_t>(std::copy(fixed.begin(), fixed.end(), text) - text);
  }
  const auto written = std::to_chars(text, text + room, static_cast<double>(progress) / static_cast<double>(size),
                                     std::chars_format::fixed, 2);
  return static_cast<std::size_t>(written.ptr - text);
}

std::string TransferLists::ProgressText(std::int64_t progress, std::int64_t size) {
  char text[400];  // room for any double in fixed notation
  return std::string(text, ProgressText(progress, size, text, sizeof text));
}

bool TransferLists::KnowsChangesSince(const TransferHistory& history, int code, std::int64_t since) {
  // The pictures' list never tells of removals; since 0 asks for everything.
  if (since <= 0 || (code != kDownloads && code != kUploads)) return true;
  return history.ForgottenUntil(code == kUploads ? 1 : 0) < since - 1;
}

int TransferLists::GetTransfersXml(const TransferHistory& history, int code, const std::string& user,
                                   std::int64_t since, std::size_t limit, std::string& xml) {
  return ReadList(history, code, user, since, limit, xml, nullptr);
}

int TransferLists::GetTransfersXml(const TransferHistory& history, int code, const std::string& user,
                                   std::int64_t since, std::size_t limit, std::vector<std::string>& lines) {
  std::string text;
  std::vector<std::size_t> starts;
  const int count = ReadList(history, code, user, since, limit, text, &starts);
  SplitLines(text, starts, lines);
  return count;
}

int TransferLists::ListXml(int code, const std::vector<TransferHistoryRow>& rows, std::int64_t since,
                           std::size_t limit, std::string& xml) {
  return WriteList(code, Pointers(rows), since, limit, xml, nullptr);
}

int TransferLists::ListXml(int code, const std::vector<TransferHistoryRow>& rows, std::int64_t since,
                           std::size_t limit, std::vector<std::string>& lines) {
  std::string text;
  std::vector<std::size_t> starts;
  const int count = WriteList(code, Pointers(rows), since, limit, text, &starts);
  SplitLines(text, starts, lines);
  return count;
}

int TransferLists::BuildTransferGroups(TransferListItem& root, const std::vector<const TransferHistoryRow*>& rows,
                                       std::int64_t since, bool recent, std::size_t limit) {
  int count = 0;
  std::vector<std::string_view> parts;
  std::vector<std::size_t> hints(kMaxDepth, 0);
  for (const TransferHistoryRow* const pointer : rows) {
    const TransferHistoryRow& row = *pointer;
    if ((row.changed_time >= since - 1) != recent) continue;
    if (recent) {
      ++count;
      if (limit != 0 && static_cast<std::size_t>(count) > limit) continue;
    }
    PathParts(row, parts);
    TransferListItem* item = &root;
    for (std::size_t level = 0; level < parts.size(); ++level) {
      const std::string_view part = parts[level];
      if (TransferListItem* child = FindChild(*item, part, hints[level])) {
        AddRow(*child, row);
        item = child;
        continue;
      }
      if (!recent) break;  // old rows only add to what recent rows made
      item->children.push_back(NewItem(row, part));
      item = &item->children.back();
    }
  }
  return count;
}

