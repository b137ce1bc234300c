#pragma once
// What the two sides of the per-file exchange share (DownloadExchange,
// UploadExchange, PeerOpening): their time limits, their result, and the
// loop that reads one frame from a socket without reading past it.
//
// Time limits. Every wait for the socket ends after `wait` (20 s) of
// silence, as the transfers always did, but a peer that takes what this
// side sent is not silent; besides, each step has a deadline of its own, so
// a peer that trickles a byte now and then cannot hold a thread: the
// opening (connect, plain opening byte, TLS handshake, relay prefix) must
// be done within `opening`, each request, reply, offset or command must
// arrive whole within `frame` of the moment its wait began (or, since each
// follows a send, of the last time the peer was seen taking what was sent:
// a friend held to a low rate reads the buffers between the two before it
// can answer), and file data must keep moving: no more than `chunk` may
// pass without a byte of it arriving (or a TLS record of it leaving), so a
// friend held to a low rate is never cut off, and one that stalls is.
// Tests make them short.
#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

#include "platform/Env.h"
#include "transfer/TlsSocket.h"
#include "transfer/TransferWireReader.h"

struct ExchangeLimits {
  std::chrono::milliseconds wait{20000};
  std::chrono::milliseconds opening{60000};
  std::chrono::milliseconds frame{60000};
  std::chrono::milliseconds chunk{120000};

  static platform::TcpSocket::Clock::time_point From(std::chrono::milliseconds limit) {
    return platform::GetEnv().SteadyNow() + limit;
  }
  // A step that waits for the peer's answer to what this side sent: it
  // goes on while the peer still takes that (platform/Deadline.h).
  static platform::Deadline ForAnswer(std::chrono::milliseconds limit) {
    return platform::Deadline::ForAnswer(From(limit));
  }
};

// How one step of the exchange ended: the socket's result, and a frame the
// wire refused (the peer's, or one this side was asked to send: local).
struct ExchangeResult {
  TlsResult io;
  TransferWireReader::Fault fault = TransferWireReader::Fault::None;
  bool local = false;

  bool ok() const { return io.ok() && fault == TransferWireReader::Fault::None; }
  // For a log line.
  std::string Text() const;
};

// Names a refused frame's fault for a log line.
const char* FaultText(TransferWireReader::Fault fault);

// Reads one frame, which reader expects already, from a TlsSocket or a
// TcpSocket, asking each time for no more than the frame still lacks. The
// result of the last read: Ok when the frame is complete or refused (the
// reader says which).
template <class Stream>
auto ReadFrame(Stream& stream, TransferWireReader& reader, platform::Deadline deadline) {
  char buffer[4096];
  for (;;) {
    auto got = stream.ReadSome(buffer, std::min(reader.Wanted(), sizeof buffer), deadline);
    if (!got.ok()) return got;
    std::size_t consumed = 0;
    if (reader.Feed(std::string_view(buffer, got.bytes), consumed) != TransferWireReader::Result::NeedMore) {
      return got;
    }
  }
}
