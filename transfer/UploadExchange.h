#pragma once
// The uploading client's side of the per-file exchange over an established
// TLS session: read the downloader's next command, answer a request with a
// code, read the offset, send the data.
//
// It borrows the TlsSocket of the thread that owns the connection and runs
// on that thread; the thread stops it through the socket's stopper. Every
// step is bounded by the limits of PeerExchange.h. What the downloader sends
// is checked as it arrives (TransferWireReader): an id of 1 to 255 bytes, a
// name of at most 32 KiB, an offset within the file; anything else is
// refused before it is kept, and ends the session. A request with a negative
// size is whole on the wire and comes as a request: no file has that size,
// so its answer is -3 and the session goes on.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "transfer/PeerExchange.h"
#include "transfer/TransferWire.h"

class UploadExchange {
 public:
  enum class CommandKind {
    Request,  // 239, with its request
    End,      // 254
    Other,    // any other command, which ends the session as 254 does
  };
  struct Command {
    CommandKind kind = CommandKind::End;
    std::int32_t value = 0;
    transferwire::FileRequest request;
  };

  // The data waiting in the socket beyond what is on its way: the rest of a
  // file waits here, so the figures follow what the downloader takes, and
  // what it still has to read after the last write stays short.
  static constexpr std::size_t kUnsentBytes = 128 * 1024;

  UploadExchange(TlsSocket& socket, ExchangeLimits limits);

  ExchangeResult NextCommand(Command& command);
  // The code for the request just read. A downloader whose client version
  // is older than "0.85" gets -1 in place of -2, -3 and -4.
  ExchangeResult SendReply(std::int32_t code, std::string_view peerVersion);
  // After an acceptance: the downloader's offset, 0 to fileLength.
  ExchangeResult ReceiveOffset(std::int64_t fileLength, std::int64_t& offset);
  // n bytes of the file's data, within the chunk limit.
  ExchangeResult SendData(const void* data, std::size_t n);
  // After data failed to go out: whether the downloader had ended the
  // session in order (its close notification waits to be read), which it
  // does when it stops on purpose; a connection that broke never says so.
  bool PeerClosedInOrder();
  // Bytes sent that the downloader has not taken yet (0 when unknown).
  std::int64_t Queued() const {
    return static_cast<std::int64_t>(m_socket.Tcp().Tuning().Unacknowledged().value_or(0));
  }

 private:
  TlsSocket& m_socket;
  const ExchangeLimits m_limits;
  TransferWireReader m_reader;
};
