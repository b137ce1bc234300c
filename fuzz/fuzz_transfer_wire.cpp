// What another client sends in the peer transfer exchange: the opening on
// the direct port, the relay prefix, the downloader's commands and
// requests, the uploader's reply and the downloader's offset. The first
// byte picks the frame and how the bytes are cut into pieces; whatever
// arrives, the reader never takes more than it was given, never asks for
// more than one field, and a frame it completes lies within the wire's
// bounds and is exactly what this client's writers make of its values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "transfer/TransferWire.h"
#include "transfer/TransferWireReader.h"

using namespace transferwire;
using Frame = TransferWireReader::Frame;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// The bytes the writers make of a completed frame's values.
std::string Written(const TransferWireReader& reader) {
  std::string out;
  switch (reader.frame()) {
    case Frame::Opening:
      if (reader.opening() == Opening::LowConnect) {
        Check(AppendLowConnect(out, reader.ownId()));
      } else {
        out.push_back(static_cast<char>(reader.opening()));
      }
      break;
    case Frame::RelayPrefix:
      Check(AppendRelayPrefix(out, reader.relaySide(), reader.ownId(), reader.peerId()));
      break;
    case Frame::Command:
      if (reader.command() == kRequestFile) {
        Check(AppendFileRequest(out, reader.request()));
      } else {
        out = EncodeInt32(reader.command());
      }
      break;
    case Frame::Reply:
      out = EncodeInt32(reader.reply());
      break;
    case Frame::Offset:
      out = EncodeOffset(reader.offset());
      break;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const Frame frame = static_cast<Frame>(data[0] % 5);
  const std::size_t piece = 1 + data[1] % 64;  // 64 means "all at once"
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::int64_t fileLength = static_cast<std::int64_t>(size) * 1000;

  TransferWireReader reader;
  if (frame == Frame::Offset) {
    reader.ExpectOffset(fileLength);
  } else {
    reader.Expect(frame);
  }
  std::size_t at = 0;
  TransferWireReader::Result result = TransferWireReader::Result::NeedMore;
  while (result == TransferWireReader::Result::NeedMore && at < bytes.size()) {
    const std::size_t wanted = reader.Wanted();
    Check(wanted > 0 && wanted <= kMaxNameBytes);
    const std::size_t take = piece == 64 ? bytes.size() - at : std::min(piece, bytes.size() - at);
    std::size_t consumed = 0;
    result = reader.Feed(bytes.substr(at, take), consumed);
    Check(consumed <= take);
    Check(result != TransferWireReader::Result::NeedMore || consumed == take);
    at += consumed;
  }
  if (result == TransferWireReader::Result::Bad) {
    Check(reader.fault() != TransferWireReader::Fault::None && reader.Wanted() == 0);
  } else if (result == TransferWireReader::Result::Complete) {
    Check(reader.fault() == TransferWireReader::Fault::None && reader.Wanted() == 0);
    Check(Written(reader) == bytes.substr(0, at));
    if (reader.frame() == Frame::Offset) Check(reader.offset() >= 0 && reader.offset() <= fileLength);
    if (reader.frame() == Frame::Command && reader.command() == kRequestFile) Check(reader.request().size >= 0);
  }
  return 0;
}
