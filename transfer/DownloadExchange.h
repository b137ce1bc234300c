#pragma once
// The downloading client's side of the per-file exchange over an
// established TLS session: ask for a file, read the code, send the offset,
// take the data, and at the end send 254.
//
// It borrows the TlsSocket of the thread that owns the connection and runs
// on that thread; the thread stops it through the socket's stopper. Every
// step is bounded by the limits of PeerExchange.h, and a failure of any step
// ends the session (the caller only closes the socket then, sending nothing
// more). Nothing is sent that the uploading side's reader would refuse.
#include <cstddef>
#include <cstdint>

#include "transfer/PeerExchange.h"
#include "transfer/TransferWire.h"

class DownloadExchange {
 public:
  DownloadExchange(TlsSocket& socket, ExchangeLimits limits);

  // Sends the request (239, own id, name, expected size) and reads the
  // uploader's code into reply: 0 or more accepts, -1..-4 refuse. A request
  // outside the wire's bounds is refused here (local) and nothing is sent.
  ExchangeResult RequestFile(const transferwire::FileRequest& request, std::int32_t& reply);
  // After an acceptance: where the data is to start, from 0 to the size asked for.
  ExchangeResult SendOffset(std::int64_t offset);
  // Exactly n bytes of the file's data (a chunk of at most 64 KiB or the
  // rate limit's share), within the chunk limit.
  ExchangeResult ReceiveData(void* buffer, std::size_t n);
  // 254: no more requests.
  ExchangeResult SendEnd();

 private:
  ExchangeResult Send(const std::string& bytes, std::chrono::milliseconds limit);

  TlsSocket& m_socket;
  const ExchangeLimits m_limits;
  TransferWireReader m_reader;
  std::int64_t m_acceptedSize = -1;  // the size of the file last accepted; -1 when none
  std::string m_frame;
};
