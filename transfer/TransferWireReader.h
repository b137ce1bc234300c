#pragma once
// Reads one frame of the peer transfer exchange (transfer/TransferWire.h)
// from bytes as they arrive: a state machine that does no I/O and answers
// Complete, NeedMore or Bad, like a request parser.
//
// The caller says which frame comes next (Expect), then feeds bytes. Feed
// takes bytes only up to the end of the frame and says how many it took, so
// what follows (the raw file data after a reply, the next request) stays
// with the caller. Wanted() is how many bytes the current field still lacks:
// a caller that reads exactly that many from its socket each time never
// reads past the frame. Every length and number from the peer is checked as
// soon as its field is complete, before any byte of what it announces is
// kept: a user id of 1 to 255 bytes, a name of 1 byte to 32 KiB, a size of 0
// or more, an offset from 0 to the file's length. Strings grow only as their
// bytes arrive.
//
// One reader belongs to one connection and one thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "transfer/TransferWire.h"

class TransferWireReader {
 public:
  enum class Frame {
    Opening,      // the first byte on the direct port (and LOW_CONNECT's id)
    RelayPrefix,  // what a client sends the relay
    Command,      // the downloader's next command: 239 with its request, 254, or another
    Reply,        // the uploader's int32 code
    Offset,       // the downloader's int64 offset
  };
  enum class Result { NeedMore, Complete, Bad };
  // Why a frame was refused.
  enum class Fault {
    None,
    UnknownOpening,    // a first byte other than 0, 1 or 2
    UserIdLength,      // an id length outside 1..255
    NameLength,        // a name length outside 1..32 KiB
    NegativeSize,      // a requested size below 0
    UnknownRelaySide,  // a relay side other than 0x10 or 0x20
    OffsetOutOfRange,  // an offset below 0 or past the file's length
  };

  TransferWireReader() { Begin(Frame::Command); }

  // Starts reading a frame; whatever was read before is forgotten. An offset
  // is checked against the length of the file it is for.
  void Expect(Frame frame);
  void ExpectOffset(std::int64_t fileLength);

  // Takes bytes from the front of data, never past the end of the frame;
  // consumed says how many. After Complete or Bad it takes nothing more
  // until the next Expect.
  Result Feed(std::string_view data, std::size_t& consumed);
  // The bytes the current field still lacks (0 once complete or refused).
  std::size_t Wanted() const;

  Frame frame() const { return m_frame; }
  Fault fault() const { return m_fault; }

  // After Complete. Opening: which, and the id of a LOW_CONNECT.
  transferwire::Opening opening() const { return m_opening; }
  // Command: its value; for 239 the request. A request refused for its
  // negative size (NegativeSize) was read whole and is kept here too.
  std::int32_t command() const { return m_command; }
  const transferwire::FileRequest& request() const { return m_request; }
  // Reply: the code. Offset: the offset.
  std::int32_t reply() const { return m_number32; }
  std::int64_t offset() const { return m_number64; }
  // Relay prefix: the side, the sender's id (ownId) and the other's (peerId).
  transferwire::RelaySide relaySide() const { return m_side; }
  const std::string& ownId() const { return m_request.userId; }
  const std::string& peerId() const { return m_peerId; }

 private:
  enum class Field { Byte, Int32, Int64, Text, None };
  enum class Step {
    // The opening on the direct port.
    OpeningByte,
    LowConnectIdLength,
    LowConnectId,
    // The relay prefix.
    Side,
    OwnIdLength,
    OwnId,
    PeerIdLength,
    PeerId,
    // A command and its request.
    CommandValue,
    IdLength,
    Id,
    NameLength,
    Name,
    Size,
    // The uploader's reply, the downloader's offset.
    ReplyValue,
    OffsetValue,
    Done,
    Failed,
  };

  void Begin(Frame frame);
  void Go(Step step);
  void ExpectText(Step step, std::string* target, std::size_t length);
  Field CurrentField() const;
  // The current field is complete: check it and move on.
  void FieldDone();
  void Fail(Fault fault);
  bool AcceptIdLength(std::int64_t length, Step next, std::string* target);

  Frame m_frame = Frame::Command;
  Step m_step = Step::Failed;
  Fault m_fault = Fault::None;
  std::int64_t m_fileLength = 0;

  // The fixed-width field being read.
  unsigned char m_fixed[transferwire::kInt64Bytes] = {};
  std::size_t m_fixedHave = 0;
  // The text field being read, and its announced length.
  std::string* m_text = nullptr;
  std::size_t m_textLength = 0;

  transferwire::Opening m_opening = transferwire::Opening::ConnectivityTest;
  transferwire::RelaySide m_side = transferwire::RelaySide::Downloader;
  std::int32_t m_command = 0;
  std::int32_t m_number32 = 0;
  std::int64_t m_number64 = 0;
  transferwire::FileRequest m_request;
  std::string m_peerId;
};
