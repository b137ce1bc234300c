// Every builder's message: its name, exactly its fields and their kinds and values.
#include "protocol/ClientMessages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>

#include "base/Compression.h"
#include "protocol/ChunkedRequestTracker.h"
#include "protocol/WireAccess.h"
#include "tests/protocol/MockClientController.h"
#include "tests/protocol/WireTestUtil.h"
#include "tests/support/LogCapture.h"

namespace {

using ::testing::_;
using ::testing::NiceMock;
using ::testing::Return;

// What one field must hold.
struct Expected {
  // The kind decides which of the other members is compared; the rest keep their empty or zero
  // values.
  enum Kind { kText, kNumber, kCompressed, kList } kind;
  std::string text;  // text, or the plain bytes of a compressed field
  std::int32_t number = 0;
  std::vector<std::string> list;
};
// These four helpers keep the case table short: T is a text, N a number, Z a text that travels
// compressed, and L a list of texts. Z takes the plain bytes, since ExpectFields unpacks the field
// before it compares.
Expected T(std::string text) { return {Expected::kText, std::move(text), 0, {}}; }
Expected N(std::int32_t number) { return {Expected::kNumber, "", number, {}}; }
Expected Z(std::string plain) { return {Expected::kCompressed, std::move(plain), 0, {}}; }
Expected L(std::vector<std::string> list) { return {Expected::kList, "", 0, std::move(list)}; }

// A controller that keeps what the builders hand it.
class Capture {
 public:
  // Every getter returns a different value, so a builder that puts the wrong one into a field is
  // noticed.
  Capture() {
    ON_CALL(controller, GetUserId()).WillByDefault(Return("alice"));
    ON_CALL(controller, GetSessionId()).WillByDefault(Return("sess-1"));
    ON_CALL(controller, GetPasswordHash()).WillByDefault(Return("hash-a"));
    ON_CALL(controller, GetLocalUuid()).WillByDefault(Return("uuid-a"));
    ON_CALL(controller, GetVersionText()).WillByDefault(Return("0.87"));
    ON_CALL(controller, GetBuildText()).WillByDefault(Return("5016"));
    ON_CALL(controller, GetDirectPort()).WillByDefault(Return(4001));
    ON_CALL(controller, GetHttpPort()).WillByDefault(Return(4002));
    ON_CALL(controller, GetPresenceState()).WillByDefault(Return(2));
    // The message is copied, because the builder's own object may be gone when the test looks at
    // it. The action holds this, so a Capture has to stay where it was constructed.
    ON_CALL(controller, SendMessageToServer(_)).WillByDefault([this](const Message& m) { sent.push_back(m); });
  }
  // Builders that request chunked answers leave an entry in the tracker under the controller's
  // address. The destructor body runs before the controller member is destroyed, so the entry goes
  // while the address is still in use.
  ~Capture() { ChunkedRequestTracker::Instance().ForgetOwner(&controller); }

  NiceMock<MockClientController> controller;
  std::vector<Message> sent;
};

// Compares the set of names first and then each value. A field too many or too few therefore fails
// even if all the expected values are right. The expected names come in the sorted order of
// std::map, and the message has to list its fields in that same order.
void ExpectFields(const Message& message, const std::map<std::string, Expected>& fields) {
  std::vector<std::string> names, expectedNames;
  for (const auto& [name, value] : message.GetFields()) names.push_back(name);
  for (const auto& [name, value] : fields) expectedNames.push_back(name);
  EXPECT_EQ(names, expectedNames);
  for (const auto& [name, expected] : fields) {
    SCOPED_TRACE(name);
    const WireValue* value = message.Find(name);
    // A missing field was already reported by the comparison of names, so it is skipped here and
    // the remaining fields are still checked.
    if (!value) continue;
    switch (expected.kind) {
      case Expected::kText:
        // The kind is asserted before the value is read as that kind. A failed ASSERT leaves only
        // this function, so the caller goes on with its next case.
        ASSERT_EQ(value->TypeId(), WireValue::kString);
        EXPECT_EQ(GetStringInstance(value).GetString(), expected.text);
        break;
      case Expected::kNumber:
        ASSERT_EQ(value->TypeId(), WireValue::kLong);
        EXPECT_EQ(GetLongInstance(value).GetValue(), expected.number);
        break;
      case Expected::kCompressed: {
        ASSERT_EQ(value->TypeId(), WireValue::kString);
        std::string plain;
        // The plain bytes are compared rather than the packed ones, which keeps the table
        // readable. CompressedFieldsCarryTheExactZlibStream checks the packed form.
        ASSERT_TRUE(UncompressString(GetStringInstance(value).GetString(), plain));
        EXPECT_EQ(plain, expected.text);
        break;
      }
      case Expected::kList: {
        ASSERT_EQ(value->TypeId(), WireValue::kList);
        std::vector<std::string> items;
        // The list is kept in a named variable so that it lives as long as the loop that walks
        // through its items.
        const WireList list = GetListInstance(value);
        for (const auto& item : list.GetList()) items.push_back(GetStringInstance(item).GetString());
        EXPECT_EQ(items, expected.list);
        break;
      }
    }
  }
}

// One row of the table: which builder to run and what has to come out. The label only names the
// row in a failure, since several rows send a message of the same name.
struct BuilderCase {
  const char* label;
  std::function<void(ClientController*)> build;
  const char* name;  // nullptr: nothing is sent
  std::map<std::string, Expected> fields;
};

// The fields that both sign-in messages share. They follow from the values Capture returns:
// full_version is the version "0.87", a dot and the build "5016".
const std::map<std::string, Expected> kClientFields{
    {"direct_port", N(4001)}, {"http_port", N(4002)}, {"version", T("0.87")}, {"full_version", T("0.87.5016")}};

// The base is taken by value, so kClientFields itself stays unchanged. map::insert keeps an
// existing entry, so if both maps held the same name, the value from base would win.
std::map<std::string, Expected> With(std::map<std::string, Expected> base, std::map<std::string, Expected> more) {
  base.insert(more.begin(), more.end());
  return base;
}

// The length is given because a string made from the bare literal would end at its zero byte and
// hold only "x". Appended to "bob" it gives six bytes, of which the table expects just "bobx" to
// be sent.
const std::string kNul("x\0y", 3);

// Some rows show when a field is left out. A rejected authorization drops auto_add and nickname
// even though adding was asked for, and a reload flag of false sends no field at all. Browse times
// of -1 and 0 both leave out last_browse_time and local_uuid. A share notification to an empty
// list sends no message.
TEST(ClientMessages, EveryBuilderSendsItsNameAndExactlyItsFields) {
  // Numbers on the wire are read back here as 32-bit values, which is why the browse time travels
  // as text: 8589934597 is 2^33 + 5 and would not fit. The recipient field "to" is a text for one
  // friend and a list for several, and the list keeps the order given: carol before bob.
  const std::vector<BuilderCase> cases{
      // Session and settings.
      {"c_login", [](auto* c) { SendCLogin(c); }, "c_login",
       With(kClientFields, {{"username", T("alice")}, {"token", T("sess-1")}})},
      {"signon", [](auto* c) { SendSignon(c); }, "signon",
       With(kClientFields, {{"username", T("alice")}, {"password", T("hash-a")}})},
      {"signoff", [](auto* c) { SendSignoff(c); }, "signoff", {}},
      {"ping", [](auto* c) { SendPing(c); }, "ping", {}},
      {"presence online", [](auto* c) { SendPresenceUpdate(c); }, "presence_update",
       {{"available_status", N(1)}, {"direct_port", N(4001)}, {"http_port", N(4002)}, {"uuid", T("uuid-a")}}},
      {"stats", [](auto* c) { SendStats(c, "<s_a>1</s_a><s_b>2</s_b>"); }, "stats",
       {{"stats", T("<s_a>1</s_a><s_b>2</s_b>")}}},
      {"connectivity_test", [](auto* c) { SendConnectivityTest(c, 5001, 5002); }, "connectivity_test",
       {{"direct_port", N(5001)}, {"http_port", N(5002)}}},
      {"property flag", [](auto* c) { SendPropertySetInt(c, "require_auth", true); }, "property_set",
       {{"require_auth", N(1)}}},
      {"property text", [](auto* c) { SendPropertySetString(c, "password", "hash-new"); }, "property_set",
       {{"password", T("hash-new")}}},
      // Contacts and notifications.
      {"contact_list", [](auto* c) { SendContactListRequest(c, false); }, "contact_list", {}},
      {"contact_list reload", [](auto* c) { SendContactListRequest(c, true); }, "contact_list", {{"reload", N(1)}}},
      {"contact_add", [](auto* c) { SendContactAdd(c, "bob", "Bobby"); }, "contact_add",
       {{"contact", T("bob")}, {"nickname", T("Bobby")}}},
      {"contact_remove", [](auto* c) { SendContactRemove(c, "bob"); }, "contact_remove", {{"contact", T("bob")}}},
      {"contact_rename", [](auto* c) { SendContactRename(c, "bob", "B"); }, "contact_rename",
       {{"contact", T("bob")}, {"nickname", T("B")}}},
      {"group_add_contact", [](auto* c) { SendGroupAddContact(c, "bob", "Work"); }, "group_add_contact",
       {{"contact", T("bob")}, {"group", T("Work")}}},
      {"group_remove_contact", [](auto* c) { SendGroupRemoveContact(c, "bob", "Work"); }, "group_remove_contact",
       {{"contact", T("bob")}, {"group", T("Work")}}},
      {"group removed", [](auto* c) { SendGroupRenameContact(c, "Work", ""); }, "group_rename_contact",
       {{"old_group", T("Work")}, {"new_group", T("")}}},
      {"auth rejected", [](auto* c) { SendContactAuthResponse(c, "bob", false, true, "B"); }, "contact_auth_response",
       {{"contact", T("bob")}, {"accept", N(0)}}},
      {"auth accepted", [](auto* c) { SendContactAuthResponse(c, "bob", true, false, "B"); },
       "contact_auth_response", {{"contact", T("bob")}, {"accept", N(1)}}},
      {"auth accepted and added", [](auto* c) { SendContactAuthResponse(c, "bob", true, true, "B"); },
       "contact_auth_response", {{"contact", T("bob")}, {"accept", N(1)}, {"auto_add", N(1)}, {"nickname", T("B")}}},
      {"share_notification", [](auto* c) { SendShareNotification(c, {"bob", "carol"}); }, "share_notification",
       {{"to", L({"bob", "carol"})}}},
      {"share_notification to nobody", [](auto* c) { SendShareNotification(c, {}); }, nullptr, {}},
      {"share_response", [](auto* c) { SendShareResponse(c, "bob", true); }, "share_response",
       {{"to", T("bob")}, {"rejected", N(1)}}},
      // Instant messages: the content is the zlib stream of the text up to its first zero byte.
      {"im", [](auto* c) { SendIm(c, "bob", "hello \xC3\xA9"); }, "im",
       {{"to", T("bob")}, {"content", Z("hello \xC3\xA9")}}},
      {"im with a zero byte", [](auto* c) { SendIm(c, "bob" + kNul, kNul); }, "im",
       {{"to", T("bobx")}, {"content", Z("x")}}},
      // Browse and albums.
      {"browse never browsed", [](auto* c) { SendBrowseRequest(c, "bob", -1, ""); }, "browse_request",
       {{"to", T("bob")}}},
      {"browse time 0", [](auto* c) { SendBrowseRequest(c, "bob", 0, ""); }, "browse_request", {{"to", T("bob")}}},
      {"browse incremental", [](auto* c) { SendBrowseRequest(c, "bob", 8589934597LL, "u1"); }, "browse_request",
       {{"to", T("bob")}, {"last_browse_time", T("8589934597")}, {"local_uuid", T("u1")}}},
      {"browse_result", [](auto* c) { SendBrowseResult(c, "bob", 3, "<response>\n"); }, "browse_result",
       {{"to", T("bob")}, {"chunk_no", N(3)}, {"data", Z("<response>\n")}}},
      {"browse_next_request", [](auto* c) { SendBrowseNextRequest(c, "bob", 1); }, "browse_next_request",
       {{"to", T("bob")}, {"chunk_no", N(1)}}},
      {"albums_list_response", [](auto* c) { SendAlbumsListResponse(c, "bob", "<albums/>"); },
       "albums_list_response", {{"to", T("bob")}, {"data", Z("<albums/>")}}},
      {"albums_contents_request", [](auto* c) { SendAlbumsContentsRequest(c, "bob", "Summer"); },
       "albums_contents_request", {{"to", T("bob")}, {"album", T("Summer")}}},
      {"albums_contents", [](auto* c) { SendAlbumsContents(c, "bob", "Summer", 2, "<a/>"); }, "albums_contents",
       {{"to", T("bob")}, {"chunk_no", N(2)}, {"album", T("Summer")}, {"data", Z("<a/>")}}},
      {"albums_contents_next_request", [](auto* c) { SendAlbumsContentsNextRequest(c, "bob", "Summer", 1); },
       "albums_contents_next_request", {{"to", T("bob")}, {"album", T("Summer")}, {"chunk_no", N(1)}}},
      // Search.
      {"search one", [](auto* c) { SendSearchRequest(c, "bob", "cat"); }, "search_request",
       {{"to", T("bob")}, {"query", T("cat")}}},
      {"search many", [](auto* c) { SendSearchRequestToMany(c, {"carol", "bob"}, "cat"); }, "search_request",
       {{"to", L({"carol", "bob"})}, {"query", T("cat")}}},
      {"search_result", [](auto* c) { SendSearchResult(c, "bob", 2, "hits"); }, "search_result",
       {{"to", T("bob")}, {"chunk_no", N(2)}, {"results", Z("hits")}}},
      {"search_next_request", [](auto* c) { SendSearchNextRequest(c, "bob", 1); }, "search_next_request",
       {{"to", T("bob")}, {"chunk_no", N(1)}}},
      // Transfers.
      {"transfer", [](auto* c) { SendTransfer(c, "bob"); }, "transfer", {{"to", T("bob")}}},
      {"passive_transfer", [](auto* c) { SendPassiveTransfer(c, "bob"); }, "passive_transfer", {{"to", T("bob")}}},
      {"proxy_transfer_request", [](auto* c) { SendProxyTransferRequest(c, "bob"); }, "proxy_transfer_request",
       {{"to", T("bob")}}},
      {"http_transfer_request", [](auto* c) { SendHttpTransferRequest(c, "bob", "file=a&b=c"); },
       "http_transfer_request", {{"to", T("bob")}, {"query", T("file=a&b=c")}}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.label);
    // A fresh Capture for each row, so sent starts empty and the count below belongs to this
    // builder alone.
    Capture capture;
    test.build(&capture.controller);
    // Without a name the row expects silence, and there is no message to compare, so the loop
    // moves on.
    if (!test.name) {
      EXPECT_TRUE(capture.sent.empty());
      continue;
    }
    // An ASSERT, since sent[0] is read next. If it fails, the whole test ends here and later rows
    // are not run.
    ASSERT_EQ(capture.sent.size(), 1u);
    EXPECT_EQ(capture.sent[0].GetName(), test.name);
    ExpectFields(capture.sent[0], test.fields);
  }
}

TEST(ClientMessages, PresenceIsAvailableOnlyWhenOnline) {
  // State 2 is the one Capture reports by default, and the table above expects available_status 1
  // for it. These are its neighbours on both sides.
  for (int state : {0, 1, 3, 4}) {
    SCOPED_TRACE(state);
    Capture capture;
    // gmock uses the ON_CALL set last, so this overrides the state given in Capture's constructor.
    ON_CALL(capture.controller, GetPresenceState()).WillByDefault(Return(state));
    SendPresenceUpdate(&capture.controller);
    ASSERT_EQ(capture.sent.size(), 1u);
    EXPECT_EQ(capture.sent[0].GetLong("available_status").GetValue(), 0);
  }
}

// Compares literal bytes, so a change of compression settings or framing is noticed even where the
// result could still be unpacked. An empty text also becomes a stream, of eight bytes, and not an
// empty field.
TEST(ClientMessages, CompressedFieldsCarryTheExactZlibStream) {
  Capture capture;
  SendIm(&capture.controller, "bob", "");
  SendIm(&capture.controller, "bob", "abc");
  // Both messages have to be there before they are read by index.
  ASSERT_EQ(capture.sent.size(), 2u);
  EXPECT_EQ(Hex(capture.sent[0].GetString("content").GetString()), "78 9C 03 00 00 00 00 01");
  EXPECT_EQ(Hex(capture.sent[1].GetString("content").GetString()), "78 9C 4B 4C 4A 06 00 02 4D 01 27");
}

TEST(ClientMessages, LargeIncompressibleChunksArriveWhole) {
  // Random bytes grow under zlib: a buffer of input + 128 bytes was too small
  // and such a chunk used to go out empty.
  std::mt19937 random(11);
  // 262144 bytes. The generator has a fixed seed, so every run packs the same data and a failure
  // can be repeated.
  std::string noise(256 * 1024, '\0');
  // Each byte is the low eight bits of a new random number, which leaves zlib hardly anything to
  // shorten.
  for (auto& c : noise) c = static_cast<char>(random());
  Capture capture;
  // These four builders carry a payload of any size, so each is sent the same noise.
  SendBrowseResult(&capture.controller, "bob", 1, noise);
  SendSearchResult(&capture.controller, "bob", 1, noise);
  SendAlbumsContents(&capture.controller, "bob", "A", 1, noise);
  SendAlbumsListResponse(&capture.controller, "bob", noise);
  // Checked before the loop: a builder that sent nothing would otherwise go unnoticed, because the
  // loop only sees the messages that exist.
  ASSERT_EQ(capture.sent.size(), 4u);
  for (const auto& message : capture.sent) {
    SCOPED_TRACE(message.GetName());
    // Search results travel in a field of another name than the other three payloads.
    const std::string field = message.GetName() == "search_result" ? "results" : "data";
    std::string plain;
    // An empty or cut-off field already fails here, as it does not unpack; the comparison after it
    // covers a stream that unpacks to something else.
    ASSERT_TRUE(UncompressString(message.GetString(field).GetString(), plain));
    EXPECT_EQ(plain, noise);
  }
}

TEST(ClientMessages, WithoutAControllerNothingIsSentAndTheLogSaysSo) {
  // Builders may run before the controller exists: no crash, one line each.
  LogCapture log;
  // Sign-in and presence messages take their fields from the controller, so the null check has to
  // come before any field is filled in. The browse request is included because it also has a
  // tracker entry to make.
  SendPing(nullptr);
  SendCLogin(nullptr);
  SendSignon(nullptr);
  SendPresenceUpdate(nullptr);
  SendIm(nullptr, "bob", "hi");
  SendBrowseRequest(nullptr, "bob", 5, "u");
  std::vector<std::string> expected;
  // In the order of the calls above, since the two vectors are compared item by item.
  for (const char* name : {"ping", "c_login", "signon", "presence_update", "im", "browse_request"}) {
    expected.push_back(std::string("PROTOCOL: No client to send '") + name + "'");
  }
  // Comparing the whole list also catches a builder that logs twice or under another message's
  // name.
  EXPECT_EQ(log.Matching("No client to send"), expected);
}

}  // namespace
