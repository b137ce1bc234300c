#include "transfer/TransferLists.h"

#include <algorithm>
#include <charconv>
#include <numeric>
#include <cstdio>
#include <string_view>

#include "base/Text.h"
#include "transfer/TransferHistory.h"
#include "transfer/TransferTypes.h"

namespace {

// Appends name="value" and a blank; the value as it is (escaped or a number).
void AppendAttribute(std::string& line, std::string_view name, std::string_view value) {
  line.append(name).append("=\"").append(value).append("\" ");
}

// Decimal, without the stream machinery the lists would otherwise spend most of their time in.
std::string Number(std::int64_t value) {
  char text[24];
  const auto written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
}

// Text that XML takes as it is: printable ASCII without markup characters.
bool IsPlainText(std::string_view text) {
  for (const char c : text) {
    if (c < 0x20 || c > 0x7E || c == '<' || c == '>' || c == '&' || c == '"' || c == '\'') return false;
  }
  return true;
}

void AppendEscapedAttribute(std::string& line, std::string_view name, const std::string& value) {
  if (IsPlainText(value)) {
    AppendAttribute(line, name, value);
  } else {
    AppendAttribute(line, name, XmlEscape(value));
  }
}

std::string RateText(const TransferHistoryRow& row) {
  return row.status == kTransferTransferring ? Number(row.rate) : std::string();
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

std::string PictureLine(const TransferHistoryRow& row) {
  std::string line = "<file ";
  AppendEscapedAttribute(line, "name", row.name);
  line.append("type=\"album\" ");
  AppendEscapedAttribute(line, "user", row.user);
  AppendAttribute(line, "rate", RateText(row));
  AppendAttribute(line, "size", Number(row.size));
  AppendAttribute(line, "statusid", Number(row.status));
  AppendAttribute(line, "progress", TransferLists::ProgressText(row.progress, row.size));
  return line.append("/>");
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

std::string TransferLists::ProgressText(std::int64_t progress, std::int64_t size) {
  if (size == 0) return progress != 0 ? "1.00" : "0.00";
  char text[400];  // room for any double in fixed notation
  const auto written = std::to_chars(text, text + sizeof text,
                                     static_cast<double>(progress) / static_cast<double>(size),
                                     std::chars_format::fixed, 2);
  return std::string(text, written.ptr);
}

int TransferLists::GetTransfersXml(const TransferHistory& history, int code, const std::string& user,
                                   std::int64_t since, std::size_t limit, std::vector<std::string>& lines) {
  std::vector<TransferHistoryRow> rows;
  switch (code) {
    case kDownloads:
      rows = history.GetEntries(0, kTransferKindFile, user, since > 0);
      break;
    case kUploads:
      rows = history.GetEntries(1, kTransferKindFile, user, since > 0);
      break;
    case kPictures:
      rows = history.GetEntries(0, kTransferKindAlbumItem, user, false);
      break;
    default:
      return 0;
  }
  return ListXml(code, rows, since, limit, lines);
}

int TransferLists::ListXml(int code, const std::vector<TransferHistoryRow>& rows, std::int64_t since,
                           std::size_t limit, std::vector<std::string>& lines) {
  static const char* const kOpening[] = {"", "<file fid=\"Downloads\">", "<file fid=\"Uploads\">",
                                         "<file fid=\"Photo\">"};
  if (code < kDownloads || code > kPictures) return 0;
  lines.push_back(kOpening[code]);
  int count = 0;
  if (code == kPictures) {
    count = static_cast<int>(rows.size());
    std::size_t written = 0;
    for (const TransferHistoryRow& row : rows) {
      if (row.changed_time < since - 1) continue;
      if (limit != 0 && written >= limit) break;
      lines.push_back(PictureLine(row));
      ++written;
    }
  } else {
    TransferListItem root;
    count = BuildTransferGroups(root, rows, since, true, limit);
    BuildTransferGroups(root, rows, since, false, 0);
    AppendTransferItemsXml(root, lines);
  }
  lines.push_back("</file>");
  return count;
}

int TransferLists::BuildTransferGroups(TransferListItem& root, const std::vector<TransferHistoryRow>& rows,
                                       std::int64_t since, bool recent, std::size_t limit) {
  int count = 0;
  std::vector<std::string_view> parts;
  std::vector<std::size_t> hints(kMaxDepth, 0);
  for (const TransferHistoryRow& row : rows) {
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

void TransferLists::AppendTransferItemsXml(TransferListItem& item, std::vector<std::string>& lines) {
  // The order, sorted stably by index: the items themselves are heavy to move.
  std::vector<std::size_t> order(item.children.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&item](std::size_t a, std::size_t b) {
    return TransferItemLess(item.children[a], item.children[b]);
  });
  for (const std::size_t index : order) {
    TransferListItem& child = item.children[index];
    const TransferHistoryRow& row = child.row;
    const bool group = !child.children.empty();
    std::string line = "<file ";
    line.reserve(96 + row.name.size());
    AppendEscapedAttribute(line, group ? "fid" : "name", row.name);
    AppendAttribute(line, "rate", RateText(row));
    AppendAttribute(line, "size", Number(row.size));
    AppendAttribute(line, "progress", ProgressText(row.progress, row.size));
    AppendAttribute(line, "deleted", row.deleted ? "1" : "0");
    if (!group) {
      AppendAttribute(line, "statusid", Number(row.status));
      lines.push_back(std::move(line.append("/>")));
      continue;
    }
    lines.push_back(std::move(line.append(">")));
    AppendTransferItemsXml(child, lines);
    lines.push_back("</file>");
  }
}
