// Field access, value comparison and the trace text.
#include <gtest/gtest.h>
#include <zlib.h>

#include <sstream>

#include "base/Compression.h"
#include "base/Logger.h"
#include "protocol/Message.h"
#include "protocol/WireAccess.h"
#include "protocol/WireExceptions.h"

namespace {

// Returns what fn's exception says, or a marker text so that a call that does not throw fails the
// comparison. An exception outside std::exception passes through and fails the test.
template <typename Fn>
std::string ThrownText(Fn fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no exception";
}

TEST(Message, GettersReportMissingAndMismatchedFields) {
  Message message("m");
  message.SetString("s", "text");
  message.SetLong("n", 5);
  EXPECT_EQ(message.GetString("s").GetString(), "text");
  EXPECT_EQ(message.GetLong("n").GetValue(), 5);
  // Find answers a missing field with null, while the typed getters throw.
  EXPECT_EQ(message.Find("absent"), nullptr);

  EXPECT_THROW(message.GetString("absent"), Halcor::not_found_exception);
  EXPECT_EQ(ThrownText([&] { message.GetLong("absent"); }), "key absent not found");
  EXPECT_THROW(message.GetLong("s"), Halcor::type_mismatch_exception);
  EXPECT_EQ(ThrownText([&] { message.GetList("n"); }), "Cannot obtain an instance from an incompatible type");
  EXPECT_EQ(ThrownText([] { GetMapInstance(static_cast<const WireValue*>(nullptr)); }),
            "Cannot obtain an instance from a NULL");

  // All three derive from the standard base only, so one catch takes them all.
  EXPECT_FALSE((std::is_base_of_v<std::runtime_error, Halcor::not_found_exception>));
  EXPECT_TRUE((std::is_base_of_v<std::exception, Halcor::deserialization_exception>));

  message.SetLong("s", 9);  // replaces the string
  EXPECT_EQ(message.GetLong("s").GetValue(), 9);
  // Names are unique across kinds: "s" holds the long now and did not become a second field.
  EXPECT_EQ(message.GetFields().size(), 2u);
}

TEST(Message, CopiesShareValuesAndListsCopyWhatTheyAppend) {
  Message original("m");
  original.SetString("a", "1");
  Message copy = original;
  // Compares pointers: the copy has its own field table but the same value objects.
  EXPECT_EQ(copy.FindShared("a"), original.FindShared("a"));
  // Puts a new value object into the copy instead of changing the shared one, which would also
  // change the original.
  copy.SetString("a", "2");
  EXPECT_EQ(original.GetString("a").GetString(), "1");

  WireMap entry(Message("e"));
  WireList list;
  // The list keeps its own copy of the map, so the later rename does not reach the element.
  AppendMessageToList(list, entry);
  entry.GetMessage().SetName("changed");
  EXPECT_EQ(GetMapInstance(list.GetList()[0]).GetMessage().GetName(), "e");
}

TEST(Message, EqualsFollowsItsKind) {
  WireString s("x");
  WireLong n(3);
  // The temporary lives until the end of the full expression, so the raw pointer is valid during
  // Equals.
  EXPECT_TRUE(s.Equals(std::make_shared<WireString>("x").get()));
  EXPECT_FALSE(s.Equals(nullptr));
  EXPECT_FALSE(s.Equals(&n));
  EXPECT_TRUE(n.Equals(std::make_shared<WireLong>(3).get()));
  EXPECT_TRUE(n.EqualsInt(3));
  EXPECT_FALSE(s.EqualsInt(3));
  EXPECT_FALSE(n.EqualsString("3"));

  WireList list;
  // A list is not equal even to itself, so list contents have to be compared item by item.
  EXPECT_FALSE(list.Equals(&list));

  // Maps compare the very value objects, not their contents, and not field names.
  auto shared = std::make_shared<WireLong>(1);
  Message a("m"), b("m"), c("m"), d("m");
  a.SetValue("x", shared);
  b.SetValue("y", shared);
  c.SetLong("x", 1);
  // a and b hold the same object under different names and are equal; c holds another object with
  // the same 1, and d holds nothing, so both differ.
  EXPECT_TRUE(WireMap(a).Equals(std::make_shared<WireMap>(b).get()));
  EXPECT_FALSE(WireMap(a).Equals(std::make_shared<WireMap>(c).get()));
  EXPECT_FALSE(WireMap(a).Equals(std::make_shared<WireMap>(d).get()));
}

TEST(Message, TraceTextFormatsValuesAndHidesSecrets) {
  Message message("m");
  message.SetLong("neg", -1);
  message.SetString("quote", "say \"hi\"");
  message.SetString("zip", CompressString("abc"));
  auto list = std::make_shared<WireList>();
  AppendStringToList(*list, WireString("a"));
  list->Append(std::make_shared<WireLong>(2));
  message.SetValue("list", list);
  Message inner("in");
  inner.SetString("k", "v");
  message.SetValue("map", std::make_shared<WireMap>(inner));
  // Fields come in name order, not in the order they were set. A long is printed as unsigned 32
  // bits, so -1 shows as 2^32 - 1 = 4294967295.
  EXPECT_EQ(message.DumpString(),
            "'m' { list => [ \"a\", 2 ], map => 'in' { k => \"v\" }, neg => 4294967295, "
            "quote => \"say \\\"hi\\\"\", zip => (compressed) }");

  // Login secrets are masked at every depth, whatever their kind.
  const std::string secrets[] = {"s3cr3t-hash", "tok-123456", "sess-987654", "pw-xyz"};
  Message login("c_login");
  login.SetString("token", secrets[1]);
  login.SetString("username", "alice");
  Message ok("auth_ok");
  ok.SetString("password_hash", secrets[0]);
  ok.SetString("session_id", secrets[2]);
  Message nested("wrapper");
  Message deep("deep");
  deep.SetString("password", secrets[3]);
  auto deepList = std::make_shared<WireList>();
  AppendMessageToList(*deepList, WireMap(deep));
  nested.SetValue("items", deepList);
  std::string text = login.DumpString() + ok.DumpString() + nested.DumpString();
  for (const auto& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  // The field names stay readable, and so does a value that is no secret, so the masking has not
  // dropped whole fields.
  for (const char* name : {"token =>", "password_hash =>", "session_id =>", "password =>", "username => \"alice\""}) {
    EXPECT_NE(text.find(name), std::string::npos) << name;
  }
  Message other("auth_ok");
  other.SetString("password_hash", "different");
  other.SetString("session_id", "");
  // A different hash and an empty session id give the same text, so the mask shows neither the
  // length of a secret nor whether it is set.
  EXPECT_EQ(other.DumpString(), ok.DumpString());
}

// A sender chooses how the text is compressed: stored blocks keep it
// readable, and the trace still shows none of it, at any depth.
TEST(Message, TraceTextLeavesOutInstantMessageText) {
  const std::string words = "meet me at the old station";
  std::string stored(compressBound(words.size()), '\0');
  uLongf length = stored.size();
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(stored.data()), &length, reinterpret_cast<const Bytef*>(words.data()),
                      words.size(), 0),
            Z_OK);
  stored.resize(length);
  std::string back;
  // Shows that the stream is valid, so the text is left out for being message content and not for
  // failing to unpack.
  ASSERT_TRUE(UncompressString(stored, back));
  ASSERT_EQ(back, words);

  Message im("im");
  im.SetString("from", "bob");
  im.SetString("content", stored);
  Message error("error");
  error.SetValue("original_message", std::make_shared<WireMap>(im));
  for (const Message* message : {&im, &error}) {
    const std::string text = message->DumpString();
    EXPECT_EQ(text.find("station"), std::string::npos) << text;
    EXPECT_NE(text.find("content => (message text)"), std::string::npos) << text;
    EXPECT_NE(text.find("from => \"bob\""), std::string::npos) << text;
  }
}

TEST(Message, TraceTextShowsALongTextAsAShortPrefix) {
  Message search("search_request");
  search.SetString("query", std::string(100000, 'q'));
  // kLogExcerptBytes has to be 200 here: 100000 - 200 = 99800. A change of that constant needs the
  // new remainder in this text.
  EXPECT_EQ(search.DumpString(), "'search_request' { query => \"" + std::string(kLogExcerptBytes, 'q') +
                                     "... (99800 bytes left out)\" }");
}

}  // namespace
