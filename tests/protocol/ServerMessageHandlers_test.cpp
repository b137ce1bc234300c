// The handlers of received messages against a mock controller: the order of
// the list, each handler's good message, and every required field missing or
// of another kind (nothing may then reach the controller).
#include "protocol/ServerMessageHandlers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <stdexcept>

#include "protocol/ChunkedRequestTracker.h"
#include "protocol/ClientMessages.h"
#include "tests/protocol/HandlerTestUtil.h"
#include "tests/protocol/MockClientController.h"

namespace {

using ::testing::_;
using ::testing::AllOf;
using ::testing::Field;
using ::testing::InSequence;
using ::testing::Return;
using ::testing::StrictMock;
using ::testing::Throw;

using Mock = StrictMock<MockClientController>;

// The position in the list is part of what is checked, so adding, removing or moving a handler
// means changing this list too.
TEST(ServerMessageHandlers, ListHasEveryMessageInItsOrder) {
  const std::vector<std::string> expected{
      "albums_contents_next_request", "albums_contents_request", "albums_contents", "albums_list_response",
      "auth_failed", "auth_ok", "browse_next_request", "browse_request", "browse_result", "contact_add_response",
      "contact_auth_request", "contact_auth_response", "contact_list", "contact_rename_response",
      "http_proxy_transfer_request", "http_transfer_request", "im", "pong", "passive_transfer", "contact_update",
      "property_set_response", "proxy_transfer_request", "search_request", "search_next_request", "search_result",
      "terminate", "transfer", "error", "share_notification", "share_response"};
  // Names that are not in this set must report false from RunsInOwnThread.
  const std::set<std::string> ownThread{"albums_contents_request", "http_proxy_transfer_request", "search_result"};
  auto handlers = BuildServerMessageHandlers();
  // Must be an ASSERT: the loop below indexes expected by the handler's position and would run
  // past its end if the list had grown.
  ASSERT_EQ(handlers.size(), expected.size());
  for (std::size_t i = 0; i < handlers.size(); ++i) {
    SCOPED_TRACE(expected[i]);
    // The std::string on the right makes this a comparison of text, not of pointers.
    EXPECT_EQ(handlers[i]->MessageName(), expected[i]);
    EXPECT_TRUE(handlers[i]->Matches(nullptr, Msg(expected[i]).Shared()));
    EXPECT_EQ(handlers[i]->RunsInOwnThread(), ownThread.count(expected[i]) == 1);
  }
  // Exact names only: no case folding, no prefixes.
  for (const char* name : {"Terminate", "im ", "contact_remove_response", "search"}) {
    // Each name is tried against every handler rather than through HandlerFor, so a failure is
    // reported for each handler that wrongly matches.
    for (const auto& handler : handlers) EXPECT_FALSE(handler->Matches(nullptr, Msg(name).Shared())) << name;
  }
}

// One row of the table that drives both the good-message test and the broken-field test. The first
// uses expect and result; the second uses required and ignores both of them.
struct HandlerCase {
  Message good;
  // Fields without which the handler must refuse. Optional ones stay out even if the good message
  // carries them, as with "valid" in contact_add_response. An empty list makes the broken-field
  // test skip the row.
  std::vector<std::string> required;
  std::function<void(Mock&)> expect;  // the calls of the good message
  // What Handle must return, which is not always the controller's answer: browse_result expects
  // true although ProcessBrowseResult returns false.
  bool result;
  // Runs before the message is handled. The default lets rows that need no preparation leave it
  // out.
  std::function<void(Mock&)> prepare = {};  // e.g. the request a chunk answers
};

// A value of another kind than the field's.
WireValuePtr OtherKind(const WireValue* value) {
  // A string becomes a number and anything else, including a list or a map, becomes a string. The
  // "7" would parse as a number, so a handler that quietly converted text for a number field would
  // be caught.
  if (value->TypeId() == WireValue::kString) return LongItem(7);
  return StrItem("7");
}

// Returns a fresh table on each call. The handler of auth_ok has only optional fields and is
// covered by a test of its own further down.
std::vector<HandlerCase> Cases() {
  // Its "to" is "bob" while the error row says original_to "b". The row expects the reply under
  // "b", which shows that the contact is taken from the error message and not from the message
  // inside it.
  const Message original = Msg("im").S("to", "bob").Z("content", "hello");
  // Rows whose message answers a chunked request (albums_contents, browse_result, search_result)
  // first register that request with the tracker for the same mock, friend and kind, and for an
  // album also its name. A row's expected arguments often stand in another order than the
  // message's fields, and some are fixed words such as "album" or "browse".
  return {
      {Msg("albums_contents_next_request").S("from", "a").S("album", "Summer").N("chunk_no", 2),
       {"from", "album", "chunk_no"},
       [](Mock& m) { EXPECT_CALL(m, SendResultChunk("a", "album", 2, "Summer")).WillOnce(Return(false)); },
       false},
      {Msg("albums_contents_request").S("from", "a").S("album", "Summer"),
       {"from", "album"},
       [](Mock& m) { EXPECT_CALL(m, OnAlbumContentsRequest("a", "Summer")); },
       true},
      {Msg("albums_contents").S("from", "a").N("chunk_no", 1).S("data", "zz").S("album", "Summer"),
       {"from", "chunk_no", "data", "album"},
       [](Mock& m) { EXPECT_CALL(m, OnAlbumContents("a", "Summer", 1, "zz")); },
       true,
       [](Mock& m) { ChunkedRequestTracker::Instance().ExpectFirst(&m, ChunkKind::kAlbum, "a", "Summer"); }},
      {Msg("albums_list_response").S("from", "a").S("data", "zz"),
       {"from", "data"},
       [](Mock& m) { EXPECT_CALL(m, OnAlbumsList("a", "zz")).WillOnce(Return(false)); },
       false},
      {Msg("auth_failed"), {}, [](Mock& m) { EXPECT_CALL(m, OnAuthFailed()).WillOnce(Return(true)); }, true},
      {Msg("browse_next_request").S("from", "a").N("chunk_no", 1),
       {"from", "chunk_no"},
       [](Mock& m) { EXPECT_CALL(m, SendResultChunk("a", "browse", 1, "")).WillOnce(Return(true)); },
       true},
      {Msg("browse_request").S("from", "a"),
       {"from"},
       [](Mock& m) { EXPECT_CALL(m, OnBrowseRequest("a", -1, "")).WillOnce(Return(true)); },
       true},
      {Msg("browse_result").S("from", "a").N("chunk_no", 2).S("data", "zz"),
       {"from", "chunk_no", "data"},
       [](Mock& m) { EXPECT_CALL(m, ProcessBrowseResult("a", "zz", 2)).WillOnce(Return(false)); },
       true,
       [](Mock& m) { ChunkedRequestTracker::Instance().ExpectFirst(&m, ChunkKind::kBrowse, "a"); }},
      {Msg("contact_add_response").S("contact", "b").N("valid", 1),
       {"contact"},
       [](Mock& m) { EXPECT_CALL(m, OnContactAddResponse("b", 1)); },
       true},
      {Msg("contact_auth_request").L("contacts", {StrItem("x"), StrItem("y")}),
       {"contacts"},
       [](Mock& m) {
         // The sequence applies to expectations created while this object lives. They stay ordered
         // after the lambda returns, so "x" must be handed on before "y", as in the list.
         InSequence order;
         EXPECT_CALL(m, OnInvite("x"));
         EXPECT_CALL(m, OnInvite("y"));
       },
       true},
      {Msg("contact_auth_response").S("from", "a").N("accept", 1),
       {"from", "accept"},
       [](Mock& m) { EXPECT_CALL(m, OnContactAuthResponse("a", 1)); },
       true},
      {Msg("contact_rename_response").S("contact", "b").S("nickname", "Bee"),
       {"contact", "nickname"},
       [](Mock& m) { EXPECT_CALL(m, OnContactRenameResponse("b", "Bee")); },
       true},
      {Msg("http_proxy_transfer_request").S("from", "a").S("proxy_host", "relay").N("proxy_port", 7011).S("query", "q"),
       {"from", "proxy_host", "proxy_port", "query"},
       [](Mock& m) { EXPECT_CALL(m, OnHttpProxyTransferRequest("a", "relay", 7011, "q")); },
       true},
      {Msg("http_transfer_request").S("query", "q").S("for", "a"),
       {"query", "for"},
       [](Mock& m) { EXPECT_CALL(m, DecodeRelayQuery("a", "q")); },
       true},
      {Msg("im").S("from", "a").Z("content", "hi \xE2\x82\xAC"),
       {"from", "content"},
       [](Mock& m) { EXPECT_CALL(m, OnInstantMessage("a", "hi \xE2\x82\xAC")); },
       true},
      {Msg("pong"), {}, [](Mock& m) { EXPECT_CALL(m, OnConnectivityTestAnswered()).WillOnce(Return(true)); }, true},
      {Msg("passive_transfer").S("from", "a"), {"from"}, [](Mock& m) { EXPECT_CALL(m, OnPassiveTransfer("a")); }, true},
      {Msg("property_set_response").M("updated", Msg("u").S("password", "h")),
       {"updated"},
       [](Mock& m) { EXPECT_CALL(m, OnPasswordChanged()); },
       true},
      {Msg("proxy_transfer_request").N("role", 0).S("proxy_host", "relay").N("proxy_port", 0).S("from", "a"),
       {"role", "proxy_host", "proxy_port", "from"},
       [](Mock& m) { EXPECT_CALL(m, OnProxyTransferRequest("a", 0, "relay", 0)); },
       true},
      {Msg("search_request").S("from", "a").S("query", "cat"),
       {"from", "query"},
       [](Mock& m) { EXPECT_CALL(m, OnSearchRequest("a", "cat")); },
       true},
      {Msg("search_next_request").S("from", "a").N("chunk_no", 1),
       {"from", "chunk_no"},
       [](Mock& m) { EXPECT_CALL(m, SendResultChunk("a", "search", 1, "")).WillOnce(Return(true)); },
       true},
      {Msg("search_result").S("from", "a").N("chunk_no", 1).S("results", "zz"),
       {"from", "chunk_no", "results"},
       [](Mock& m) { EXPECT_CALL(m, ProcessSearchResult("a", 1, "zz")); },
       true,
       [](Mock& m) { ChunkedRequestTracker::Instance().ExpectFirst(&m, ChunkKind::kSearch, "a"); }},
      {Msg("terminate"), {}, [](Mock& m) { EXPECT_CALL(m, OnTerminate()); }, true},
      {Msg("transfer").S("from", "a"), {"from"}, [](Mock& m) { EXPECT_CALL(m, WakeXfers("a")); }, true},
      {Msg("error").S("type", "offline").S("original_to", "b").M("original_message", original),
       {"type", "original_to", "original_message"},
       [](Mock& m) { EXPECT_CALL(m, OnInstantMessage("b", kNotInContactListReply)); },
       true},
      {Msg("share_notification").S("from", "a"), {"from"}, [](Mock& m) { EXPECT_CALL(m, OnShareNotification("a")); },
       true},
      {Msg("share_response").S("from", "a").N("rejected", 5),
       {"from", "rejected"},
       [](Mock& m) { EXPECT_CALL(m, OnShareResponse("a", true)); },
       true},
  };
}

// Runs each row's complete message and checks both the controller call and the handler's return
// value.
TEST(ServerMessageHandlers, GoodMessagesReachTheController) {
  for (const auto& test : Cases()) {
    SCOPED_TRACE(test.good.GetName());
    // A new mock for each row: its destructor verifies the expectations while the row's trace is
    // still in scope, so a call that did not come is reported under the right message name.
    Mock mock;
    // The tracker must know the request before its answer is handled.
    if (test.prepare) test.prepare(mock);
    test.expect(mock);
    EXPECT_EQ(HandleWith(mock, test.good), test.result);
    // The tracker is a singleton and outlives the mock. The next row's mock may get the same
    // address, so a request left behind could be taken for one of its own.
    ChunkedRequestTracker::Instance().ForgetOwner(&mock);
  }
}

// Breaks one required field at a time, first by leaving it out and then by giving it another type,
// with all other fields intact. The search_result row, for instance, gives six messages: three
// fields, each broken in two ways.
TEST(ServerMessageHandlers, MissingOrMistypedRequiredFieldsCallNothing) {
  for (const auto& test : Cases()) {
    for (const auto& field : test.required) {
      for (bool missing : {true, false}) {
        SCOPED_TRACE(test.good.GetName() + "." + field + (missing ? " missing" : " of another kind"));
        Message broken;
        broken.SetName(test.good.GetName());
        // Rebuilds the message field by field and skips the field under test when it is to be
        // missing.
        for (const auto& [name, value] : test.good.GetFields()) {
          if (name != field) {
            broken.SetValue(name, value);
          } else if (!missing) {
            // For example, a chunk_no of 1 becomes the string "7", and a "from" of "a" becomes the
            // number 7.
            broken.SetValue(name, OtherKind(value.get()));
          }
        }
        Mock mock;  // strict: any call fails the test
        // The request is registered here as well, so that a refused chunk is refused for its
        // broken field and not because nobody had asked for it.
        if (test.prepare) test.prepare(mock);
        // HandleWith also returns false for an unknown name. The good-message test rules that out,
        // since there the same names reach the controller.
        EXPECT_FALSE(HandleWith(mock, broken));
        // The refused answer may have left the request registered, so it is dropped before the
        // mock goes away.
        ChunkedRequestTracker::Instance().ForgetOwner(&mock);
      }
    }
  }
}

// An exception must end as a false result and not leave Handle, because HandleWith has no catch of
// its own.
TEST(ServerMessageHandlers, AnExceptionFromTheControllerIsAFailure) {
  Mock mock;
  EXPECT_CALL(mock, OnTerminate()).WillOnce(Throw(std::runtime_error("database gone")));
  EXPECT_FALSE(HandleWith(mock, Msg("terminate")));
  // An int does not derive from std::exception, so catching only standard exceptions would let
  // this one through.
  EXPECT_CALL(mock, OnInvite("x")).WillOnce(Throw(7));
  EXPECT_FALSE(HandleWith(mock, Msg("contact_auth_request").L("contacts", {StrItem("x")})));
  // A handler called without a controller or message fails cleanly.
  EXPECT_FALSE(HandlerFor("pong")->Handle(nullptr, Msg("pong").Shared()));
  // The mock is strict, so this also shows that the controller is not called when there is no
  // message.
  EXPECT_FALSE(HandlerFor("pong")->Handle(&mock, nullptr));
}

// The fields are read in the order password_hash, session_id, ping_interval, and reading stops at
// the first one that is absent or of another type. What was read before stays in use, and
// DeviceConnect is called in every case.
TEST(ServerMessageHandlers, AuthOkReadsItsOptionalFieldsStepByStep) {
  struct Case {
    const char* label;
    Message message;
    const char* storedHash;  // nullptr: SetPasswordHash not called
    int pingInterval;        // 0: SetPingInterval not called
    // The argument expected for DeviceConnect; empty when reading stopped before the session.
    const char* session;
  };
  // In "session without hash" the message carries "s1", yet DeviceConnect gets an empty string,
  // because reading stopped at the absent hash. In "ping of another kind" the hash and session
  // were already read, so both are used and only the interval is dropped.
  const std::vector<Case> cases{
      {"nothing", Msg("auth_ok"), nullptr, 0, ""},
      {"session without hash", Msg("auth_ok").S("session_id", "s1"), nullptr, 0, ""},
      {"all", Msg("auth_ok").S("password_hash", "h").S("session_id", "s1").N("ping_interval", 30), "h", 30, "s1"},
      {"hash without session", Msg("auth_ok").S("password_hash", "h"), "h", 0, ""},
      {"hash of another kind", Msg("auth_ok").N("password_hash", 1).S("session_id", "s1"), nullptr, 0, ""},
      {"ping of another kind", Msg("auth_ok").S("password_hash", "h").S("session_id", "s1").S("ping_interval", "30"),
       "h", 0, "s1"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.label);
    Mock mock;
    // Expectations below must be met in this order: the hash and the interval are set before the
    // connection is started.
    InSequence order;
    // Without this expectation the strict mock fails on the call, so a null storedHash really does
    // forbid it.
    if (test.storedHash) EXPECT_CALL(mock, SetPasswordHash(test.storedHash));
    if (test.pingInterval) EXPECT_CALL(mock, SetPingInterval(test.pingInterval));
    // DeviceConnect answers false here while the handler must still return true: its answer does
    // not decide the result.
    EXPECT_CALL(mock, DeviceConnect(test.session)).WillOnce(Return(false));
    EXPECT_TRUE(HandleWith(mock, test.message));
  }
}

// The time travels as text and the uuid is read only after it. If last_browse_time is absent or
// not a string, the uuid is ignored too. If it is a string that holds no number, the time counts
// as -1 but the uuid is still used.
TEST(ServerMessageHandlers, BrowseRequestOptionalFields) {
  struct Case {
    Message message;
    std::int64_t lastBrowse;
    const char* uuid;
  };
  // 8589934597 is 2^33 + 5, so a value cut to 32 bits would arrive as 5 and fail the comparison.
  const std::vector<Case> cases{
      {Msg("browse_request").S("from", "a").S("last_browse_time", "abc").S("local_uuid", "u1"), -1, "u1"},
      {Msg("browse_request").S("from", "a").S("last_browse_time", "8589934597").S("local_uuid", "u1"), 8589934597LL,
       "u1"},
      {Msg("browse_request").S("from", "a").S("local_uuid", "u1"), -1, ""},
      {Msg("browse_request").S("from", "a").N("last_browse_time", 5).S("local_uuid", "u1"), -1, ""},
      {Msg("browse_request").S("from", "a").S("last_browse_time", "12"), 12, ""},
  };
  for (const auto& test : cases) {
    // The rows have no label, so the dumped message identifies the failing one.
    SCOPED_TRACE(test.message.DumpString());
    Mock mock;
    EXPECT_CALL(mock, OnBrowseRequest("a", test.lastBrowse, test.uuid)).WillOnce(Return(true));
    EXPECT_TRUE(HandleWith(mock, test.message));
  }
}

TEST(ServerMessageHandlers, OptionalAndAlternativeFields) {
  // One mock serves all the steps. Each expectation allows a single call, so a later step that
  // wrongly repeated an earlier call would fail the test.
  Mock mock;
  // contact_add_response: valid absent counts 0; present with another kind fails.
  EXPECT_CALL(mock, OnContactAddResponse("b", 0));
  EXPECT_TRUE(HandleWith(mock, Msg("contact_add_response").S("contact", "b")));
  // The field is optional, but its type is not: the string "1" is refused and not read as a
  // number, and the controller is not called.
  EXPECT_FALSE(HandleWith(mock, Msg("contact_add_response").S("contact", "b").S("valid", "1")));

  // http_transfer_request answering this client's own request.
  EXPECT_CALL(mock, OnHttpQueryResult("b", "orig", "http://h:8080/699?file=a"));
  EXPECT_TRUE(HandleWith(
      mock, Msg("http_transfer_request").S("query", "file=a").S("orig_to", "b").S("orig_query", "orig").S("host", "h")
                .N("port", 8080)));
  // With orig_to but no orig_query the message is no complete answer, and it has no "for" field to
  // be handled as a request either.
  EXPECT_FALSE(HandleWith(mock, Msg("http_transfer_request").S("query", "file=a").S("orig_to", "b").S("host", "h")
                                    .N("port", 8080)));

  // proxy_transfer_request: the user comes from "peer" unless the role is 0.
  EXPECT_CALL(mock, OnProxyTransferRequest("p", 1, "relay", 7011));
  EXPECT_TRUE(HandleWith(
      mock, Msg("proxy_transfer_request").N("role", 1).S("proxy_host", "relay").N("proxy_port", 7011).S("peer", "p")));
  // With role 0 the user must come from "from", so a "peer" alone is refused and does not serve as
  // a substitute.
  EXPECT_FALSE(HandleWith(
      mock, Msg("proxy_transfer_request").N("role", 0).S("proxy_host", "relay").N("proxy_port", 7011).S("peer", "p")));

  // property_set_response without a password change does nothing.
  EXPECT_TRUE(HandleWith(mock, Msg("property_set_response").M("updated", Msg("u").N("require_auth", 1))));

  // contact_auth_request: the ids before a bad element have been handed on.
  EXPECT_CALL(mock, OnInvite("x"));
  // The list is not checked in advance: "x" is delivered, the number 3 ends the handling with a
  // failure, and "y" is never handed on. The strict mock would fail on an OnInvite("y").
  EXPECT_FALSE(HandleWith(mock, Msg("contact_auth_request").L("contacts", {StrItem("x"), LongItem(3), StrItem("y")})));
}

// Content that cannot be unpacked must not look like an empty message, so the failure and the
// truly empty text are tested side by side.
TEST(ServerMessageHandlers, UndecodableImIsAFailureNotAnEmptyMessage) {
  Mock mock;  // OnInstantMessage must not be called
  EXPECT_FALSE(HandleWith(mock, Msg("im").S("from", "a").S("content", "not a zlib stream")));
  const std::string packed = CompressString("a longer message that gets cut");
  // The cut takes only the last three bytes and leaves the start intact. The handler must notice
  // the missing end and not deliver whatever could be unpacked up to there.
  EXPECT_FALSE(HandleWith(mock, Msg("im").S("from", "a").S("content", packed.substr(0, packed.size() - 3))));
  // A message that really is empty still arrives.
  EXPECT_CALL(mock, OnInstantMessage("a", ""));
  // The expectation names no action, so the mock's default of true applies and the handler
  // succeeds.
  EXPECT_TRUE(HandleWith(mock, Msg("im").S("from", "a").Z("content", "")));
}

// A message the controller could not store is a failed handling, reported as such.
TEST(ServerMessageHandlers, AFailedStoreFailsTheHandler) {
  struct Case {
    const char* what;
    Message message;
    // Sets up the one expected call and lets it return false. Because the call is required, a
    // handler that failed earlier for another reason does not pass the test.
    std::function<void(Mock&)> refuse;
  };
  const Case cases[] = {
      {"im", Msg("im").S("from", "a").Z("content", "hi"),
       [](Mock& m) { EXPECT_CALL(m, OnInstantMessage("a", "hi")).WillOnce(Return(false)); }},
      {"error of an im", Msg("error").S("type", "offline").S("original_to", "b").M(
                             "original_message", Msg("im").S("to", "b").Z("content", "hello")),
       [](Mock& m) { EXPECT_CALL(m, OnInstantMessage("b", kNotInContactListReply)).WillOnce(Return(false)); }},
      {"share_notification", Msg("share_notification").S("from", "a"),
       [](Mock& m) { EXPECT_CALL(m, OnShareNotification("a")).WillOnce(Return(false)); }},
  };
  for (const Case& c : cases) {
    // Created inside the loop, so each row's expected call is verified before the next row starts.
    Mock mock;
    c.refuse(mock);
    EXPECT_FALSE(HandleWith(mock, c.message)) << c.what;
  }
}

// The handler returns true when there is nothing to report, so a skipped error does not count as a
// failed handling. Only a failed "im" other than the automatic reply leads to a call.
TEST(ServerMessageHandlers, ErrorReportsOnlyFailedMessagesThatAreNotAutomaticReplies) {
  Mock mock;  // nothing expected: none of these may reach the controller
  // Another kind of message failed.
  EXPECT_TRUE(HandleWith(mock, Msg("error").S("type", "offline").S("original_to", "b").M(
                                   "original_message", Msg("search_request").S("to", "b").S("query", "q"))));
  // The automatic reply itself bounced: answering would start an endless exchange.
  EXPECT_TRUE(HandleWith(mock, Msg("error").S("type", "offline").S("original_to", "b").M(
                                   "original_message", Msg("im").S("to", "b").Z("content", kNotInContactListReply))));
  // An "im" whose content is damaged is still the user's own message.
  EXPECT_CALL(mock, OnInstantMessage("b", kNotInContactListReply));
  // Content that cannot be unpacked cannot be compared with the automatic reply. It is treated as
  // different from it, so the user still hears that the message failed.
  EXPECT_TRUE(HandleWith(mock, Msg("error").S("type", "offline").S("original_to", "b").M(
                                   "original_message", Msg("im").S("to", "b").S("content", "??"))));
}

// Compares four fields of a ContactInfo. A test that cares about others, such as http_port or
// nick, adds a Field matcher through AllOf.
MATCHER_P4(Connectivity, userId, dataPort, ip, open, "") {
  return arg.userid == userId && arg.data_port == dataPort && arg.ip == ip && arg.open == open;
}

// Relayed messages may carry the sender's ports and address. These are passed to CheckNickname
// before the message's own action, and the action takes place whether or not they were usable.
TEST(ServerMessageHandlers, RelayedMessagesStoreTheSendersConnectivity) {
  Mock mock;
  // Without direct_open nothing is stored.
  EXPECT_CALL(mock, WakeXfers("a"));
  // The port and address are given, but direct_open is absent, so a CheckNickname call would fail
  // the strict mock. WakeXfers is still expected.
  EXPECT_TRUE(HandleWith(mock, Msg("transfer").S("from", "a").N("direct_port", 5).S("ip_address", "10.0.0.1")));

  {
    // The connectivity must be stored before the transfer is acted on, so the order of the two
    // calls is checked and not just their presence.
    InSequence order;
    // Fields that the message does not carry keep their unset values: an empty nick and a status
    // of -1.
    EXPECT_CALL(mock, CheckNickname(AllOf(Connectivity("a", 5, "10.0.0.1", 1), Field(&ContactInfo::http_port, 6),
                                          Field(&ContactInfo::nick, ""), Field(&ContactInfo::status, -1))));
    EXPECT_CALL(mock, OnPassiveTransfer("a"));
  }
  EXPECT_TRUE(HandleWith(mock, Msg("passive_transfer").S("from", "a").N("direct_port", 5).N("http_port", 6)
                                   .S("ip_address", "10.0.0.1").N("direct_open", 1)));

  // The first field of another kind ends the reading; what came before stays.
  {
    InSequence order;
    // Reading goes direct_port, http_port, ip_address, direct_open. The string "6" stops it at the
    // second field, so only port 5 is kept. The address stays empty and open stays -1, although
    // the message carries both.
    EXPECT_CALL(mock, CheckNickname(AllOf(Connectivity("a", 5, "", -1), Field(&ContactInfo::http_port, -1))));
    // The first WakeXfers expectation of this test is already used up. gmock tries the newest
    // expectation first, so this one takes the call.
    EXPECT_CALL(mock, WakeXfers("a"));
  }
  // A mistyped connectivity field does not fail the handling, unlike a mistyped required field:
  // the result is still true.
  EXPECT_TRUE(HandleWith(mock, Msg("transfer").S("from", "a").N("direct_port", 5).S("http_port", "6")
                                   .S("ip_address", "10.0.0.1").N("direct_open", 1)));
}

}  // namespace
