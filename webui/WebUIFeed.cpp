// The activity feed: "/941" what friends did, period by period, and "/942"
// the details of one of its entries. Every name, path and hash a friend
// chose is escaped.
#include <charconv>

#include "base/Logger.h"
#include "base/Text.h"
#include "webui/Connection.h"
#include "webui/Request.h"
#include "webui/StatusView.h"
#include "webui/WebController.h"
#include "webui/WebUI.h"

namespace {

// Does not escape the value: callers must wrap text that a friend chose in HtmlEscape, while
// numbers go in as they are.
std::string Attribute(const std::string& name, const std::string& value) { return name + "=\"" + value + "\""; }

// The path as the pages write it: "/" between the components.
std::string PagePath(std::string path) {
  // Works on a copy, so the entry keeps its backslashes. HandleActivity turns the slashes back
  // when a page sends a path.
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// Accepts a whole decimal number and nothing else: "-5" passes, while "", " 5", "+5", "12x" and a
// number beyond 64 bits fail. "12x" still leaves 12 in value, so the result must be looked at
// first.
bool ParseSeconds(const std::string& text, std::int64_t& value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return !text.empty() && error == std::errc() && stop == end;
}

// The number of periods of interval hours between start and offset hours back.
std::uint64_t PeriodCount(std::uint32_t interval, std::uint32_t start, std::uint32_t offset) {
  // start is the far end and offset the near one, so an offset not below start spans nothing. The
  // test for 0 also guards the division below.
  if (interval == 0 || offset >= start) return 0;
  // Rounds up, so a partial period counts too: interval 24, start 50 and offset 0 give 73 / 24 =
  // 3. In 32 bits the sum could wrap and make a huge request look small.
  return (std::uint64_t{start} - offset + interval - 1) / interval;
}

}  // namespace

// Serves both handlers. A folder carries its path as fid and its counts, a file its name and hash;
// the attributes set first are common to both.
void WebUI::FileAddedXml(const std::vector<StatusView::FeedEntry>& entries, std::vector<std::string>& lines) {
  for (const StatusView::FeedEntry& entry : entries) {
    std::string line = "<file " + Attribute("added", Int64ToStdString(entry.added)) + " " +
                       Attribute("size", UInt64ToStdString(entry.size)) + " " +
                       Attribute("status", UIntToStdString(entry.status)) + " ";
    if (entry.folder) {
      line += Attribute("fid", HtmlEscape(PagePath(entry.path))) + " " +
              Attribute("folders", UIntToStdString(entry.folders)) + " " +
              Attribute("files", UIntToStdString(entry.files)) + " />";
    } else {
      // The hash comes from the friend's listing like the name, so it is escaped too.
      line += Attribute("name", HtmlEscape(PagePath(entry.path))) + " " + Attribute("hash", HtmlEscape(entry.hash)) +
              " />";
    }
    lines.push_back(std::move(line));
  }
}

WebUI::ResponsePtr WebUI::HandleFeed(const ConnectionPtr& connection, const RequestPtr& request) {
  StatusView* status = m_core->Status();
  if (!status) return MakeUnhandledResponse(connection, *request);
  std::uint32_t interval = 0;
  std::uint32_t start = 0;
  std::uint32_t offset = 0;
  std::uint32_t limit = 0;
  if (!StringToUInt(request->GetParam("interval"), interval) || !StringToUInt(request->GetParam("start"), start) ||
      !StringToUInt(request->GetParam("offset"), offset) || !StringToUInt(request->GetParam("limit"), limit)) {
    return MakeStatusResponse(connection, "1");
  }
  // One request must not make the client build billions of periods or list without end.
  if (start > kMaxFeedHours || offset > kMaxFeedHours || interval > kMaxFeedHours ||
      PeriodCount(interval, start, offset) > kMaxFeedPeriods || limit > kMaxFeedLimit) {
    connection->Log("Refused a feed of " + UIntToStdString(interval) + " hours from " + UIntToStdString(start) +
                    " to " + UIntToStdString(offset) + " hours back, " + UIntToStdString(limit) + " entries each");
    return MakeStatusResponse(connection, "1");
  }
  // The hours, the periods and the limit are within their maximums by now. An interval of 0 has
  // passed as zero periods, so BuildFeed must cope with it.
  const std::vector<StatusView::FeedPeriod> periods =
      status->BuildFeed(interval, start, offset, limit, request->GetParam("user"));

  std::vector<std::string> lines = {"<response>"};
  for (const StatusView::FeedPeriod& period : periods) {
    // Elements nest as feed, type, member and entry, and their closing lines are pushed by hand:
    // skipping out of a loop early would leave them unbalanced.
    lines.push_back("<feed " + Attribute("start", Int64ToStdString(period.begin)) + " " +
                    Attribute("end", Int64ToStdString(period.end)) + " >");
    if (!period.shares.empty()) {
      lines.push_back("<type name=\"share\">");
      for (const auto& [member, shares] : period.shares) {
        lines.push_back("<member " + Attribute("id", HtmlEscape(member)) + " " +
                        Attribute("size", UInt64ToStdString(shares.size)) + " " +
                        Attribute("folders", IntToStdString(shares.folders)) + " " +
                        Attribute("files", IntToStdString(shares.files)) + " >");
        FileAddedXml(shares.entries, lines);
        lines.push_back("</member>");
      }
      lines.push_back("</type>");
    }
    if (!period.albums.empty()) {
      lines.push_back("<type name=\"album\">");
      for (const auto& [member, albums] : period.albums) {
        lines.push_back("<member " + Attribute("id", HtmlEscape(member)) + " " +
                        Attribute("total", IntToStdString(albums.total)) + " >");
        FileListXml(albums.albums, lines, true);
        lines.push_back("</member>");
      }
      lines.push_back("</type>");
    }
    for (int kind = 0; kind < StatusView::kEventKinds; ++kind) {
      const std::int32_t count = period.eventCounts[kind];
      // events, eventCounts and kEventNames share the index, so their kinds must keep one order. A
      // negative count is passed as 0; cast as it is, -1 would become 4294967295.
      TypeGroupXml(period.events[kind], count > 0 ? static_cast<std::uint32_t>(count) : 0,
                   StatusView::kEventNames[kind], lines);
    }
    lines.push_back("</feed>");
  }
  lines.push_back("</response>");
  return MakeXmlResponse(connection, JoinStrings(lines, "\n"), "utf-8");
}

WebUI::ResponsePtr WebUI::HandleActivity(const ConnectionPtr& connection, const RequestPtr& request) {
  StatusView* status = m_core->Status();
  if (!status) return MakeUnhandledResponse(connection, *request);
  std::int64_t from = 0;
  std::int64_t to = 0;
  if (!ParseSeconds(request->GetParam("end"), to) || !ParseSeconds(request->GetParam("start"), from) ||
      !request->HasParam("type")) {
    return MakeStatusResponse(connection, "1");
  }
  const std::string userId = request->GetParam("userid");
  const std::string type = request->GetParam("type");
  std::vector<std::string> lines = {"<response>"};
  // Shares and albums are asked for one friend and need userid. Any other type goes to
  // GetFeedInvites as it came, where userid plays no part.
  if (type == "share" || type == "album") {
    if (userId.empty()) return MakeStatusResponse(connection, "1");
    if (type == "share") {
      std::string path = request->GetParam("path");
      // The reverse of PagePath: "Music/Live" from the page becomes "Music\Live" before the shares
      // are looked up.
      for (char& c : path) {
        if (c == '/') c = '\\';
      }
      FileAddedXml(status->GetFeedShares(from, to, userId, path), lines);
    } else {
      FileListXml(status->GetFeedAlbums(from, to, userId), lines, true);
    }
  } else {
    ElementXml(status->GetFeedInvites(from, to, type), lines, "member", "id", "time");
  }
  lines.push_back("</response>");
  return MakeXmlResponse(connection, JoinStrings(lines, "\n"), "utf-8");
}
