#include "transfer/TransferLists.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "base/Text.h"
#include "transfer/TransferHistory.h"
#include "transfer/TransferStates.h"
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

void AppendEscapedAttribute(std::string& out, std::string_view name, std::string_view value) {
  if (IsPlainText(value)) {
    AppendAttribute(out, name, value);
  } else {
    AppendAttribute(out, name, XmlEscape(std::string(value)));
  }
}

// name="decimal", without the stream machinery the lists would otherwise spend most of their time in.
void AppendNumberAttribute(std::string& out, std::string_view name, std::int64_t value) {
  char text[24];
  const auto written = std::to_chars(text, text + sizeof text, value);
  AppendAttribute(out, name, std::string_view(text, static_cast<std::size_t>(written.ptr - text)));
}

void AppendRateAttribute(std::string& out, int status, std::int64_t rate) {
  if (status == kTransferTransferring) {
    AppendNumberAttribute(out, "rate", rate);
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

void AppendPictureLine(std::string& out, const TransferHistoryRow& row) {
  out.append("<file ");
  AppendEscapedAttribute(out, "name", row.name);
  out.append("type=\"album\" ");
  AppendEscapedAttribute(out, "user", row.user);
  AppendRateAttribute(out, row.status, row.rate);
  AppendNumberAttribute(out, "size", row.size);
  AppendNumberAttribute(out, "statusid", row.status);
  AppendProgressAttribute(out, row.progress, row.size);
  out.append("/>");
}

// A line's break, tags, attribute names and numbers, besides its name.
constexpr std::size_t kBytesPerLine = 112;

// Room for a row's lines: a file's and about one folder's.
std::size_t RowBytes(const TransferHistoryRow& row) { return 2 * (kBytesPerLine + row.name.size()); }

// Room for the lines of the rows and for a caller's opening and closing, so
// that the text is seldom moved while it grows; pages never written to cost nothing.
std::size_t ListBytes(const std::vector<const TransferHistoryRow*>& rows) {
  std::size_t bytes = 256;
  for (const TransferHistoryRow* row : rows) bytes += RowBytes(*row);
  return bytes;
}

// The tree of one downloads or uploads list: the root, friends (named by
// user id), folders (one path part each) and files. A folder starts as a
// copy of the first row through it, renamed, and sums the size, progress and
// rate of the later ones; it counts the statuses of every row through it.
// The nodes are linked by index and kept in small
// blocks that never move, their names in one text: the allocator hands the
// same memory to the next answer, where one large block per answer would
// be fresh pages from the system each time (a fault for every page on the
// web threads). It owns its names: it is built under the history's lock and
// written after it is let go.
class ListTree {
 public:
  ListTree() { m_nodes.emplace_back(); }  // the root

  // Room for the names at once; the nodes come in small blocks that are never moved.
  void Reserve(std::size_t nameBytes) { m_names.reserve(nameBytes); }
  bool Empty() const { return m_nodes[kRoot].first == kNone; }

  // Merges rows in: recent ones (changed at since - 1 or later) create
  // nodes, at most limit of them when a limit is set; old ones only add to
  // nodes recent ones created. Returns the count of recent rows.
  int Add(const std::vector<const TransferHistoryRow*>& rows, std::int64_t since, bool recent, std::size_t limit) {
    int count = 0;
    std::vector<std::string_view> parts;
    // The friends by user id: rows in name order go from friend to friend,
    // so the search below the root would go through them all. The keys are
    // the rows' own user ids, which outlive this call. Rows of one friend
    // in a run (a whole list's) find theirs as the row before did.
    std::unordered_map<std::string_view, std::uint32_t> friends;
    std::string_view lastUser;
    std::uint32_t lastFriend = kNone;
    for (const TransferHistoryRow* const pointer : rows) {
      const TransferHistoryRow& row = *pointer;
      if ((row.changed_time >= since - 1) != recent) {
        if (recent) m_oldRows = true;
        continue;
      }
      if (recent) {
        ++count;
        if (limit != 0 && static_cast<std::size_t>(count) > limit) continue;
      }
      PathParts(row, parts);
      std::uint32_t node = kRoot;
      for (std::size_t level = 0; level < parts.size(); ++level) {
        std::uint32_t child = kNone;
        if (level == 0) {
          if (lastFriend != kNone && parts[0] == lastUser) {
            child = lastFriend;
          } else {
            const auto known = friends.find(parts[0]);
            child = known != friends.end() ? known->second : Find(node, parts[0]);
          }
        } else {
          child = Find(node, parts[level]);
        }
        if (child == kNone) {
          if (!recent) break;  // old rows only add to what recent rows made
          child = Append(node, row, parts[level]);
        } else {
          AddRow(m_nodes[child], row);
        }
        if (level + 1 < parts.size() && !row.deleted) StatesOf(child).Add(row.status);
        if (level == 0 && child != lastFriend) {
          friends.emplace(parts[0], child);
          lastUser = parts[0];
          lastFriend = child;
        }
        node = child;
      }
    }
    return count;
  }
  // A pass for recent rows passed over old ones, which a second pass may add.
  bool HasOldRows() const { return m_oldRows; }

  // The children of the root, each group's before its own, siblings in
  // Less order, each line after a line break.
  void Write(XmlOut& out) { WriteChildren(kRoot, out); }
  // Each friend's line and everything below it, as Write puts them, into
  // the text friendText gives for the friend's user id.
  template <class FriendText>
  void WriteFriends(FriendText friendText) {
    for (std::uint32_t child = m_nodes[kRoot].first; child != kNone; child = m_nodes[child].next) {
      XmlOut out(friendText(Name(m_nodes[child])), nullptr);
      WriteNode(child, out);
    }
  }
  // Names in the lists' order: byte by byte, ASCII letters regardless of case.
  static bool NameLess(std::string_view p, std::string_view q) {
    return std::lexicographical_compare(p.begin(), p.end(), q.begin(), q.end(),
                                        [](char c, char d) { return AsciiLower(c) < AsciiLower(d); });
  }

 private:
  static constexpr std::uint32_t kRoot = 0;
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  // Folders of a few items are the most (an album of one or two files): they are sorted by insertion.
  static constexpr std::size_t kSmallGroup = 16;

  struct Node {
    std::size_t nameAt = 0;
    std::uint32_t nameSize = 0;
    std::uint32_t first = kNone;  // children in the order they came
    std::uint32_t last = kNone;
    std::uint32_t next = kNone;
    std::uint32_t found = kNone;  // the child found last
    std::uint32_t states = kNone;  // a folder's or a friend's, in m_states
    int status = 0;
    bool deleted = false;
    // Sums for a folder.
    std::int64_t size = 0;
    std::int64_t progress = 0;
    std::int64_t rate = 0;
    std::int64_t changed = 0;
  };

  TransferStates& StatesOf(std::uint32_t index) {
    Node& node = m_nodes[index];
    if (node.states == kNone) {
      node.states = static_cast<std::uint32_t>(m_states.size());
      m_states.emplace_back();
    }
    return m_states[node.states];
  }

  std::string_view Name(const Node& node) const {
    return std::string_view(m_names.data() + node.nameAt, node.nameSize);
  }
  bool IsGroup(const Node& node) const { return node.first != kNone; }

  // Rows come in name order, so the child a folder found last is often the one asked for again.
  std::uint32_t Find(std::uint32_t parent, std::string_view name) {
    const std::uint32_t hint = m_nodes[parent].found;
    if (hint != kNone && Name(m_nodes[hint]) == name) return hint;
    for (std::uint32_t child = m_nodes[parent].first; child != kNone; child = m_nodes[child].next) {
      if (Name(m_nodes[child]) == name) {
        m_nodes[parent].found = child;
        return child;
      }
    }
    return kNone;
  }

  std::uint32_t Append(std::uint32_t parent, const TransferHistoryRow& row, std::string_view name) {
    Node node;
    node.nameAt = m_names.size();
    node.nameSize = static_cast<std::uint32_t>(name.size());
    m_names.append(name);
    node.changed = row.changed_time;
    node.deleted = row.deleted != 0;
    // A removed row shows done and empty.
    node.status = row.deleted ? kTransferCompleted : row.status;
    if (!row.deleted) {
      node.size = row.size;
      node.progress = row.progress;
      node.rate = row.rate;
    }
    const auto index = static_cast<std::uint32_t>(m_nodes.size());
    m_nodes.push_back(node);
    Node& above = m_nodes[parent];
    if (above.last == kNone) {
      above.first = index;
    } else {
      m_nodes[above.last].next = index;
    }
    above.last = index;
    return index;
  }

  static void AddRow(Node& node, const TransferHistoryRow& row) {
    if (row.deleted) return;
    node.size += row.size;
    node.progress += row.progress;
    node.rate += row.rate;
    node.deleted = false;
    node.status = row.status == kTransferTransferring || node.status == kTransferTransferring ? kTransferTransferring
                                                                                              : kTransferCompleted;
  }

  // Folders and friends before files, each group by name without regard to ASCII case.
  bool Less(std::uint32_t a, std::uint32_t b) const {
    const Node& x = m_nodes[a];
    const Node& y = m_nodes[b];
    if (IsGroup(x) != IsGroup(y)) return IsGroup(x);
    return NameLess(Name(x), Name(y));
  }

  // Sorts m_order[begin, end) stably by Less.
  void SortSiblings(std::size_t begin, std::size_t end) {
    const auto less = [this](std::uint32_t a, std::uint32_t b) { return Less(a, b); };
    if (end - begin > kSmallGroup) {
      std::stable_sort(m_order.begin() + static_cast<std::ptrdiff_t>(begin),
                       m_order.begin() + static_cast<std::ptrdiff_t>(end), less);
      return;
    }
    // Stable: an item moves only past those strictly greater.
    for (std::size_t i = begin + 1; i < end; ++i) {
      const std::uint32_t moving = m_order[i];
      std::size_t at = i;
      for (; at > begin && less(moving, m_order[at - 1]); --at) m_order[at] = m_order[at - 1];
      m_order[at] = moving;
    }
  }

  void WriteChildren(std::uint32_t parent, XmlOut& out) {
    // The siblings' order goes on one stack shared by every level.
    const std::size_t begin = m_order.size();
    for (std::uint32_t child = m_nodes[parent].first; child != kNone; child = m_nodes[child].next) {
      m_order.push_back(child);
    }
    const std::size_t end = m_order.size();
    SortSiblings(begin, end);
    for (std::size_t i = begin; i < end; ++i) WriteNode(m_order[i], out);
    m_order.resize(begin);
  }

  void WriteNode(std::uint32_t index, XmlOut& out) {
    const Node& node = m_nodes[index];
    const bool group = IsGroup(node);
    std::string& line = out.Line();
    line.append("<file ");
    AppendEscapedAttribute(line, group ? "fid" : "name", Name(node));
    AppendRateAttribute(line, node.status, node.rate);
    AppendNumberAttribute(line, "size", node.size);
    AppendProgressAttribute(line, node.progress, node.size);
    line.append(node.deleted ? "deleted=\"1\" " : "deleted=\"0\" ");
    if (!group) {
      AppendNumberAttribute(line, "statusid", node.status);
      // When the file last changed: the history's date of a finished transfer.
      AppendNumberAttribute(line, "changed", node.changed);
      line.append("/>");
      return;
    }
    // What befell the files below, counted by status.
    line.append("states=\"");
    if (node.states != kNone) m_states[node.states].Append(line);
    line.append("\" >");
    WriteChildren(index, out);
    out.Line().append("</file>");
  }

  std::deque<Node> m_nodes;
  std::deque<TransferStates> m_states;
  std::string m_names;
  bool m_oldRows = false;
  std::vector<std::uint32_t> m_order;
};

// The lines of text written with their starts noted.
void SplitLines(const std::string& text, const std::vector<std::size_t>& starts, std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] - 1 : text.size();
    lines.emplace_back(text, starts[i], end - starts[i]);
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
int BuildTree(ListTree& tree, const std::vector<const TransferHistoryRow*>& rows, std::int64_t since,
              std::size_t limit) {
  std::size_t nameBytes = 0;
  for (const TransferHistoryRow* row : rows) nameBytes += row->user.size() + row->name.size();
  tree.Reserve(nameBytes);
  const int count = tree.Add(rows, since, true, limit);
  // Old rows only add to what recent ones made: with no node, an unchanged
  // list's poll is done; with no old row (every row of a whole list), so is the tree.
  if (!tree.Empty() && tree.HasOldRows()) tree.Add(rows, since, false, 0);
  return count;
}

void WriteTree(int code, ListTree& tree, XmlOut& out) {
  out.Line().append(kOpening[code]);
  tree.Write(out);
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
  ListTree tree;
  const int count = BuildTree(tree, rows, since, limit);
  WriteTree(code, tree, out);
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
  ListTree tree;
  const int up = code == TransferLists::kUploads ? 1 : 0;
  if (since > 0 && history.LatestChange(up) < since - 1) {
    // Nothing changed since: no row is read (the page's poll of a list at rest).
    XmlOut out(text, starts);
    WriteTree(code, tree, out);
    return 0;
  }
  std::size_t bytes = 0;
  history.ReadEntries(up, kTransferKindFile, user, since > 0,
                      [&](const std::vector<const TransferHistoryRow*>& rows) {
                        count = BuildTree(tree, rows, since, limit);
                        bytes = ListBytes(rows);
                      });
  text.reserve(text.size() + bytes);
  XmlOut out(text, starts);
  WriteTree(code, tree, out);
  return count;
}

// A friend of a whole list and its part's text: kept from an earlier list,
// or written from the rows now.
struct FriendPart {
  std::string user;
  std::uint64_t stamp = 0;
  std::shared_ptr<const std::string> text;
  // Without a kept text: its rows, in the history's order, and the room its text will take.
  std::vector<const TransferHistoryRow*> rows;
  std::size_t bytes = 0;
};

// A whole downloads or uploads list (every friend, every row, no limit):
// the tree is built only of the friends whose rows changed since the list
// was last read whole; the others' parts are reused as they were kept. The
// text is the same as the tree of every row would write. It comes as
// pieces: the opening, each friend's part as kept, the closing.
int ReadWholeList(const TransferHistory& history, int code, TransferLists::Pieces& pieces) {
  const int up = code == TransferLists::kUploads ? 1 : 0;
  TransferListCache& cache = history.ListCache();
  const TransferListCache::Parts kept = cache.Take(up);
  std::vector<FriendPart> friends;
  ListTree tree;
  int count = 0;
  history.ReadStampedEntries(
      up, kTransferKindFile, "", false,
      [&](const std::vector<const TransferHistoryRow*>& rows, const TransferHistory::Stamps& stamps) {
        // The friends by user id, in the order of their first rows; the keys are the rows' own.
        std::unordered_map<std::string_view, std::size_t> seen;
        std::size_t changedRows = 0;
        for (const TransferHistoryRow* row : rows) {
          const auto [at, added] = seen.try_emplace(row->user, friends.size());
          if (added) {
            FriendPart& part = friends.emplace_back();
            part.user = row->user;
            part.stamp = stamps.Of(row->user);
            const auto found = kept.find(row->user);
            if (found != kept.end() && found->second.stamp == part.stamp) part.text = found->second.text;
          }
          FriendPart& part = friends[at->second];
          if (!part.text) {
            part.rows.push_back(row);
            part.bytes += RowBytes(*row);
            ++changedRows;
          }
          // As the tree counts rows changed since 0.
          if (row->changed_time >= -1) ++count;
        }
        // A friend's rows one after another: the tree then makes each
        // friend's nodes together, and builds and writes them from memory
        // at hand, where rows in name order would go from friend to friend.
        // The order of the rows below each folder stays as it was.
        std::vector<const TransferHistoryRow*> changed;
        changed.reserve(changedRows);
        for (const FriendPart& part : friends) changed.insert(changed.end(), part.rows.begin(), part.rows.end());
        BuildTree(tree, changed, 0, 0);
      });
  // The changed friends' parts, written after the history's lock is let go.
  std::unordered_map<std::string_view, std::shared_ptr<std::string>> written;
  for (const FriendPart& part : friends) {
    if (part.text) continue;
    auto text = std::make_shared<std::string>();
    text->reserve(part.bytes);
    written.emplace(part.user, std::move(text));
  }
  tree.WriteFriends([&written](std::string_view user) -> std::string& { return *written.at(user); });
  TransferListCache::Parts parts;
  for (FriendPart& part : friends) {
    if (!part.text) part.text = written.at(part.user);
    parts.emplace(part.user, TransferListCache::Part{part.stamp, part.text});
  }
  cache.Keep(up, std::move(parts));
  // The tree's order of friends: by name regardless of case, then by their first rows.
  std::stable_sort(friends.begin(), friends.end(), [](const FriendPart& a, const FriendPart& b) {
    return ListTree::NameLess(a.user, b.user);
  });
  pieces.reserve(pieces.size() + friends.size() + 2);
  pieces.push_back(std::make_shared<const std::string>(std::string("\n") + kOpening[code]));
  for (FriendPart& part : friends) pieces.push_back(std::move(part.text));
  pieces.push_back(std::make_shared<const std::string>("\n</file>"));
  return count;
}

bool IsWholeList(int code, const std::string& user, std::int64_t since, std::size_t limit) {
  return (code == TransferLists::kDownloads || code == TransferLists::kUploads) && user.empty() && since == 0 &&
         limit == 0;
}

std::vector<const TransferHistoryRow*> Pointers(const std::vector<TransferHistoryRow>& rows) {
  std::vector<const TransferHistoryRow*> pointers;
  pointers.reserve(rows.size());
  for (const TransferHistoryRow& row : rows) pointers.push_back(&row);
  return pointers;
}

// The hundredths of a positive double as the library's fixed notation rounds
// them (the double's exact value, a tie to even), in integers: a quarter of
// the time of a long list went to the library's general double printing.
// False where the double is too small or too large for 64 bits to hold
// its exact value times 100; the library writes those.
bool ExactHundredths(double value, std::uint64_t& hundredths) {
  if (!(value >= 0x1p-8 && value < 0x1p52)) return false;
  int exponent = 0;
  const double fraction = std::frexp(value, &exponent);  // value = fraction * 2^exponent, fraction in [0.5, 1)
  // value = mantissa / 2^shift exactly, with shift from 1 to 60 here.
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  const int shift = 53 - exponent;
  const std::uint64_t scaled = mantissa * 100;  // below 2^60
  const std::uint64_t whole = scaled >> shift;
  const std::uint64_t rest = scaled & ((std::uint64_t{1} << shift) - 1);
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  hundredths = whole + ((rest > half || (rest == half && (whole & 1) != 0)) ? 1 : 0);
  return true;
}

}  // namespace

std::size_t TransferLists::ProgressText(std::int64_t progress, std::int64_t size, char* text, std::size_t room) {
  if (size == 0) {
    const std::string_view fixed = progress != 0 ? "1.00" : "0.00";
    return static_cast<std::size_t>(std::copy(fixed.begin(), fixed.end(), text) - text);
  }
  const double value = static_cast<double>(progress) / static_cast<double>(size);
  std::uint64_t hundredths = 0;  // and so for +0
  const bool exact = (value == 0 && !std::signbit(value)) || ExactHundredths(value, hundredths);
  if (!exact || room < 24) {
    const auto written = std::to_chars(text, text + room, value, std::chars_format::fixed, 2);
    return static_cast<std::size_t>(written.ptr - text);
  }
  char* end = std::to_chars(text, text + room, hundredths / 100).ptr;
  const auto cents = static_cast<unsigned>(hundredths % 100);
  *end++ = '.';
  *end++ = static_cast<char>('0' + cents / 10);
  *end++ = static_cast<char>('0' + cents % 10);
  return static_cast<std::size_t>(end - text);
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
  if (IsWholeList(code, user, since, limit)) {
    Pieces pieces;
    const int count = ReadWholeList(history, code, pieces);
    std::size_t bytes = xml.size();
    for (const auto& piece : pieces) bytes += piece->size();
    xml.reserve(bytes);
    for (const auto& piece : pieces) xml += *piece;
    return count;
  }
  return ReadList(history, code, user, since, limit, xml, nullptr);
}

int TransferLists::GetTransfersXml(const TransferHistory& history, int code, const std::string& user,
                                   std::int64_t since, std::size_t limit, Pieces& pieces) {
  if (IsWholeList(code, user, since, limit)) return ReadWholeList(history, code, pieces);
  auto text = std::make_shared<std::string>();
  const int count = ReadList(history, code, user, since, limit, *text, nullptr);
  pieces.push_back(std::move(text));
  return count;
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
