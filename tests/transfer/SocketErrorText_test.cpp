// The words transfer log lines give a socket error: the texts the
// transfers have always logged, and the number itself for any other.
#include "transfer/SocketErrorText.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/TcpSocket.h"

namespace {

TEST(SocketErrorText, SystemErrorsReadAsTheTransfersAlwaysLoggedThem) {
  struct Row {
    int error;
    const char* text;
  } rows[] = {
      {ECONNRESET, "Connection reset by peer"},
      {ECONNREFUSED, "Connection refused"},
      {ETIMEDOUT, "Conection timed out"},
      {EMFILE, " Too many open files"},
      {EINTR, "A blocking operation was interrupted by a call to \n WSACancelBlockingCall "},
      {EPIPE, "Cannot send after socket shutdown"},
      {platform::kErrorHostNotFound, "Host not found"},
      {platform::kErrorResolverFailed, "Nonrecoverable error"},
      {10109, "Unknown error: 10109"},
      {0, "Unknown error: 0"},
  };
  for (const Row& row : rows) EXPECT_EQ(SocketErrorText(row.error), row.text) << row.error;
}

}  // namespace
