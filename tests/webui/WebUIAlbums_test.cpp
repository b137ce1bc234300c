// The file and album commands through the real web server: what each path
// answers and asks of the client for good, missing and hostile parameters,
// that what changes something or starts a program is taken only as POST,
// and that the pictures served are the files the client names.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Mutex.h"
#include "shares/PhotoItem.h"
#include "tests/support/HttpTestClient.h"
#include "tests/support/TempDir.h"
#include "tests/webui/FakeWebController.h"
#include "tests/webui/TestServer.h"
#include "tests/webui/WebUITestTexts.h"
#include "webui/AlbumsView.h"
#include "webui/WebUI.h"

namespace {

// Builds a whole expected body, XML declaration included, so the tests compare replies exactly and
// extra text before or after the element fails them. Status("3") is the declaration followed by
// <response status="3" />.
std::string Status(const std::string& status) { return kDeclaration + "<response status=\"" + status + "\" />"; }

using Calls = std::vector<std::string>;

// Records every call; answers from the files the test made.
class FakeAlbumsView : public AlbumsView {
 public:
  // The picture serves twice: its folder is where Beside() looks for other files, and the picture
  // itself is the answer when nothing there has the wanted name.
  explicit FakeAlbumsView(std::string picture) : m_picture(std::move(picture)) {}

  // The Place value is used as an index into names, so the enumerators must keep the values 0 to 2
  // in the order down, up, given; another value would read past the array. The path "gone" gives
  // an empty result, which the page answers with status 4. Any other path gets "/files/" in front,
  // so the next recorded call shows that this result was passed on and not the raw parameter.
  std::string PlacedFile(const std::string& path, const std::string& hash, Place place) override {
    const char* names[] = {"down", "up", "given"};
    Record(std::string("placed ") + names[static_cast<int>(place)] + " " + path + " " + hash);
    return path == "gone" ? "" : "/files/" + path;
  }
  // Refuses just the path that PlacedFile() makes from "outside". That case expects status 4 and
  // no thumbnail call after this one.
  bool IsPageFile(const std::string& path) override {
    Record("page file " + path);
    return path != "/files/outside";
  }
  // Records the size the page settled on, which is how the cap becomes visible. Only the last part
  // of the source picks the file, so "/files/x.html" is answered with the x.html beside the
  // picture if the test wrote one.
  std::string ThumbnailPath(const std::string& source, int pixels) override {
    Record("thumbnail " + source + " " + std::to_string(pixels));
    return Beside(std::filesystem::path(source).filename().string());
  }
  // The two flags are recorded as adjacent digits, thumbnail first: "01" is a full picture wanted
  // for showing, "11" a thumbnail. An empty userId leaves two spaces in a row, as in "photo trip
  // p.jpg  01".
  std::string PhotoFilePath(const std::string& album, const std::string& name, const std::string& userId,
                            bool thumbnail, bool picture) override {
    Record("photo " + album + " " + name + " " + userId + " " + std::to_string(thumbnail) + std::to_string(picture));
    return name == "missing" ? "" : Beside(name);
  }
  std::string AlbumFolder(const std::string& album, const std::string& userId) override {
    Record("album folder " + album + " " + userId);
    return "/albums/" + album;
  }
  // Not recorded; the folder shows up in the ShowFolder() call that follows, "show /downloads".
  std::string DownloadFolder() override { return "/downloads"; }
  bool OpenFile(const std::string& path) override {
    Record("open " + path);
    return true;
  }
  bool ShowFolder(const std::string& path) override {
    Record("show " + path);
    return true;
  }
  // Succeeds for exactly two names, so one fake yields both outcomes: b.jpg and a.jpg give status
  // 0, b.jpg alone gives status 1.
  bool UpdateAlbum(const std::string& album, const std::vector<std::string>& names) override {
    std::string call = "order " + album;
    for (const auto& name : names) call += " " + name;
    Record(call);
    return names.size() == 2;
  }
  // Fails for TWIST alone, which lets a case tell an edit the view turned down (status 1, call
  // recorded) from a request refused before the view was asked (status 3, no call).
  bool AlbumFileOperation(const std::string& album, const std::string& file, const std::string& op,
                          const std::string& param) override {
    Record("op " + album + " " + file + " " + op + " " + param);
    return op != "TWIST";
  }
  bool SetAlbumCaption(const std::string& album, const std::string& file, const std::string& caption) override {
    Record("caption " + album + " " + file + " " + caption);
    return true;
  }
  // Knows p.jpg only; the null for other names becomes status 1. The caption carries angle
  // brackets, an ampersand and quotes, so that an answer which forgets to escape it would differ.
  std::shared_ptr<MediaItem> AlbumItem(const std::string& album, const std::string& name) override {
    Record("item " + album + " " + name);
    if (name != "p.jpg") return nullptr;
    auto item = std::make_shared<PhotoItem>("/pictures/p.jpg", "/albums");
    item->SetCaption("<b>sun</b> & \"sea\"");
    return item;
  }

  // Hands out the calls and leaves the list empty in one step under the lock. Each case in a loop
  // therefore sees its own calls only, and leftovers of the previous case cannot make it pass or
  // fail.
  Calls Take() {
    MutexLock lock(m_mutex);
    return std::exchange(m_calls, {});
  }

 private:
  // A file the test put beside the picture stands for the item of its name.
  std::string Beside(const std::string& name) const {
    // The error_code overload reports failure instead of throwing, so a missing file or a
    // directory simply falls back to the picture.
    const std::string file = (std::filesystem::path(m_picture).parent_path() / name).string();
    std::error_code error;
    return std::filesystem::is_regular_file(file, error) ? file : m_picture;
  }
  void Record(const std::string& call) {
    MutexLock lock(m_mutex);
    m_calls.push_back(call);
  }
  const std::string m_picture;
  // Record() and Take() both hold this, so a call recorded while a request is being served cannot
  // race with the test reading the list.
  Mutex m_mutex;
  Calls m_calls GUARDED_BY(m_mutex);
};

class AlbumsController : public FakeWebController {
 public:
  AlbumsController(const std::string& program, const std::string& picture)
      : FakeWebController(program), m_albums(picture) {}
  // The pointer goes into the controller itself, so it is valid no longer than the controller
  // lives, and the caller must not delete it.
  AlbumsView* Albums() override { return &m_albums; }
  FakeAlbumsView m_albums;
};

class WebUIAlbumsTest : public ::testing::Test {
 protected:
  // Runs after the members below are built, so the server is already up when the picture is
  // written and the session id set. No request is sent before a test body starts, which makes that
  // order harmless.
  WebUIAlbumsTest() {
    WriteFileBytes(m_picture, kPictureBytes);
    m_core->SetSessionId(kSession);
  }
  // The signed-in form: it passes the session cookie as the only extra header. Tests about a
  // missing or foreign session use the overload with their own headers.
  std::optional<HttpReply> Send(bool post, const std::string& path, const std::string& form) {
    return Send(post, path, form, {m_cookie});
  }
  // The same form travels as the body of a POST or as the query of a GET, so a case can switch the
  // method without being rewritten. An empty form adds no "?". The result is empty when no reply
  // came, so check it before use.
  std::optional<HttpReply> Send(bool post, const std::string& path, const std::string& form,
                                const std::vector<std::string>& headers) {
    return post ? HttpPost(m_server.Port(), path, form, headers)
                : HttpGet(m_server.Port(), path + (form.empty() ? "" : "?" + form), headers);
  }

  // Starts with the bytes that open a JPEG file, and the attachment test expects image/jpeg for
  // them. It holds no zero byte, so turning it into a std::string keeps all of it.
  static constexpr const char* kPictureBytes = "\xFF\xD8\xFF picture bytes";
  // The members from here down depend on their order: the picture lies in this folder, the
  // controller needs both, the web interface needs the controller and the server needs those two.
  // Destruction runs backwards, so the server goes first and the folder last.
  TempDir m_program;
  const std::string m_picture = m_program.File("p.jpg");
  std::shared_ptr<AlbumsController> m_core = std::make_shared<AlbumsController>(m_program.path(), m_picture);
  std::shared_ptr<WebUI> m_webUi = std::make_shared<WebUI>(m_core);
  TestServer m_server{m_webUi, m_core};
  // Filled by its initializer, before the constructor body sets the session id, so the text of the
  // cookie cannot come from that call.
  const std::string m_cookie = m_core->SessionCookie();
};

TEST_F(WebUIAlbumsTest, EachCommandAnswersForGoodMissingAndHostileParameters) {
  struct Case {
    const char* name;
    bool post;
    std::string path;
    std::string form;
    std::string body;  // the status, or "file" for the picture
    // The exact calls in order. An empty list is a check of its own: the request was refused
    // before the view was asked for anything.
    Calls calls;
  };
  // Some rows fix less obvious rules. The names of a new order are read from 0 up to the first
  // gap, so with 0, 1 and 3 given, c.jpg under 3 is left out. A thumb of 99999999999, too big for
  // 32 bits, arrives as 1024. The value of dir is matched whatever its case, and without dir the
  // path is taken as given.
  const Case cases[] = {
      // "/350" thumbnails, by GET for an <img>.
      {"a download's thumbnail", false, "/350", "thumb=64&dir=DOWN&path=bob%5Cp.jpg&hash=H1", "file",
       {"placed down bob\\p.jpg H1", "page file /files/bob\\p.jpg", "thumbnail /files/bob\\p.jpg 64"}},
      {"a gone download's thumbnail", false, "/350", "thumb=64&dir=down&path=gone", "4", {"placed down gone "}},
      {"a thumbnail of a file outside", false, "/350", "thumb=64&path=outside", "4",
       {"placed given outside ", "page file /files/outside"}},
      {"a huge thumbnail is made at the cap", false, "/350", "thumb=99999999999&dir=up&path=a", "file",
       {"placed up a ", "page file /files/a", "thumbnail /files/a 1024"}},
      // "/350" opening.
      {"open a shared file", true, "/350", "target=FILE&dir=up&path=a.txt", "0",
       {"placed up a.txt ", "open /files/a.txt"}},
      {"open an album picture", true, "/350", "target=file&album=trip&path=p.jpg&user=bob", "0",
       {"photo trip p.jpg bob 00", "open " + m_picture}},
      {"open a missing album picture", true, "/350", "target=file&album=trip&path=missing", "4",
       {"photo trip missing  00"}},
      {"open by a link", false, "/350", "target=file&path=%2Fetc%2Fpasswd", "3", {}},
      {"show the download folder", true, "/350", "target=open&path=Destination", "0", {"show /downloads"}},
      {"show an album's folder", true, "/350", "target=open&album=trip&user=bob", "0",
       {"album folder trip bob", "show /albums/trip"}},
      {"show a folder as given", true, "/350", "target=folder&path=%2Fsome", "0", {"show /some"}},
      {"show a download's folder", true, "/350", "target=open&dir=down&path=bob", "0",
       {"placed down bob ", "show /files/bob"}},
      {"show a shared file's folder", true, "/350", "target=open&dir=up&path=a", "1", {}},
      // "/353" pictures.
      {"an own picture", false, "/353", "album=trip&name=p.jpg", "file", {"photo trip p.jpg  01"}},
      {"a friend's thumbnail", false, "/353", "album=trip&name=p.jpg&user=bob&thumb=on", "file",
       {"photo trip p.jpg bob 11"}},
      {"no picture", false, "/353", "album=trip&name=missing", "1", {"photo trip missing  01"}},
      {"no name", false, "/353", "album=trip", "3", {}},
      // "/359" order.
      {"two pictures reordered", true, "/359", "album=trip&0=b.jpg&1=a.jpg&3=c.jpg", "0", {"order trip b.jpg a.jpg"}},
      {"one name short", true, "/359", "album=trip&0=b.jpg", "1", {"order trip b.jpg"}},
      {"order without an album", true, "/359", "0=b.jpg", "3", {}},
      {"order by a link", false, "/359", "album=trip&0=b.jpg&1=a.jpg", "3", {}},
      // "/921" into, out of, edits.
      {"a picture rotated", true, "/921", "album=trip&file=p.jpg&op=RROT", "0", {"op trip p.jpg RROT "}},
      {"a picture cropped", true, "/921", "album=trip&file=p.jpg&op=CROP2&param=1%3B2%3B3%3B4", "0",
       {"op trip p.jpg CROP2 1;2;3;4"}},
      {"an unknown edit", true, "/921", "album=trip&file=p.jpg&op=TWIST", "1", {"op trip p.jpg TWIST "}},
      {"no operation", true, "/921", "album=trip&file=p.jpg", "3", {}},
      {"an edit by a link", false, "/921", "album=trip&file=p.jpg&op=FROMALBUM", "3", {}},
      // "/922" captions.
      {"a caption", true, "/922", "name=trip&type=album&file=p.jpg&caption=%3Cb%3Ehi", "0",
       {"caption trip p.jpg <b>hi"}},
      {"a description", true, "/922", "name=trip&type=album&caption=summer", "0", {"caption trip  summer"}},
      {"a folder's description", true, "/922", "name=%2Fhome&type=folder&caption=x", "1", {}},
      {"an unknown type", true, "/922", "name=trip&type=share&caption=x", "3", {}},
      {"a caption by a link", false, "/922", "name=trip&type=album&caption=x", "3", {}},
      // "/924" one picture.
      {"no such picture", false, "/924", "album=trip&name=q.jpg", "1", {"item trip q.jpg"}},
      {"no picture named", false, "/924", "album=trip", "3", {}},
      {"a file outside any album", false, "/924", "name=%2Fhome%2Fuser%2Fa.jpg", "1", {}},
  };
  for (const Case& c : cases) {
    const auto reply = Send(c.post, c.path, c.form);
    // Must be an ASSERT: the lines below read through the optional, which is empty if the server
    // gave no answer.
    ASSERT_TRUE(reply) << c.name;
    // Refusals also come with HTTP 200; the outcome is told by the status attribute in the body.
    EXPECT_EQ(reply->status, 200) << c.name;
    EXPECT_EQ(reply->body, c.body == "file" ? std::string(kPictureBytes) : Status(c.body)) << c.name;
    // Compared for each case, also to empty the list before the next one.
    EXPECT_EQ(m_core->m_albums.Take(), c.calls) << c.name;
  }
}

// A friend's album item or thumbnail holding a page never runs in the
// pages' origin, whatever it is called; a picture is shown whatever it is called.
TEST_F(WebUIAlbumsTest, AFileThatIsNoPictureGoesOutOnlyAsAnAttachment) {
  const std::string page = "<html><body><script>fetch('/904').then(r => r.text()).then(alert)</script></body></html>";
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>";
  // Written beside the picture, where Beside() finds them by name and serves them in place of the
  // fallback picture.
  ASSERT_TRUE(WriteFileBytes(m_program.File("x.html"), page));
  ASSERT_TRUE(WriteFileBytes(m_program.File("x.svg"), svg));
  // Picture bytes under a page's name: the expected image/jpeg shows that the content decides the
  // type and not the extension.
  ASSERT_TRUE(WriteFileBytes(m_program.File("shown.html"), kPictureBytes));
  struct Case {
    const char* path;
    std::string form;
    std::string body;
    std::string type;
    // The file name offered for saving; empty for a picture, which must come without a
    // content-disposition.
    std::string attachment;
  };
  const Case cases[] = {
      {"/353", "album=trip&name=x.html&user=bob", page, "application/octet-stream", "x.html"},
      {"/353", "album=trip&name=x.html&user=bob&thumb=on", page, "application/octet-stream", "x.html"},
      {"/353", "album=trip&name=x.svg", svg, "application/octet-stream", "x.svg"},
      {"/350", "thumb=64&dir=down&path=x.html", page, "application/octet-stream", "x.html"},
      {"/353", "album=trip&name=shown.html&user=bob", kPictureBytes, "image/jpeg", ""},
      {"/350", "thumb=64&dir=down&path=p.jpg", kPictureBytes, "image/jpeg", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + "?" + c.form);
    const auto reply = Send(false, c.path, c.form);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, c.body);
    EXPECT_EQ(reply->Header("content-type"), c.type);
    // These two headers are expected on pictures as well as on attachments, so they do not depend
    // on how the content was judged.
    EXPECT_EQ(reply->Header("x-content-type-options"), "nosniff");
    EXPECT_EQ(reply->Header("content-security-policy"), "sandbox");
    EXPECT_EQ(reply->Header("content-disposition"),
              c.attachment.empty() ? "" : "attachment; filename=\"" + c.attachment + "\"");
  }
}

TEST_F(WebUIAlbumsTest, APictureIsDescribedWithItsCaptionEscaped) {
  const auto reply = Send(false, "/924", "album=trip&name=p.jpg");
  ASSERT_TRUE(reply);
  // The caption AlbumItem() set, <b>sun</b> & "sea", has to arrive with all its markup characters
  // as entities, since it stands inside a quoted attribute.
  EXPECT_EQ(reply->body, kDeclaration +
                             "<stub>\r\n\t<description name=\"p.jpg\" path=\"/pictures/p.jpg\" size=\"0\" width=\"0\" "
                             "height=\"0\" dsc=\"&lt;b&gt;sun&lt;/b&gt; &amp; &quot;sea&quot;\" />\r\n</stub>");
}

TEST_F(WebUIAlbumsTest, NothingActsWithoutTheSessionOrForAnotherSite) {
  // The explicit empty list replaces the cookie that the shorter Send() would add, so this request
  // is signed out.
  const auto signedOut = Send(true, "/921", "album=trip&file=p.jpg&op=FROMALBUM", {});
  ASSERT_TRUE(signedOut);
  EXPECT_NE(signedOut->body.find("logout=\"1\""), std::string::npos);
  const auto picture = Send(false, "/353", "album=trip&name=p.jpg", {});
  ASSERT_TRUE(picture);
  // A signed-out request for a picture is redirected, while the signed-out command above is
  // answered with a body that carries the logout mark.
  EXPECT_EQ(picture->status, 302);
  // The cookie is valid here, so the refusal rests on the Sec-Fetch-Site header alone.
  const auto foreign =
      Send(true, "/921", "album=trip&file=p.jpg&op=FROMALBUM", {m_cookie, "Sec-Fetch-Site: cross-site"});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  // Covers the three requests together: none of them reached the view.
  EXPECT_TRUE(m_core->m_albums.Take().empty());
}

}  // namespace
