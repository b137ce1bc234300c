// The contact list, invitation and message commands of the pages, and the
// two lists they poll ("/903" contacts, "/911" invitations). Every change
// goes through the controller's ContactsView, which stores it and tells the
// service. User ids come from the page: one that no account could have is
// refused before anything is sent.
#include <optional>

#include "base/Logger.h"
#include "base/Text.h"
#include "platform/Env.h"
#include "platform/NameRules.h"
#include "webui/Connection.h"
#include "webui/ContactsView.h"
#include "webui/ProxyResponse.h"
#include "webui/Request.h"
#include "webui/WebController.h"
#include "webui/WebUI.h"

namespace {

// Answers of the commands that either work or do not. HandleAddContact does not use them: there
// "1" means added and "0" not added.
constexpr const char* kDone = "0";
constexpr const char* kRefused = "1";

// The user id the page named in `name`, when the request has one an account could have.
std::optional<std::string> UserParam(const Request& request, const std::string& name) {
  // A missing parameter yields nothing and no log line, while an id that fails the check is
  // logged. The value is neither trimmed nor lower-cased, so the caller passes on exactly what was
  // checked.
  if (!request.HasParam(name)) return std::nullopt;
  std::string user = request.GetParam(name);
  if (!platform::IsUsableUserId(user)) {
    Log("WEBUI: refused the user id " + LogExcerpt(user) + " of " + request.Path());
    return std::nullopt;
  }
  return user;
}

// The commands here that change something test this first and answer kRefused when it is false.
// The add has its own test in AddContactFromForm, because "/440" is also answered with its page
// when nothing was posted.
bool IsContactsPost(const Connection& connection, const Request& request) {
  return connection.TakenOnlyAsPost(request, "WEBUI", "it changes something");
}

// A contacts view, or a log line and nothing.
ContactsView* ViewFor(WebController& core, const Request& request) {
  ContactsView* view = core.Contacts();
  if (!view) Log("WEBUI: no contact list for " + request.Path());
  return view;
}

// A built-in group keeps its name: the page is answered "3", and nothing is sent.
bool RefusedAsBuiltInGroup(ContactsView& view, const std::string& group) {
  if (!view.IsBuiltInGroup(group)) return false;
  Log("WEBUI: the built-in group " + group + " is neither renamed nor removed");
  return true;
}

}  // namespace

WebUI::ResponsePtr WebUI::HandleClearMessages(const ConnectionPtr& connection, const RequestPtr& request) {
  if (!IsContactsPost(*connection, *request)) return MakeStatusResponse(connection, kRefused);
  ContactsView* view = ViewFor(*m_core, *request);
  const auto user = UserParam(*request, "user");
  const bool cleared = view && user && view->DeleteUserMessages(*user);
  return MakeStatusResponse(connection, cleared ? kDone : kRefused);
}

WebUI::ResponsePtr WebUI::HandleSendMessage(const ConnectionPtr& connection, const RequestPtr& request) {
  if (!IsContactsPost(*connection, *request)) return MakeStatusResponse(connection, kRefused);
  ContactsView* view = ViewFor(*m_core, *request);
  const std::string text = request->GetParam("__MESSAGE__");
  const auto user = request->GetParam("__UID__").empty() ? std::nullopt : UserParam(*request, "__UID__");
  if (view && user && !text.empty()) view->SendInstantMessage(*user, text);
  // The page gets the same empty status whether the message was handed on or dropped for want of a
  // view, a usable id or a text.
  return MakeStatusResponse(connection, "");
}

// Checks and carries out an add; HandleAddContact turns the outcome into an answer. The refusals
// before the busy flag is touched leave a running add alone. problem is written only once the view
// and the id have passed, so the caller must set it to kNone beforehand.
WebUI::AddOutcome WebUI::AddContactFromForm(const Request& request, platform::FriendNameProblem& problem) {
  // A contact to add comes only in a form's body: a link cannot make the client invite anyone.
  if (request.Method() != "POST" || request.PostParams().count("contact") == 0) return AddOutcome::kNotAsked;
  ContactsView* view = ViewFor(*m_core, request);
  if (!view) return AddOutcome::kRefused;
  // The id is lower-cased, but a name that falls back to it is not: " Ann " without a nick gives
  // the contact "ann" under the name "Ann".
  const std::string contact = AsciiLower(TrimWhiteSpace(request.GetParam("contact")));
  const std::string typed = TrimWhiteSpace(request.GetParam("nick"));
  // Without a name the contact is known by its id as typed.
  const std::string nick = typed.empty() ? TrimWhiteSpace(request.GetParam("contact")) : typed;
  if (!platform::IsUsableUserId(contact)) {
    Log("WEBUI: refused to add the user id " + LogExcerpt(contact));
    return AddOutcome::kRefused;
  }
  // A name the client would have to change is refused, not changed: the page says why.
  problem = typed.empty() ? platform::FriendNameProblem::kNone : view->FriendNameProblem(contact, typed);
  // With no typed name the problem is kNone without asking the view, so an id standing in for the
  // name is not refused here.
  if (problem != platform::FriendNameProblem::kNone) {
    Log("WEBUI: refused to add " + contact + " under the name " + LogExcerpt(nick) + " (" +
        platform::FriendNameProblemWord(problem) + ")");
    return AddOutcome::kNameRefused;
  }
  // Neither reaches the service: an invitation to a friend who declines it
  // would end the friendship.
  if (EqualsIgnoringAsciiCase(contact, m_core->GetUserId())) {
    Log("WEBUI: refused to add " + contact + ", the signed-in user");
    return AddOutcome::kSelf;
  }
  if (view->IsFriend(contact)) {
    Log("WEBUI: refused to add " + contact + ", who is a friend already");
    return AddOutcome::kAlreadyFriend;
  }
  // The wait holds a web thread for as long as the service takes to answer:
  // a second add is answered at once instead of holding another one.
  if (m_bAddingContact.exchange(true)) {
    // exchange sets the flag and returns its old value in one step, so of two adds arriving
    // together just one reads false and goes on; a separate read and write could let both through.
    // This path leaves the flag set, as it belongs to the add that is waiting.
    Log("WEBUI: an add of " + contact + " came while another waits for the service; refused");
    return AddOutcome::kBusy;
  }
  // Resets the flag when the function is left, by return or by exception; otherwise later adds
  // would be answered kBusy for good. It must be created after the exchange was won, or a refused
  // add would clear the flag of the one that waits.
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = false; }
  } release{m_bAddingContact};
  // The result is computed before release is destroyed, so the flag stays set during the whole
  // wait.
  return view->ContactAddResponseWait(contact, nick) ? AddOutcome::kAdded : AddOutcome::kRefused;
}

WebUI::ResponsePtr WebUI::HandleAddContact(const ConnectionPtr& connection, const RequestPtr& request) {
  platform::FriendNameProblem problem = platform::FriendNameProblem::kNone;
  // The add runs before the path is looked at: "/440" gets its template whatever the outcome,
  // other paths get the outcome as a status.
  const AddOutcome outcome = AddContactFromForm(*request, problem);
  if (request->Path() == "/440") return FetchTemplate(connection, request, "/templates/addContact.tp");
  // Stays "0" for both kNotAsked and kRefused, which the page therefore cannot tell apart.
  const char* status = "0";
  switch (outcome) {
    case AddOutcome::kAdded: status = "1"; break;
    case AddOutcome::kBusy: status = "2"; break;
    case AddOutcome::kAlreadyFriend: status = "3"; break;
    case AddOutcome::kSelf: status = "4"; break;
    case AddOutcome::kNameRefused: return MakeNameRefusal(connection, "5", problem);
    case AddOutcome::kNotAsked:
    case AddOutcome::kRefused: break;
  }
  return MakeStatusResponse(connection, status);
}

// Answers a refused name with the word for its problem, so the page can say what is wrong. The
// status depends on the command: "5" for an add, "2" for groups and renames. Neither text is
// escaped here, so both must be free of characters that XML reserves.
WebUI::ResponsePtr WebUI::MakeNameRefusal(const ConnectionPtr& connection, const char* status,
                                          platform::FriendNameProblem problem) {
  return MakeXmlResponse(connection, std::string("<response status=\"") + status + "\" problem=\"" +
                                         platform::FriendNameProblemWord(problem) + "\" />",
                         "utf-8");
}

// The parameters choose the action: "remove" with a user and a group takes the user out, the two
// without "remove" put the user in, and a group alone makes a new one.
WebUI::ResponsePtr WebUI::HandleContactGroup(const ConnectionPtr& connection, const RequestPtr& request) {
  if (!IsContactsPost(*connection, *request)) return MakeStatusResponse(connection, kRefused);
  ContactsView* view = ViewFor(*m_core, *request);
  const std::string user = request->GetParam("user");
  const std::string group = request->GetParam("group");
  const bool userGiven = !user.empty();
  // An empty user is no error, as that is how a new group is asked for. A given id is checked
  // ahead of the branches that use it, so they need no check of their own.
  if (view && userGiven && !platform::IsUsableUserId(user)) {
    Log("WEBUI: refused the user id " + LogExcerpt(user) + " of " + request->Path());
  } else if (view && request->GetParam("action") == "remove") {
    if (userGiven && !group.empty()) view->RemoveContactFromGroup(user, group);
  } else if (view && !group.empty()) {
    if (userGiven) {
      view->AddContactToGroup(user, group);
    } else {
      // A new group: "0" made, "1" failed, "2" with the problem of its name.
      if (const auto problem = view->GroupNameProblem(group); problem != platform::FriendNameProblem::kNone) {
        Log("WEBUI: refused the group name " + LogExcerpt(group) + " (" + platform::FriendNameProblemWord(problem) +
            ")");
        return MakeNameRefusal(connection, "2", problem);
      }
      return MakeStatusResponse(connection, view->AddGroup(group) ? kDone : kRefused);
    }
  }
  return MakeStatusResponse(connection, kDone);
}

WebUI::ResponsePtr WebUI::HandleRemoveGroup(const ConnectionPtr& connection, const RequestPtr& request) {
  if (!IsContactsPost(*connection, *request)) return MakeStatusResponse(connection, kRefused);
  ContactsView* view = ViewFor(*m_core, *request);
  const std::string group = request->GetParam("group");
  if (view && RefusedAsBuiltInGroup(*view, group)) return MakeStatusResponse(connection, "3");
  // A group is removed by renaming it to the empty name; a nonzero result counts as success.
  // Without a view the chain is false and the page gets "1".
  const bool removed = view && view->RenameGroup(group, "") != 0;
  return MakeStatusResponse(connection, removed ? kDone : kRefused);
}

// "0" renamed, "1" failed, "2" with the problem of the new name, "3" a built-in group.
WebUI::ResponsePtr WebUI::HandleRenameGroup(const ConnectionPtr& connection, const RequestPtr& request) {
  if (!IsContactsPost(*connection, *request)) return MakeStatusResponse(connection, kRefused);
  ContactsView* view = ViewFor(*m_core, *request);
  const std::string from = request->GetParam("oldgroup");
  const std::string to = request->GetParam("newgroup");
  // The built-in test looks at the old name and comes first, so a built-in group is answered "3"
  // even when the new name has a problem too.
  if (view && RefusedAsBuiltInGroup(*view, from)) return MakeStatusResponse(connection, "3");
  if (view && !to.empty()) {
    if (const auto problem = view->GroupNameProblem(to); problem != platform::FriendNameProblem::kNone) {
      Log("WEBUI: refused to rename the group " + LogExcerpt(from) + " to " + LogExcerpt(to) + " (" +
          platform::FriendNameProblemWord(problem) + ")");
      return MakeNameRefusal(connection, "2", problem);
    }
  }
  const bool renamed = view && view->RenameGroup(from, to) != 0;
  return MakeStatusResponse(connection, renamed ? kDone : kRefused);
}

WebUI::ResponsePtr WebUI::HandleRemoveContact(const ConnectionPtr& connection, const RequestPtr& request) {
  if (!IsContactsPost(*connection, *request)) return MakeStatusResponse(connection, kRefused);
  ContactsView* view = ViewFor(*m_core, *request);
  const auto user = UserParam(*request, "user");
  if (!view || !user) return MakeStatusResponse(connection, kRefused);
  // No result is read: "0" says that the removal was handed on, not that the service has carried
  // it out.
  view->RemoveContact(*user);
  return MakeStatusResponse(connection, kDone);
}

WebUI::ResponsePtr WebUI::HandleRenameContact(const ConnectionPtr& connection, const RequestPtr& request) {
  if (!IsContactsPost(*connection, *request)) return MakeStatusResponse(connection, kRefused);
  ContactsView* view = ViewFor(*m_core, *request);
  if (!view || !request->HasParam("user")) return MakeStatusResponse(connection, kRefused);
  // The id is trimmed before it is checked, which UserParam would not do. Its case is kept, unlike
  // in an add.
  const std::string user = TrimWhiteSpace(request->GetParam("user"));
  std::string nick = TrimWhiteSpace(request->GetParam("nick"));
  // An empty name is replaced by the id. Unlike in AddContactFromForm, that id then goes through
  // FriendNameProblem as well.
  if (nick.empty()) nick = user;
  if (!platform::IsUsableUserId(user)) {
    Log("WEBUI: refused to rename the user id " + LogExcerpt(user));
    return MakeStatusResponse(connection, kRefused);
  }
  // A name the client would have to change is refused, not changed: the page says why.
  if (const auto problem = view->FriendNameProblem(user, nick); problem != platform::FriendNameProblem::kNone) {
    Log("WEBUI: refused to rename " + user + " to " + LogExcerpt(nick) + " (" +
        platform::FriendNameProblemWord(problem) + ")");
    return MakeNameRefusal(connection, "2", problem);
  }
  return MakeStatusResponse(connection, view->RenameContact(user, nick) != 0 ? kDone : kRefused);
}

WebUI::ResponsePtr WebUI::HandleClearRejected(const ConnectionPtr& connection, const RequestPtr& request) {
  if (!IsContactsPost(*connection, *request)) return MakeStatusResponse(connection, kRefused);
  ContactsView* view = ViewFor(*m_core, *request);
  const auto user = UserParam(*request, "user");
  const bool cleared = view && user && view->ClearInviteRejected(*user);
  return MakeStatusResponse(connection, cleared ? kDone : kRefused);
}

// Common body of the three invitation commands below, which differ in the flags alone: accept,
// accept with autoAdd, and reject with both false.
WebUI::ResponsePtr WebUI::AnswerInvite(const ConnectionPtr& connection, const Request& request, bool accept,
                                       bool autoAdd) {
  if (!IsContactsPost(*connection, request)) return MakeStatusResponse(connection, kRefused);
  ContactsView* view = ViewFor(*m_core, request);
  const auto user = UserParam(request, "user");
  if (!view || !user) return MakeStatusResponse(connection, kRefused);
  // The invitation is answered even when it was not awaiting an answer any more.
  const bool cleared = view->ClearInviteAwaiting(*user);
  // The status comes from the clearing alone: when ClearInviteAwaiting returns false, the page
  // reads "1" although AcceptContact is called.
  view->AcceptContact(*user, accept, autoAdd);
  return MakeStatusResponse(connection, cleared ? kDone : kRefused);
}

WebUI::ResponsePtr WebUI::HandleAcceptInvite(const ConnectionPtr& connection, const RequestPtr& request) {
  return AnswerInvite(connection, *request, true, false);
}

WebUI::ResponsePtr WebUI::HandleAcceptInviteAutoAdd(const ConnectionPtr& connection, const RequestPtr& request) {
  return AnswerInvite(connection, *request, true, true);
}

WebUI::ResponsePtr WebUI::HandleRejectInvite(const ConnectionPtr& connection, const RequestPtr& request) {
  return AnswerInvite(connection, *request, false, false);
}

// Tells whether a reload may be asked for now and claims the turn in the same call. So it belongs
// last in a condition, as in HandleContactList, or a poll that asks for no reload would use up the
// turn. The lock covers test and update, so two polls at once cannot both claim it.
bool WebUI::ContactListReloadDue() {
  const auto now = platform::GetEnv().SteadyNow();
  MutexLock lock(m_reloadMutex);
  // The first call finds no earlier time and is due at once. A refused call leaves the time as it
  // was, so steady polling cannot push the next reload off.
  if (m_lastContactListReload && now - *m_lastContactListReload < kContactListReloadInterval) return false;
  m_lastContactListReload = now;
  return true;
}

WebUI::ResponsePtr WebUI::HandleContactList(const ConnectionPtr& connection, const RequestPtr& request) {
  ContactsView* view = ViewFor(*m_core, *request);
  // The list is read before a reload is asked for, so whatever the reload brings reaches the page
  // in a later poll at the earliest.
  std::string xml = view ? view->GetContactListXml() : std::string();
  if (xml.empty()) xml = "<response />";
  // Pages poll with "reload"; the service is asked only now and then.
  if (view && request->HasParam("reload") && ContactListReloadDue()) view->RequestContactList(true);
  return MakeXmlResponse(connection, xml, "utf-8");
}

WebUI::ResponsePtr WebUI::HandlePendingInvites(const ConnectionPtr& connection, const RequestPtr& request) {
  ContactsView* view = ViewFor(*m_core, *request);
  const std::vector<std::string> accept = view ? view->GetPendingAcceptList() : std::vector<std::string>();
  const std::vector<std::string> reject = view ? view->GetPendingRejectList() : std::vector<std::string>();
  if (accept.empty() && reject.empty()) return MakeXmlResponse(connection, "<response />\n", "utf-8");
  std::vector<std::string> lines = {"<response>"};
  ListXml(accept, lines, "\t", "pending-accept", "id", true);
  ListXml(reject, lines, "\t", "pending-reject", "id", true);
  lines.push_back("</response>");
  std::string xml;
  for (const std::string& line : lines) xml += line + "\n";
  return MakeXmlResponse(connection, xml, "utf-8");
}
