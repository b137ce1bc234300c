// The sharing commands: "/211" shares or unshares a folder or an album,
// "/212" grants or revokes who may see it, "/219" reads the shares again,
// "/221" sets the download folder, "/915" lists who may see a share.
// Answers are <response status="..." />: "0" done, "1" refused, "3" a
// missing or malformed parameter. The four that change something act only
// on POST, which no link or picture of another page can make. Names and
// folders are checked before the client sees them (SharingParams.h); a
// folder to share or download into must name an existing folder by its own
// name, so nothing is shared through a symbolic link.
#include <algorithm>
#include <optional>

#include "base/Logger.h"
#include "base/Text.h"
#include "platform/NameRules.h"
#include "platform/PathJoin.h"
#include "webui/Connection.h"
#include "webui/Request.h"
#include "webui/SharingParams.h"
#include "webui/SharingView.h"
#include "webui/WebController.h"
#include "webui/WebUI.h"

namespace {

// The share a request names; nothing (logged) when it names none.
struct ShareParam {
  std::string name;
  int kind = 0;
};

std::optional<ShareParam> ReadShare(const Connection& connection, const Request& request) {
  ShareParam share;
  share.name = request.GetParam("name");
  if (!ParseShareType(request.GetParam("type"), share.kind) || !IsShareName(share.name, share.kind)) {
    connection.Log("SHARING: refused " + request.Path() + " for " + LogExcerpt(share.name) + " of type " +
                   LogExcerpt(request.GetParam("type")));
    return std::nullopt;
  }
  return share;
}

bool IsSharingPost(const Connection& connection, const Request& request) {
  return connection.TakenOnlyAsPost(request, "SHARING", "it changes something");
}

}  // namespace

WebUI::ResponsePtr WebUI::HandleShareItem(const ConnectionPtr& connection, const RequestPtr& request) {
  if (!IsSharingPost(*connection, *request)) return MakeStatusResponse(connection, "3");
  const std::optional<ShareParam> share = ReadShare(*connection, *request);
  if (!share) return MakeStatusResponse(connection, "3");
  SharingView& sharing = m_core->Sharing();
  const bool album = share->kind == 1;
  if (request->GetParam("action") != "add") {
    // A folder gone from the disk can still be unshared.
    if (!sharing.RemoveShareFolder(share->name, album)) connection->Log("SHARING: nothing unshared for " + share->name);
    return MakeStatusResponse(connection, "0");
  }
  if (!album && !platform::IsCanonicalFolder(share->name)) {
    connection->Log("SHARING: " + share->name + " is no folder by its own name; not shared");
    return MakeStatusResponse(connection, "1");
  }
  return MakeStatusResponse(connection, sharing.AddShareFolder(share->name, album) ? "0" : "1");
}

WebUI::ResponsePtr WebUI::HandleShareAccess(const ConnectionPtr& connection, const RequestPtr& request) {
  if (!IsSharingPost(*connection, *request)) return MakeStatusResponse(connection, "3");
  const std::optional<ShareParam> share = ReadShare(*connection, *request);
  if (!share) return MakeStatusResponse(connection, "3");
  SharingView& sharing = m_core->Sharing();
  const bool album = share->kind == 1;
  const bool grant = request->GetParam("action") == "add";
  bool allDone = true;
  for (const int permissionType : {0, 1}) {
    const std::vector<std::string> entries = SplitPrincipals(request->GetParam(permissionType == 0 ? "group" : "user"));
    if (entries.empty()) continue;
    // A grant names someone of the contact list; a revocation one of the share's own grants,
    // which may name a group or friend the contact list has lost since.
    std::vector<std::string> granted;
    if (!grant && !sharing.GetAccessInfoForFolder(share->name, permissionType, album, granted)) granted.clear();
    for (const std::string& entry : entries) {
      const bool known = grant ? (permissionType == 0 ? sharing.IsKnownGroup(entry) : sharing.IsContact(entry))
                               : std::find(granted.begin(), granted.end(), entry) != granted.end();
      if (!known) {
        connection->Log(std::string("SHARING: refused to ") + (grant ? "grant " : "revoke ") + share->name + " " +
                        (grant ? "to" : "from") + (permissionType == 0 ? " the unknown group " : " the unknown user ") +
                        "\"" + LogExcerpt(entry) + "\"");
        allDone = false;
        continue;
      }
      const bool done = grant ? sharing.EnableAccessToShare(share->name, entry, permissionType, album)
                              : sharing.DisableAccessToShare(share->name, entry, permissionType, album);
      allDone = done && allDone;
    }
  }
  return MakeStatusResponse(connection, allDone ? "0" : "1");
}

WebUI::ResponsePtr WebUI::HandleReloadShares(const ConnectionPtr& connection, const RequestPtr& request) {
  if (!IsSharingPost(*connection, *request)) return MakeStatusResponse(connection, "3");
  if (!m_core->Sharing().StartFromMeLoad()) connection->Log("SHARING: the shares are not read again now");
  return MakeStatusResponse(connection, "");
}

WebUI::ResponsePtr WebUI::HandleDownloadFolder(const ConnectionPtr& connection, const RequestPtr& request) {
  if (!IsSharingPost(*connection, *request) || !request->HasParam("folder")) return MakeStatusResponse(connection, "3");
  const std::string folder = request->GetParam("folder");
  if (!platform::IsCleanAbsolutePath(folder)) {
    connection->Log("SHARING: refused the download folder " + LogExcerpt(folder) + ": not a clean absolute path");
    return MakeStatusResponse(connection, "3");
  }
  if (!platform::IsCanonicalFolder(folder)) {
    connection->Log("SHARING: " + folder + " is no folder by its own name; the download folder stays");
    return MakeStatusResponse(connection, "1");
  }
  return MakeStatusResponse(connection, m_core->Sharing().SetToMeDir(folder) ? "0" : "1");
}

WebUI::ResponsePtr WebUI::HandleSharePermissions(const ConnectionPtr& connection, const RequestPtr& request) {
  const std::optional<ShareParam> share = ReadShare(*connection, *request);
  if (!share) return MakeStatusResponse(connection, "3");
  SharingView& sharing = m_core->Sharing();
  std::vector<std::string> groups;
  std::vector<std::string> users;
  if (!sharing.GetAccessInfoForFolder(share->name, 0, share->kind == 1, groups) ||
      !sharing.GetAccessInfoForFolder(share->name, 1, share->kind == 1, users)) {
    return MakeStatusResponse(connection, "1");
  }
  std::string body = "<response>";
  for (const std::string& group : groups) body += "\n\t<group id=\"" + XmlEscape(group) + "\" />";
  for (const std::string& user : users) body += "\n\t<indy id=\"" + XmlEscape(user) + "\" />";
  body += "\n</response>";
  return MakeXmlResponse(connection, body, "utf-8");
}
