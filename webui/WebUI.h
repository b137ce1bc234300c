#pragma once
// The one request handler of the local web server. For every request it
// decides, in a fixed order: the Host check (SiteGuard's ClassifyHost), HEAD
// (refused with 405), the two static files, the one-time keys of "/005", the
// cross-site check, the stylesheets, scripts and pictures among the template
// assets (no session needed), which page session the request belongs to (the
// token in cookie "sid", on the page host only), the uninstall shutdown
// request and the "/verbose" switch (a page session and the client's own
// header), the answers to requests without a valid session, and the table of
// command and page paths; a path no handler knows gets the "Unhandled
// Request" page. An exception that escapes a handler becomes a log line and
// the 500 page.
//
// The port is open to every account on the machine, and a browser sends a
// host's cookies to every port of it. A request acts for the user only on
// this start's page host (PageSessions::PageHost, a secret name below
// ".localhost") with a page token, which only the user who started the
// client comes by: from the launch page in the private runtime folder, or by
// signing in to the running account with its password. Under a loopback name
// or another name below ".localhost" the server answers only what carries no
// user data: the logon form, its sign-in, the status, and the way on to the
// page host. A request is signed in when it has a page token and the client a
// service session; the service's session id itself never leaves the client.
//
// Split by concern: WebUI.cpp (the dispatch), WebUIReplies.cpp (the reply
// builders that every page and command handler uses), WebUIXml.cpp (the XML
// fragment builders), WebUILogin.cpp (the login command and the status answer),
// WebUITemplates.cpp (the pages filled from the web host's templates and the
// friend's content relayed by "/699"), WebUIPreferences.cpp (the settings page),
// WebUIFolders.cpp (the folder pickers' lists), WebUISharing.cpp (sharing
// folders, who may see them, the download folder), WebUIContacts.cpp (the
// contact list, invitations and messages), WebUIBrowse.cpp (browsing a
// friend: its listing, albums, subscriptions and downloads), WebUISearch.cpp
// (searching friends' shares), WebUITransfers.cpp (the transfers page, its
// polled lists and actions, the album side of downloads), WebUIAlbums.cpp
// (single files and the user's albums), WebUIAccount.cpp (the password change
// and the statistics), WebUIFeed.cpp (the activity feed).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Mutex.h"
#include "platform/NameRules.h"
#include "webui/PageSessions.h"
#include "webui/PlaceholderReplacer.h"
#include "webui/RequestHandler.h"
#include "webui/SignInThrottle.h"
#include "webui/StatusView.h"
#include "webui/TemplateHost.h"

class Connection;
class Request;
class Response;
class MediaItem;
class ProgressTracker;
class ProxyResponse;
struct AlbumInfo;
class WebController;
class BrowseSearchView;
class TransfersView;

class WebUI : public RequestHandler {
 public:
  using ConnectionPtr = std::shared_ptr<Connection>;
  using RequestPtr = std::shared_ptr<Request>;
  using ResponsePtr = std::shared_ptr<Response>;

  // How often the pages may have the contact list asked for again.
  static constexpr std::chrono::seconds kContactListReloadInterval{5};

  // Without a browse view the browse and search paths are not answered.
  explicit WebUI(std::shared_ptr<WebController> core, TemplateHost templateHost = {},
                 std::shared_ptr<BrowseSearchView> browse = nullptr);
  ~WebUI() override;

  // Never empty: every request ends in a reply, at worst the 404 or 500 page.
  ResponsePtr HandleRequest(const ConnectionPtr& connection, const RequestPtr& request) override;

  // --- Reply builders.
  // The body is taken, not copied: a list's answer can be megabytes.
  static ResponsePtr MakeTextResponse(const ConnectionPtr& connection, const std::string& contentType,
                                      std::string body);
  static ResponsePtr MakeRedirect(const ConnectionPtr& connection, const std::string& location);
  // The XML declaration with the charset, CR LF, then the body.
  static ResponsePtr MakeXmlResponse(const ConnectionPtr& connection, std::string body,
                                     const std::string& charset);
  // "<?xml version=\"1.0\" encoding=\"" + charset + "\"?>" and CR LF.
  static std::string XmlDeclaration(const std::string& charset);
  // An XML reply whose body begins with its declaration already, so that a
  // large answer is moved only once to make room for its head.
  static ResponsePtr MakeXmlDocumentResponse(const ConnectionPtr& connection, std::string document);
  // <response status="..." /> with the status escaped.
  static ResponsePtr MakeStatusResponse(const ConnectionPtr& connection, const std::string& status);
  // A file a user or a friend put on the disk: a picture when its first
  // bytes are one, else an attachment (FileResponse::Kind::kSuppliedFile).
  static ResponsePtr MakeFileResponse(const ConnectionPtr& connection, const std::string& path, bool cacheable);
  // One of the program folder's own files, with the type its extension names.
  static ResponsePtr MakeProgramFileResponse(const ConnectionPtr& connection, const std::string& path);
  // 404 with the requested target, escaped.
  static ResponsePtr MakeUnhandledResponse(const ConnectionPtr& connection, const Request& request);
  static ResponsePtr MakeErrorResponse(const ConnectionPtr& connection);
  static ResponsePtr MakeForbiddenResponse(const ConnectionPtr& connection);
  // 405 with "Allow: GET, POST" and no body.
  static ResponsePtr MakeMethodNotAllowedResponse(const ConnectionPtr& connection);
  // Logs the user agent of a browser with a page session when it differs from the last one logged.
  static void LogRequest(const Connection& connection, const Request& request);

  // --- XML fragments; every text from users and friends is escaped.
  // <element>, one <item>text</item> line per text, </element>; nothing
  // at all for an empty list when omitWhenEmpty is set.
  static void ListXml(const std::vector<std::string>& items, std::vector<std::string>& lines,
                      const std::string& indent, const std::string& element, const std::string& item,
                      bool omitWhenEmpty);
  // name_path="..." name_progress="0.50" name_total="..." and a trailing blank.
  static std::string ProgressXml(const ProgressTracker& tracker);
  // name="..." path="..." size="..." width="..." height="..." dsc="...",
  // without the element around it.
  static std::string MediaListXml(const MediaItem& item);
  // One <file fid="..." ... /> line per album; "unshared" is left out
  // entirely when omitUnshared is set.
  static void FileListXml(const std::vector<AlbumInfo>& albums, std::vector<std::string>& lines, bool omitUnshared);
  // One <element key="..." value="..." /> line per entry, in key order.
  static void ElementXml(const std::map<std::string, std::int32_t>& entries, std::vector<std::string>& lines,
                         const std::string& element, const std::string& keyName, const std::string& valueName);
  // <type name="..." total="n"> with the members, </type>; nothing when count is 0.
  static void TypeGroupXml(const std::map<std::string, std::int32_t>& members, std::uint32_t count,
                           const std::string& typeName, std::vector<std::string>& lines);
  // One <file ... /> line per feed entry: a folder with "fid" and its
  // counts, a file with "name" and "hash"; paths with "/" between components.
  static void FileAddedXml(const std::vector<StatusView::FeedEntry>& entries, std::vector<std::string>& lines);
  // The text as CDATA sections; a "]]>" inside is split across two of them.
  static std::string CDataXml(const std::string& text);
  // Bit i set by the cookie hide_i = "true"; paired panels hide together
  // unless the advanced status view is on.
  static std::uint32_t HiddenPanels(const Request& request);

  // --- Template pages.
  // The web host's template (path under the host's prefix) as a reply
  // relayed over TLS only, in the user's language unless it is an asset under "/432". The
  // browser's form body stays here: the host serves pages, not forms.
  std::shared_ptr<ProxyResponse> FetchTemplate(const ConnectionPtr& connection, const RequestPtr& request,
                                               const std::string& templatePath);
  // The page the launch page sends the browser on to, as a fragment of a
  // local address: "", "003" (the logon page, alone), "#" and digits (a
  // part of the signed-in page), or the key of one of PageTemplates() but
  // the launch page's own, with "?name=value&..." and every value
  // URL-encoded again; nothing for anything else (a command's path, another
  // site, a script URL, markup).
  static std::optional<std::string> LocalPageFragment(const std::string& url);
  // The most folders "/925" lists at once.
  static constexpr int kMaxSubscriptionsListed = 500;

 private:
  using Handler = ResponsePtr (WebUI::*)(const ConnectionPtr&, const RequestPtr&);

  ResponsePtr Answer(const ConnectionPtr& connection, const RequestPtr& request);
  // "/005?key=...": on the page host, a launch key, an entry key or the login
  // key of a sign-in that succeeded opens a page session and shows the launch
  // page; under another name, such a login key is answered with a redirect
  // to the page host with a fresh entry key. Nothing (counted) for any other key.
  ResponsePtr AnswerKey(const ConnectionPtr& connection, const RequestPtr& request, bool onPageHost);
  // A new page token for the browser that sent the request (the reply sets
  // it as cookie "sid"); false, logged, when none could be drawn.
  bool OpenPageSession(Request& request);
  ResponsePtr AnswerStaticFile(const ConnectionPtr& connection, const Request& request);
  // 403 for a state change asked without a page session; counted (RequestTally), as anyone can ask.
  static ResponsePtr RefuseWithoutSession(const ConnectionPtr& connection);
  // 403 and a log line for a state change asked without the client's own header.
  static ResponsePtr RefuseForeignCaller(const ConnectionPtr& connection, const Request& request);
  ResponsePtr HandleVerbose(const ConnectionPtr& connection, const RequestPtr& request);
  // "/906": a friend's unread messages and delivery notices, taken (marked
  // read) only on POST; anything else is refused with status "1".
  ResponsePtr HandlePendingMessages(const ConnectionPtr& connection, const RequestPtr& request);
  ResponsePtr HandleEmptyAnswer(const ConnectionPtr& connection, const RequestPtr& request);
  ResponsePtr HandleMessageHistory(const ConnectionPtr& connection, const RequestPtr& request);
  // "/004" (POST): a sign-in. A caller with a page session (proof that it is
  // the user who started the client) may sign in as any account, switching
  // from the running one; any other caller only to the running account with
  // its right password, which the client must hold, and then the answer
  // carries a login key (attribute "key") for "/005" once the sign-in has
  // succeeded: a cookie would reach every port. Without that password the
  // running account is not signed in again even for a page session: the user
  // signs out first. A refusal changes nothing and answers status "1" with
  // the reason in plain words; failed tries slow down (SignInThrottle).
  ResponsePtr HandleLogin(const ConnectionPtr& connection, const RequestPtr& request, bool pageSession);
  // The login's refusal: a log line, nothing changed, the reason for the page.
  ResponsePtr RefuseLogin(const ConnectionPtr& connection, const std::string& logLine, const std::string& reason);
  // "/910": the connection state, in every session state; without a page
  // session only the state's word, with one also the user id, the version
  // and the progress of the scans and listings.
  ResponsePtr HandleStatus(const ConnectionPtr& connection, bool pageSession);
  // "/003": the logon form. A POST with "logout", "disconnected" or
  // "offline" from a page session signs out first: every page token ends and
  // this browser gets a fresh one, which lets it sign in as any account.
  ResponsePtr HandleLogonPage(const ConnectionPtr& connection, const RequestPtr& request, bool pageSession);
  // "/005": the launch page, which sends the browser on to a local page
  // (opened with the launch key, the request also gets a page session).
  ResponsePtr HandleLaunchPage(const ConnectionPtr& connection, const RequestPtr& request);
  // "/290", "/291": stores a posted form, then shows the settings.
  ResponsePtr HandlePreferences(const ConnectionPtr& connection, const RequestPtr& request);
  // "/230": the profile and visibility settings, filled with every stored
  // setting (which its form carries along to "/291") and the language.
  ResponsePtr HandleProfilePage(const ConnectionPtr& connection, const RequestPtr& request);
  // The placeholders of the stored settings, shared by "/290" and "/230".
  PlaceholderReplacer::Pairs StoredPreferencePairs();
  // "/415": the page inside a popup, filled from the notification's parameters.
  ResponsePtr HandleNotifyPage(const ConnectionPtr& connection, const RequestPtr& request);
  // "/699": a friend's content relayed through the service, sandboxed.
  ResponsePtr HandlePeerProxy(const ConnectionPtr& connection, const RequestPtr& request);
  // "/907": the contact's profile page, built for the request.
  ResponsePtr HandleMemberInfo(const ConnectionPtr& connection, const RequestPtr& request);
  // "/904": the folder pickers' lists (WebUIFolders.cpp).
  ResponsePtr HandleFileSystem(const ConnectionPtr& connection, const RequestPtr& request);
  // The sharing commands (WebUISharing.cpp): "/211" share or unshare,
  // "/212" grant or revoke, "/219" read the shares again, "/221" the
  // download folder, "/915" who may see a share. The first four change
  // something and act only on POST.
  ResponsePtr HandleShareItem(const ConnectionPtr& connection, const RequestPtr& request);
  ResponsePtr HandleShareAccess(const ConnectionPtr& connection, const RequestPtr& request);
  ResponsePtr HandleReloadShares(const ConnectionPtr& connection, const RequestPtr& request);
  ResponsePtr HandleDownloadFolder(const ConnectionPtr& connection, const RequestPtr& request);
  ResponsePtr HandleSharePermissions(const ConnectionPtr& connection, const RequestPtr& request);

  // --- The contact and message commands (WebUIContacts.cpp). Each answers
  // <response status="..." />: "0" done, "1" refused or a parameter missing.
  // All but the lists act only on POST; anything else is refused with "1".
  ResponsePtr HandleClearMessages(const ConnectionPtr& connection, const RequestPtr& request);
  // Status "" when posted: nothing tells the page whether the message went.
  ResponsePtr HandleSendMessage(const ConnectionPtr& connection, const RequestPtr& request);
  // "/440" answers its page, "/441" "1" when the contact was added, "0" when
  // not, "2" when another add was waiting for the service already, "3" when
  // the contact is a friend already and "4" for the user's own id (neither
  // asks the service).
  ResponsePtr HandleAddContact(const ConnectionPtr& connection, const RequestPtr& request);
  // "0" when posted.
  ResponsePtr HandleContactGroup(const ConnectionPtr& connection, const RequestPtr& request);
  ResponsePtr HandleRemoveGroup(const ConnectionPtr& connection, const RequestPtr& request);
  ResponsePtr HandleRenameGroup(const ConnectionPtr& connection, const RequestPtr& request);
  ResponsePtr HandleRemoveContact(const ConnectionPtr& connection, const RequestPtr& request);
  ResponsePtr HandleRenameContact(const ConnectionPtr& connection, const RequestPtr& request);
  ResponsePtr HandleClearRejected(const ConnectionPtr& connection, const RequestPtr& request);
  ResponsePtr HandleAcceptInvite(const ConnectionPtr& connection, const RequestPtr& request);
  ResponsePtr HandleAcceptInviteAutoAdd(const ConnectionPtr& connection, const RequestPtr& request);
  ResponsePtr HandleRejectInvite(const ConnectionPtr& connection, const RequestPtr& request);
  ResponsePtr AnswerInvite(const ConnectionPtr& connection, const Request& request, bool accept, bool autoAdd);
  // "/903": the contact list; "reload" asks the service again, at most once
  // per kContactListReloadInterval however often pages poll.
  ResponsePtr HandleContactList(const ConnectionPtr& connection, const RequestPtr& request);
  ResponsePtr HandlePendingInvites(const ConnectionPtr& connection, const RequestPtr& request);
  // The form's contact, added when it is the only add under way.
  enum class AddOutcome { kNotAsked, kAdded, kRefused, kBusy, kAlreadyFriend, kSelf, kNameRefused };
  // problem: what is wrong with the name given, for kNameRefused.
  AddOutcome AddContactFromForm(const Request& request, platform::FriendNameProblem& problem);
  // A command's status with the word of what is wrong with the friend's name given.
  static ResponsePtr MakeNameRefusal(const ConnectionPtr& connection, const char* status,
                                     platform::FriendNameProblem problem);
  bool ContactListReloadDue() EXCLUDES(m_reloadMutex);

  // --- Browsing a friend (WebUIBrowse.cpp).
  // "/341": asks the friend for its listing (POST only).
  ResponsePtr HandleBrowseUser(const ConnectionPtr& connection, const RequestPtr& request);
  // "/908": the state of the friend's listing while it travels, then its
  // folders; the friend's album list and an album's contents, which a GET
  // only reads: the friend is asked for them only by a POST.
  ResponsePtr HandleBrowseShare(const ConnectionPtr& connection, const RequestPtr& request);
  // The answer for a folder of the friend's tree: a state line while the
  // listing travels or is read, else the folder from the browse database.
  std::string BrowseStatusXml(const std::string& user, const std::string& path, std::uint32_t mask, bool offline);
  std::string AlbumListXml(const std::string& user);
  // The friend is asked for the contents (when not here, or with load) only when mayAsk (a POST).
  std::string AlbumContentsXml(const std::string& user, const std::string& album, bool offline, bool load,
                               bool mayAsk);
  // "/923": subscribes to a friend's folder, or ends the subscription (POST only).
  ResponsePtr HandleSetSubscription(const ConnectionPtr& connection, const RequestPtr& request);
  // "/925": the folders the user subscribed to, friend by friend, with their
  // status and counts; more="1" when there are more than it lists.
  ResponsePtr HandleSubscriptions(const ConnectionPtr& connection, const RequestPtr& request);
  // "/300": downloads a friend's file or folder.
  ResponsePtr HandleDownload(const ConnectionPtr& connection, const RequestPtr& request);

  // --- The transfer pages (WebUITransfers.cpp), answered when the controller has a transfers view.
  // Why "/300" did not queue a download, in the words the page shows after the file's name.
  static constexpr const char* kListingNotRead =
      "your friend's list of files is not read yet: browse your friend, then try again";
  static constexpr const char* kNoLongerListed = "it is no longer in your friend's list of files";
  static constexpr const char* kQueueRefused = "the download queue did not take it";
  // "/300"'s answer to a download it did not queue: status 1 and the reason.
  ResponsePtr MakeDownloadRefusal(const ConnectionPtr& connection, const char* reason);
  // "/120": the transfers page; pauses, resumes, cancels or clears transfers (POST only).
  ResponsePtr HandleTransfers(const ConnectionPtr& connection, const RequestPtr& request);
  // The album-picture side of "/300".
  ResponsePtr HandleDownloadAlbumItem(const ConnectionPtr& connection, const RequestPtr& request, std::int64_t size,
                                      int priority);
  // "/301": the new files of a friend's folder in a time window (POST only).
  ResponsePtr HandleDownloadFromBrowse(const ConnectionPtr& connection, const RequestPtr& request);
  // "/902": the polled transfer lists, or one item's progress.
  ResponsePtr HandleDownloadProgress(const ConnectionPtr& connection, const RequestPtr& request);
  // False, with a log line, for a request that changes something sent otherwise than as POST.
  static bool IsPostOrLogged(const Connection& connection, const Request& request);
  static const std::map<std::string, Handler>& TransfersTable();

  // --- Searching friends' shares (WebUISearch.cpp).
  // "/310": starts a search unless one is running (POST only), and shows the search page.
  ResponsePtr HandleAdvancedSearch(const ConnectionPtr& connection, const RequestPtr& request);
  // "/905": how many friends answered, then the files found.
  ResponsePtr HandleSearchResults(const ConnectionPtr& connection, const RequestPtr& request);
  // "/917": each friend's share of the search.
  ResponsePtr HandleSearchProgress(const ConnectionPtr& connection, const RequestPtr& request);
  // "/918": stops waiting for a friend's answer, or for every friend's (POST only).
  ResponsePtr HandleCancelSearch(const ConnectionPtr& connection, const RequestPtr& request);

  // --- Single files and the user's albums (WebUIAlbums.cpp); answered
  // when the controller has an albums view.
  // "/350": opens a file or its folder on the desktop, or serves its thumbnail.
  ResponsePtr HandleOpenFile(const ConnectionPtr& connection, const RequestPtr& request);
  // "/353": an album picture or its thumbnail, the user's own or a friend's.
  ResponsePtr HandleAlbumImage(const ConnectionPtr& connection, const RequestPtr& request);
  // "/359": a new order of an album's pictures.
  ResponsePtr HandleAlbumUpdate(const ConnectionPtr& connection, const RequestPtr& request);
  // "/921": a picture into or out of an album, or an edit of it.
  ResponsePtr HandleAlbumFileOp(const ConnectionPtr& connection, const RequestPtr& request);
  // "/922": a picture's caption or an album's description.
  ResponsePtr HandleSetCaption(const ConnectionPtr& connection, const RequestPtr& request);
  // "/924": one album picture described.
  ResponsePtr HandleAlbumDescription(const ConnectionPtr& connection, const RequestPtr& request);

  // --- The account and the activity feed (WebUIAccount.cpp, WebUIFeed.cpp).
  // What one feed request may ask for: hours back, periods, entries per friend.
  static constexpr std::uint32_t kMaxFeedHours = 24 * 366 * 5;
  static constexpr std::uint64_t kMaxFeedPeriods = 400;
  static constexpr std::uint32_t kMaxFeedLimit = 1000;
  // "/241": only from a posted form; the outcome is read with "/914".
  ResponsePtr HandleChangePassword(const ConnectionPtr& connection, const RequestPtr& request);
  ResponsePtr HandlePasswordChangeResult(const ConnectionPtr& connection, const RequestPtr& request);
  // "/940": the usage statistics; a posted "reset=1" resets them.
  ResponsePtr HandleStatistics(const ConnectionPtr& connection, const RequestPtr& request);
  // "/941": the feed's periods; "/942": one entry's details.
  ResponsePtr HandleFeed(const ConnectionPtr& connection, const RequestPtr& request);
  ResponsePtr HandleActivity(const ConnectionPtr& connection, const RequestPtr& request);

  // Leading digits with an optional sign, 0 when there are none; out-of-range
  // values stop at the int's limits instead of overflowing.
  static int LeadingInt(const std::string& text);

  // The paths answered for a signed-in session, by exact decoded path.
  static const std::map<std::string, Handler>& PathTable();
  static const std::map<std::string, Handler>& BrowseSearchTable();
  // The plain pages: page key (the path without its "/") to its template.
  static const std::map<std::string, std::string>& PageTemplates();

  std::shared_ptr<WebController> m_core;
  const TemplateHost m_templateHost;
  const std::shared_ptr<BrowseSearchView> m_browse;
  // One login request at a time.
  Mutex m_loginMutex;
  SignInThrottle m_signInThrottle;
  // A contact add holds its web thread until the service answers; one at a time.
  std::atomic<bool> m_bAddingContact{false};
  Mutex m_reloadMutex;
  std::optional<std::chrono::steady_clock::time_point> m_lastContactListReload GUARDED_BY(m_reloadMutex);
};
