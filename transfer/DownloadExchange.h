#pragma once
// The downloading client's side of the per-file exchange over an
// established TLS session: ask for a file, read the code, send the offset,
// take the data, and at the end send 254.
//
// The request for the next file may go out with the offset of the current
// one: the uploading side reads it only once the current file's data is
// sent, so it sees the very bytes, in the very order, of a request sent
// after the data arrived, and its reply follows the data. One request at
// most is out at a time.
//
// It borrows the TlsSocket of the thread that owns the connection and runs
// on that thread; the thread stops it through the socket's stopper. Every
// step is bounded by the limits of PeerExchange.h, and a failure of any step
// ends the session (the caller only closes the socket then, sending nothing
// more). Nothing is sent that the uploading side's reader would refuse.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "transfer/PeerExchange.h"
#include "transfer/TransferWire.h"

class DownloadExchange {
 public:
  DownloadExchange(TlsSocket& socket, ExchangeLimits limits);

  // Sends the request (239, own id, name, expected size) and reads the
  // uploader's code into reply: 0 or more accepts, -1..-4 refuse. A request
  // outside the wire's bounds is refused here (local) and nothing is sent.
  ExchangeResult RequestFile(const transferwire::FileRequest& request, std::int32_t& reply);
  // After an acceptance: where the data is to start, from 0 to the size asked
  // for; with next, the request for the next file in the same write (nothing
  // is sent when either is refused here).
  ExchangeResult SendOffset(std::int64_t offset, const transferwire::FileRequest* next = nullptr);
  // The code of the request that went out with the last offset.
  ExchangeResult ReceiveReply(std::int32_t& reply);
  // Exactly n bytes of the file's data (a chunk of at most 64 KiB or the
  // rate limit's share), within the chunk limit.
  ExchangeResult ReceiveData(void* buffer, std::size_t n);
  // 254: no more requests.
  ExchangeResult SendEnd();
  // Under a limit (bytes per second, 0 for none) the connection keeps no
  // more than about a second of data waiting here (platform/TcpTuning.h):
  // the rest waits in the friend's own queue, where the friend sees it
  // taken and does not take the wait for a slow reader's next request for a
  // silence. Without a limit the buffer grows as a new connection's does.
  // The buffer's size in bytes when this changed it, 0 for the system's
  // own; nothing when it stays as it was.
  std::optional<std::size_t> HoldToRate(std::int64_t bytesPerSecond);
  // What came before the buffer was held this small (the limit was set or
  // lowered mid-file) and waits here beyond it: it crossed the network
  // already, and is read without pacing. 0 when none, or without a limit.
  std::uint64_t Backlog() const;

 private:
  ExchangeResult Send(const std::string& bytes, std::chrono::milliseconds limit);
  // Adds the request to m_frame, or says why the wire refuses it.
  ExchangeResult AppendRequest(const transferwire::FileRequest& request);

  TlsSocket& m_socket;
  const ExchangeLimits m_limits;
  TransferWireReader m_reader;
  std::int64_t m_acceptedSize = -1;   // the size of the file last accepted; -1 when none
  std::int64_t m_requestedSize = -1;  // the size asked for by the request out; -1 when none
  std::size_t m_heldTo = 0;           // the receive buffer held, in bytes; 0: the system's own
  std::string m_frame;
};
