// Searching friends' shares from the pages: "/310" starts a search (unless
// the last one is still running) and shows the search page, "/917" answers
// each friend's share of it while it runs, "/905" how many friends answered
// and, once the search is over, the files found; "/918" stops waiting for a
// friend. Every name, user id and hash a friend sent reaches the page
// escaped, as element text, never inside a CDATA section. Starting and
// stopping a search are taken only as POST: a search goes to friends in the
// user's name, and a link must not start one.
#include <cstdio>

#include "base/Logger.h"
#include "base/Text.h"
#include "webui/BrowseSearchView.h"
#include "webui/Connection.h"
#include "webui/ProxyResponse.h"
#include "webui/Request.h"
#include "webui/WebUI.h"

namespace {

constexpr std::size_t kDefaultResultLimit = 300;
constexpr std::string_view kUserSeparator = "||";

// The number when the parameter is one, else 0.
std::size_t Unsigned(const Request& request, const char* name) {
  std::uint32_t value = 0;
  if (request.HasParam(name)) StringToUInt(request.GetParam(name), value);
  return value;
}

bool IsSearchPost(const Connection& connection, const Request& request) {
  return connection.TakenOnlyAsPost(request, "SEARCH", "it changes the search");
}

std::string Element(const char* name, const std::string& text) {
  return std::string("<") + name + ">" + text + "</" + name + ">";
}

}  // namespace

WebUI::ResponsePtr WebUI::HandleAdvancedSearch(const ConnectionPtr& connection, const RequestPtr& request) {
  // A GET without parameters asks for the page alone; with them it is a link that would start a search.
  const bool posted = request->Params().empty() ? request->Method() == "POST" : IsSearchPost(*connection, *request);
  if (posted && m_browse->CheckIfSearchWasCompeted()) {
    m_browse->ClearSearchState();
    const std::string users = request->GetParam("user");
    const std::string search = request->GetParam("search");
    if (!search.empty()) {
      bool asked = false;
      for (std::size_t start = 0; start <= users.size();) {
        std::size_t end = users.find(kUserSeparator, start);
        if (end == std::string::npos) end = users.size();
        // An empty piece names nobody; only no piece at all means every friend.
        if (end > start) {
          m_browse->StartSearch(users.substr(start, end - start), search);
          asked = true;
        }
        start = end + kUserSeparator.size();
      }
      if (!asked) m_browse->StartSearch("", search);
    }
  }
  return FetchTemplate(connection, request, "/templates/searchAdvanced.tp");
}

WebUI::ResponsePtr WebUI::HandleSearchResults(const ConnectionPtr& connection, const RequestPtr& request) {
  std::size_t limit = Unsigned(*request, "limit");
  if (limit == 0) limit = kDefaultResultLimit;
  const std::size_t offset = Unsigned(*request, "offset");
  std::string xml = "<response>\n<header>Search Results</header>\n";
  if (!m_browse->CheckIfSearchWasCompeted()) {
    const auto [asked, answered] = m_browse->GetSearchUserCounts();
    xml += "<status total_users=\"" + UInt64ToStdString(asked) + "\" completed_users=\"" + UInt64ToStdString(answered) +
           "\"></status>\n";
  } else {
    // A copy: the statuses below are looked up without holding the search.
    const BrowseSearchView::SearchPage page = m_browse->GetSearchResults(offset, limit);
    // How many friends were asked, so the page never says nobody was asked of a search some friend answered.
    const std::size_t asked = m_browse->GetSearchUserCounts().first;
    xml += "<status total_files=\"" + UInt64ToStdString(page.total) + "\" total_users=\"" + UInt64ToStdString(asked) +
           "\">Finished</status>\n";
    for (const auto& [user, file] : page.results) {
      xml += "<response>\n" + Element("member", XmlEscape(user)) + "\n" + Element("file", XmlEscape(file.filepath)) +
             "\n" + Element("size", Int64ToStdString(file.filesize)) + "\n" + Element("hash", XmlEscape(file.hash)) +
             "\n" + Element("status", IntToStdString(m_browse->GetFeedEntries(user, file))) + "\n</response>\n";
    }
  }
  xml += "</response>\n";
  return MakeXmlResponse(connection, xml, "utf-8");
}

WebUI::ResponsePtr WebUI::HandleSearchProgress(const ConnectionPtr& connection, const RequestPtr&) {
  std::string xml = "<response>";
  for (const auto& [user, progress] : m_browse->GetSearchProgress()) {
    char fraction[32];
    std::snprintf(fraction, sizeof fraction, "%.2f", progress.progress);
    xml += "\n<progress user=\"" + XmlEscape(user) + "\" progress=\"" + fraction + "\" num_files=\"" +
           UInt64ToStdString(progress.files) + "\"" +
           (progress.stopped && progress.progress < 1.0 ? " cancelled=\"1\"" : "") + " />";
  }
  xml += "\n</response>";
  return MakeXmlResponse(connection, xml, "utf-8");
}

WebUI::ResponsePtr WebUI::HandleCancelSearch(const ConnectionPtr& connection, const RequestPtr& request) {
  if (!IsSearchPost(*connection, *request)) return MakeStatusResponse(connection, "3");
  m_browse->FlagUserEntries(request->HasParam("user") ? request->GetParam("user") : std::string());
  return MakeStatusResponse(connection, "1");
}
