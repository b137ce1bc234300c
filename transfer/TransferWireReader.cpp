/*
 * Parses one frame at a time by stepping through its fields. Begin picks the first step for the
 * frame, Feed collects bytes until the current field lacks none, and FieldDone checks the field
 * and chooses the next step, ending in Done or Failed. Fixed-width fields gather in m_fixed, while
 * texts are appended straight to the string they belong to. Expect or ExpectOffset must be called
 * before each further frame, since both end steps stay put.
 */
#include "transfer/TransferWireReader.h"

#include <algorithm>
#include <cstring>

using namespace transferwire;

void TransferWireReader::Expect(Frame frame) { Begin(frame); }

void TransferWireReader::ExpectOffset(std::int64_t fileLength) {
  // Begin sets m_fileLength to 0, so the real length has to be stored after it. An offset frame
  // started through Expect would accept offset 0 only.
  Begin(Frame::Offset);
  m_fileLength = fileLength;
}

void TransferWireReader::Begin(Frame frame) {
  m_frame = frame;
  m_fault = Fault::None;
  m_fileLength = 0;
  m_command = 0;
  m_number32 = 0;
  m_number64 = 0;
  // Besides dropping old values, this empties the strings that text fields are appended to; Wanted
  // counts on them starting empty.
  m_request = FileRequest{};
  m_peerId.clear();
  switch (frame) {
    case Frame::Opening:
      Go(Step::OpeningByte);
      break;
    case Frame::RelayPrefix:
      Go(Step::Side);
      break;
    case Frame::Command:
      Go(Step::CommandValue);
      break;
    case Frame::Reply:
      Go(Step::ReplyValue);
      break;
    case Frame::Offset:
      Go(Step::OffsetValue);
      break;
  }
}

void TransferWireReader::Go(Step step) {
  m_step = step;
  m_fixedHave = 0;
  m_text = nullptr;
  m_textLength = 0;
}

// Go runs first because it clears the text target and length set below. The target must be empty
// and must outlive the field, as only a pointer to it is kept.
void TransferWireReader::ExpectText(Step step, std::string* target, std::size_t length) {
  Go(step);
  m_text = target;
  m_textLength = length;
}

TransferWireReader::Field TransferWireReader::CurrentField() const {
  switch (m_step) {
    case Step::OpeningByte:
    case Step::Side:
    case Step::OwnIdLength:
    case Step::PeerIdLength:
      return Field::Byte;
    case Step::LowConnectIdLength:
    case Step::CommandValue:
    case Step::IdLength:
    case Step::NameLength:
    case Step::ReplyValue:
      return Field::Int32;
    case Step::Size:
    case Step::OffsetValue:
      return Field::Int64;
    case Step::LowConnectId:
    case Step::OwnId:
    case Step::PeerId:
    case Step::Id:
    case Step::Name:
      return Field::Text;
    case Step::Done:
    case Step::Failed:
      break;
  }
  return Field::None;
}

std::size_t TransferWireReader::Wanted() const {
  switch (CurrentField()) {
    case Field::Byte:
      return 1 - m_fixedHave;
    case Field::Int32:
      return kInt32Bytes - m_fixedHave;
    case Field::Int64:
      return kInt64Bytes - m_fixedHave;
    case Field::Text:
      // The string's own size serves as the progress count, so a text split over several Feed
      // calls needs no other counter.
      return m_textLength - m_text->size();
    case Field::None:
      break;
  }
  return 0;
}

// Loops over fields, so one call may finish several of them or only part of one. Given 10 bytes
// while a reply is expected, it takes 4, returns Complete and leaves 6 to the caller. Empty input
// in an unfinished frame gives NeedMore.
TransferWireReader::Result TransferWireReader::Feed(std::string_view data, std::size_t& consumed) {
  consumed = 0;
  while (consumed < data.size() && m_step != Step::Done && m_step != Step::Failed) {
    const std::size_t take = std::min(Wanted(), data.size() - consumed);
    if (CurrentField() == Field::Text) {
      m_text->append(data.data() + consumed, take);
    } else {
      std::memcpy(m_fixed + m_fixedHave, data.data() + consumed, take);
      m_fixedHave += take;
    }
    consumed += take;
    // Each new field wants at least one byte, because text lengths below 1 are refused; the loop
    // therefore advances on every pass.
    if (Wanted() == 0) FieldDone();
  }
  if (m_step == Step::Done) return Result::Complete;
  if (m_step == Step::Failed) return Result::Bad;
  return Result::NeedMore;
}

void TransferWireReader::Fail(Fault fault) {
  m_fault = fault;
  Go(Step::Failed);
}

// Takes an int64 so that both the one-byte and the int32 lengths fit. A negative length is refused
// here, before the cast to size_t would turn it into a huge one.
bool TransferWireReader::AcceptIdLength(std::int64_t length, Step next, std::string* target) {
  if (length < 1 || length > static_cast<std::int64_t>(kMaxUserIdBytes)) {
    Fail(Fault::UserIdLength);
    return false;
  }
  ExpectText(next, target, static_cast<std::size_t>(length));
  return true;
}

void TransferWireReader::FieldDone() {
  // The field just completed, read at each width; only its own is used.
  const std::uint8_t byte = m_fixed[0];
  // m_fixed holds eight bytes, so reading at every width stays in bounds even after a one-byte
  // field.
  const std::int32_t value32 = ReadInt32(m_fixed);
  const std::int64_t value64 = ReadInt64(m_fixed);
  switch (m_step) {
    case Step::OpeningByte:
      if (byte > static_cast<std::uint8_t>(Opening::NormalConnect)) return Fail(Fault::UnknownOpening);
      m_opening = static_cast<Opening>(byte);
      return Go(m_opening == Opening::LowConnect ? Step::LowConnectIdLength : Step::Done);
    case Step::LowConnectIdLength:
      AcceptIdLength(value32, Step::LowConnectId, &m_request.userId);
      return;
    case Step::LowConnectId:
      return Go(Step::Done);

    case Step::Side:
      if (byte != static_cast<std::uint8_t>(RelaySide::Downloader) &&
          byte != static_cast<std::uint8_t>(RelaySide::Uploader)) {
        return Fail(Fault::UnknownRelaySide);
      }
      m_side = static_cast<RelaySide>(byte);
      return Go(Step::OwnIdLength);
    case Step::OwnIdLength:
      // The sender's id shares the request's userId field, which is where ownId() reads it.
      AcceptIdLength(byte, Step::OwnId, &m_request.userId);
      return;
    case Step::OwnId:
      return Go(Step::PeerIdLength);
    case Step::PeerIdLength:
      AcceptIdLength(byte, Step::PeerId, &m_peerId);
      return;
    case Step::PeerId:
      return Go(Step::Done);

    case Step::CommandValue:
      m_command = value32;
      // Any command other than 239 is complete after its four bytes, known or not; the caller
      // judges the value.
      return Go(value32 == kRequestFile ? Step::IdLength : Step::Done);
    case Step::IdLength:
      AcceptIdLength(value32, Step::Id, &m_request.userId);
      return;
    case Step::Id:
      return Go(Step::NameLength);
    case Step::NameLength:
      if (value32 < 1 || value32 > static_cast<std::int64_t>(kMaxNameBytes)) return Fail(Fault::NameLength);
      return ExpectText(Step::Name, &m_request.name, static_cast<std::size_t>(value32));
    case Step::Name:
      return Go(Step::Size);
    case Step::Size:
      // Kept even when refused: the frame is whole, and the uploader answers it.
      m_request.size = value64;
      if (value64 < 0) return Fail(Fault::NegativeSize);
      return Go(Step::Done);

    case Step::ReplyValue:
      // The code is not checked, so a refusal such as -2 also ends in Complete.
      m_number32 = value32;
      return Go(Step::Done);
    case Step::OffsetValue:
      // An offset equal to the length passes: for a file of 1000 bytes, 1000 is accepted and
      // leaves nothing to send, while 1001 is refused.
      if (value64 < 0 || value64 > m_fileLength) return Fail(Fault::OffsetOutOfRange);
      m_number64 = value64;
      return Go(Step::Done);

    case Step::Done:
    case Step::Failed:
      return;
  }
}
