// Runs the handlers of received messages on arbitrary decoded messages: the
// first byte picks the handler (whose name the message then gets, so every
// handler is reached), the rest is one encoded block. No handler may crash
// or let an exception escape; each reports success or failure.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/Version.h"
#include "peers/ContactInfo.h"
#include "protocol/ChunkedRequestTracker.h"
#include "protocol/ClientController.h"
#include "protocol/ServerMessageHandlers.h"
#include "protocol/WireCodec.h"
#include "protocol/WireExceptions.h"
#include "protocol/WireMap.h"

namespace {

// Takes every call and does nothing, except looking at what it is handed.
class QuietController : public ClientController {
 public:
  std::string GetProgramDir() override { return "."; }
  std::string GetUserId() override { return "me"; }
  std::string GetSessionId() override { return ""; }
  std::string GetPasswordHash() override { return ""; }
  std::string GetLocalUuid() override { return ""; }
  std::string GetVersionText() override { return kClientVersion; }
  std::string GetBuildText() override { return kBuildNumber; }
  std::int32_t GetDirectPort() override { return 0; }
  std::int32_t GetHttpPort() override { return 0; }
  int GetPresenceState() override { return 2; }
  void SetPresenceState(int) override {}
  void SendMessageToServer(const Message&) override {}
  void OnConnected() override {}
  void OnConnectFail() override {}
  void OnConnectionClosed() override {}
  void SetPasswordHash(const std::string&) override {}
  void SetPingInterval(int) override {}
  int GetPingInterval() override { return 90; }
  // Like the other callbacks here that return bool, this one reports success, so a handler that
  // tests the result carries on and is never turned away by the controller.
  bool DeviceConnect(const std::string&) override { return true; }
  bool OnAuthFailed() override { return true; }
  void OnTerminate() override {}
  bool OnConnectivityTestAnswered() override { return true; }
  bool SendResultChunk(const std::string&, const std::string&, std::int32_t, const std::string&) override {
    return true;
  }
  bool OnBrowseRequest(const std::string&, std::int64_t, const std::string&) override { return true; }
  bool ProcessBrowseResult(const std::string&, const std::string&, std::int32_t) override { return true; }
  void OnSearchRequest(const std::string&, const std::string&) override {}
  void ProcessSearchResult(const std::string&, std::int32_t, const std::string&) override {}
  void OnAlbumContentsRequest(const std::string&, const std::string&) override {}
  void OnAlbumContents(const std::string&, const std::string&, std::int32_t, const std::string&) override {}
  bool OnAlbumsList(const std::string&, const std::string&) override { return true; }
  bool OnInstantMessage(const std::string&, const std::string&) override { return true; }
  void OnInvite(const std::string&) override {}
  void OnContactAuthResponse(const std::string&, std::int32_t) override {}
  void OnContactAddResponse(const std::string&, std::int32_t) override {}
  void OnContactRenameResponse(const std::string&, const std::string&) override {}
  // Counts reloads begun but not yet ended. The matching decrement is in OnContactListReceived,
  // and the count is read once the handler has returned.
  void BeginContactListReload() override { ++m_nOpen; }
  // An end without a begin takes the count to -1, which the final check rejects just as it does a
  // reload left open at 1.
  void OnContactListReceived() override { --m_nOpen; }
  void OnContactUpdate(const ContactInfo& contact) override { Check(contact); }
  void CheckNickname(const ContactInfo& contact) override { Check(contact); }
  void OnContactDeleted(const std::string& userId) override {
    // A trap ends the process at once, so the fuzzer keeps the input as a crash. A handler has to
    // drop an empty user id before it calls this.
    if (userId.empty()) __builtin_trap();
  }
  void OnPasswordChanged() override {}
  bool OnShareNotification(const std::string&) override { return true; }
  void OnShareResponse(const std::string&, bool) override {}
  void OnHttpProxyTransferRequest(const std::string&, const std::string&, std::int32_t, const std::string&) override {}
  void OnHttpQueryResult(const std::string&, const std::string&, const std::string&) override {}
  void DecodeRelayQuery(const std::string&, const std::string&) override {}
  void OnPassiveTransfer(const std::string&) override {}
  void OnProxyTransferRequest(const std::string&, std::int32_t, const std::string&, std::int32_t) override {}
  void WakeXfers(const std::string&) override {}

  int Open() const { return m_nOpen; }

 private:
  // A record never addresses the contact list's placeholder row.
  static void Check(const ContactInfo& contact) {
    if (contact.userid.empty()) __builtin_trap();
  }
  // Signed, so that an unmatched end shows as a negative count instead of wrapping.
  int m_nOpen = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built on the first input and shared by all later ones in the process.
  static const MessageHandlerList handlers = BuildServerMessageHandlers();
  // Without this check data[0] would be read from an empty input, and size - 1 below would wrap to
  // a huge length.
  if (size == 0) return 0;
  // The remainder keeps the index inside the list: with 10 handlers, a first byte of 23 picks
  // index 3. The list's order and length therefore decide which handler a saved input reaches.
  const auto& handler = handlers[data[0] % handlers.size()];
  std::shared_ptr<Message> message;
  try {
    // A one-byte input hands the decoder an empty block.
    auto decoded = deserialize_message(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    message = std::make_shared<Message>(decoded->GetMessage());
  } catch (const Halcor::deserialization_exception&) {
    // Bytes that do not decode are an ordinary outcome. Only this exception type is caught, so
    // anything else the decoder throws ends the run as a crash.
    return 0;
  }
  // Set after decoding, so it replaces whatever name the block carried.
  message->SetName(handler->MessageName());

  // A fresh controller for each input starts the reload count at zero.
  QuietController controller;
  // Let the chunked answers of one friend through, so their handlers go deep.
  ChunkedRequestTracker::Instance().ExpectFirst(&controller, ChunkKind::kBrowse, "a");
  ChunkedRequestTracker::Instance().ExpectFirst(&controller, ChunkKind::kSearch, "a");
  // This call stands outside the try block, so an escaping exception ends the run. The result is
  // ignored because failure is a valid answer to arbitrary fields.
  handler->Handle(&controller, message);
  // The tracker outlives this call while the controller is a local, so its expectations are
  // removed here. Otherwise they could carry over into a later input whose controller has the same
  // address.
  ChunkedRequestTracker::Instance().ForgetOwner(&controller);
  // A contact-list reload that was started is always ended.
  if (controller.Open() != 0) __builtin_trap();
  return 0;
}
