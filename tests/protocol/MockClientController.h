/*
 * Replaces each controller call listed here with a gmock method, so a test can state which calls a
 * handler must make, with which arguments, and what the controller answers. Control runs from the
 * test into a handler and from there into this mock, which checks the call against the
 * expectations and returns the configured value. Expectations are verified when the mock is
 * destroyed, so a call that never came fails the test at the end of the mock's scope. It holds no
 * controller state of its own: a setter does not change what the matching getter returns.
 */
#pragma once
// A gmock stand-in for the client controller, for tests of single handlers
// and builders: every call and its arguments can be expected, and a
// StrictMock fails on any call that was not.
#include <gmock/gmock.h>

#include <vector>

#include "peers/ContactInfo.h"
#include "protocol/ClientController.h"
#include "protocol/Message.h"

class MockClientController : public ClientController {
 public:
  // Stores succeed unless a test says otherwise.
  MockClientController() {
    // Without an action gmock returns false for a bool, which handlers report as a failed store.
    // With this default an EXPECT_CALL without WillOnce returns true. It only supplies the return
    // value: under StrictMock a call without an expectation still fails.
    ON_CALL(*this, OnInstantMessage).WillByDefault(::testing::Return(true));
    ON_CALL(*this, OnShareNotification).WillByDefault(::testing::Return(true));
  }
  MOCK_METHOD(std::string, GetProgramDir, (), (override));
  // The getters have no default action here, so unless a test sets one they return gmock's
  // built-in values: an empty string or 0.
  MOCK_METHOD(std::string, GetUserId, (), (override));
  MOCK_METHOD(std::string, GetSessionId, (), (override));
  MOCK_METHOD(std::string, GetPasswordHash, (), (override));
  MOCK_METHOD(std::string, GetLocalUuid, (), (override));
  MOCK_METHOD(std::string, GetVersionText, (), (override));
  MOCK_METHOD(std::string, GetBuildText, (), (override));
  MOCK_METHOD(std::int32_t, GetDirectPort, (), (override));
  MOCK_METHOD(std::int32_t, GetHttpPort, (), (override));
  MOCK_METHOD(int, GetPresenceState, (), (override));
  MOCK_METHOD(void, SetPresenceState, (int), (override));
  MOCK_METHOD(void, SendMessageToServer, (const Message&), (override));
  MOCK_METHOD(void, OnConnected, (), (override));
  MOCK_METHOD(void, OnConnectFail, (), (override));
  MOCK_METHOD(void, OnConnectionClosed, (), (override));
  MOCK_METHOD(void, SetPasswordHash, (const std::string&), (override));
  MOCK_METHOD(void, SetPingInterval, (int), (override));
  MOCK_METHOD(int, GetPingInterval, (), (override));
  MOCK_METHOD(bool, DeviceConnect, (const std::string&), (override));
  MOCK_METHOD(bool, OnAuthFailed, (), (override));
  MOCK_METHOD(void, OnTerminate, (), (override));
  MOCK_METHOD(bool, OnConnectivityTestAnswered, (), (override));
  // The handlers pass the friend, the kind of result ("album", "browse" or "search"), the chunk
  // number and the album name, which is empty for the other two kinds.
  MOCK_METHOD(bool, SendResultChunk, (const std::string&, const std::string&, std::int32_t, const std::string&),
              (override));
  // Absent optional fields arrive as -1 for the time and an empty string for the last argument.
  MOCK_METHOD(bool, OnBrowseRequest, (const std::string&, std::int64_t, const std::string&), (override));
  // The data comes before the chunk number here, while ProcessSearchResult takes the number first;
  // expectations must follow each order.
  MOCK_METHOD(bool, ProcessBrowseResult, (const std::string&, const std::string&, std::int32_t), (override));
  MOCK_METHOD(void, OnSearchRequest, (const std::string&, const std::string&), (override));
  MOCK_METHOD(void, ProcessSearchResult, (const std::string&, std::int32_t, const std::string&), (override));
  MOCK_METHOD(void, OnAlbumContentsRequest, (const std::string&, const std::string&), (override));
  MOCK_METHOD(void, OnAlbumContents, (const std::string&, const std::string&, std::int32_t, const std::string&),
              (override));
  MOCK_METHOD(bool, OnAlbumsList, (const std::string&, const std::string&), (override));
  MOCK_METHOD(bool, OnInstantMessage, (const std::string&, const std::string&), (override));
  MOCK_METHOD(void, OnInvite, (const std::string&), (override));
  MOCK_METHOD(void, OnContactAuthResponse, (const std::string&, std::int32_t), (override));
  MOCK_METHOD(void, OnContactAddResponse, (const std::string&, std::int32_t), (override));
  MOCK_METHOD(void, OnContactRenameResponse, (const std::string&, const std::string&), (override));
  MOCK_METHOD(void, BeginContactListReload, (), (override));
  MOCK_METHOD(void, OnContactListReceived, (), (override));
  MOCK_METHOD(void, OnContactUpdate, (const ContactInfo&), (override));
  // Receives a partly filled ContactInfo from relayed messages: numbers that were not read are -1
  // and texts are empty.
  MOCK_METHOD(void, CheckNickname, (const ContactInfo&), (override));
  MOCK_METHOD(void, OnContactDeleted, (const std::string&), (override));
  MOCK_METHOD(void, OnPasswordChanged, (), (override));
  MOCK_METHOD(bool, OnShareNotification, (const std::string&), (override));
  // The flag is already reduced to a bool: a "rejected" field of 5 arrives as true.
  MOCK_METHOD(void, OnShareResponse, (const std::string&, bool), (override));
  MOCK_METHOD(void, OnHttpProxyTransferRequest,
              (const std::string&, const std::string&, std::int32_t, const std::string&), (override));
  MOCK_METHOD(void, OnHttpQueryResult, (const std::string&, const std::string&, const std::string&), (override));
  MOCK_METHOD(void, DecodeRelayQuery, (const std::string&, const std::string&), (override));
  MOCK_METHOD(void, OnPassiveTransfer, (const std::string&), (override));
  // The user comes first, then the role, host and port, although the handler picks the user's
  // field by the role.
  MOCK_METHOD(void, OnProxyTransferRequest, (const std::string&, std::int32_t, const std::string&, std::int32_t),
              (override));
  MOCK_METHOD(void, WakeXfers, (const std::string&), (override));
};
