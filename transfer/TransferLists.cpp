#include "transfer/TransferLists.h"

#include <algorithm>
#include <cstdio>

#include "base/Text.h"
#include "transfer/TransferHistory.h"
#include "transfer/TransferTypes.h"

namespace {

std::string Attribute(const char* name, const std::string& value) {
  return std::string(name) + "=\"" + value + "\"";
}

std::string RateText(const TransferHistoryRow& row) {
  return row.status == kTransferTransferring ? Int64ToStdString(row.rate) : std::string();
}

// The user id, then the name's parts split at backslashes; parts beyond
// the depth limit stay joined in the last one.
std::vector<std::string> PathParts(const TransferHistoryRow& row) {
  std::vector<std::string> parts{row.user};
  std::size_t start = 0;
  while (true) {
    const std::size_t end = row.name.find('\\', start);
    if (end == std::string::npos || parts.size() + 1 == TransferLists::kMaxDepth) {
      parts.push_back(row.name.substr(start));
      return parts;
    }
    parts.push_back(row.name.substr(start, end - start));
    start = end + 1;
  }
}

TransferListItem* FindChild(TransferListItem& item, const std::string& name) {
  for (TransferListItem& child : item.children) {
    if (child.row.name == name) return &child;
  }
  return nullptr;
}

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

TransferListItem NewItem(const TransferHistoryRow& row, const std::string& name) {
  TransferListItem item;
  item.row = row;
  item.row.name = name;
  if (row.deleted) {
    item.row.status = kTransferCompleted;
    item.row.size = 0;
    item.row.progress = 0;
    item.row.rate = 0;
  }
  return item;
}

std::string PictureLine(const TransferHistoryRow& row) {
  return "<file " + Attribute("name", XmlEscape(row.name)) + " type=\"album\" " +
         Attribute("user", XmlEscape(row.user)) + " " + Attribute("rate", RateText(row)) + " " +
         Attribute("size", Int64ToStdString(row.size)) + " " + Attribute("statusid", IntToStdString(row.status)) +
         " " + Attribute("progress", TransferLists::ProgressText(row.progress, row.size)) + " />";
}

}  // namespace

bool TransferItemLess(const TransferListItem& a, const TransferListItem& b) {
  const bool aGroup = !a.children.empty();
  const bool bGroup = !b.children.empty();
  if (aGroup != bGroup) return aGroup;
  return AsciiLower(a.row.name) < AsciiLower(b.row.name);
}

std::string TransferLists::ProgressText(std::int64_t progress, std::int64_t size) {
  if (size == 0) return progress != 0 ? "1.00" : "0.00";
  char text[48];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(progress) / static_cast<double>(size));
  return text;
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
  for (const TransferHistoryRow& row : rows) {
    if ((row.changed_time >= since - 1) != recent) continue;
    if (recent) {
      ++count;
      if (limit != 0 && static_cast<std::size_t>(count) > limit) continue;
    }
    TransferListItem* item = &root;
    for (const std::string& part : PathParts(row)) {
      if (TransferListItem* child = FindChild(*item, part)) {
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
  std::stable_sort(item.children.begin(), item.children.end(), TransferItemLess);
  for (TransferListItem& child : item.children) {
    const TransferHistoryRow& row = child.row;
    const bool group = !child.children.empty();
    std::string line = "<file " + Attribute(group ? "fid" : "name", XmlEscape(row.name)) + " " +
                       Attribute("rate", RateText(row)) + " " + Attribute("size", Int64ToStdString(row.size)) + " " +
                       Attribute("progress", ProgressText(row.progress, row.size)) + " " +
                       Attribute("deleted", IntToStdString(row.deleted));
    if (!group) {
      lines.push_back(line + " " + Attribute("statusid", IntToStdString(row.status)) + " />");
      continue;
    }
    lines.push_back(line + " >");
    AppendTransferItemsXml(child, lines);
    lines.push_back("</file>");
  }
}
