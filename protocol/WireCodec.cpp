/*
 * Writes and reads the binary form of Wire values. Encoding walks the value tree twice: ValueSize
 * adds up the bytes for the reserve, then AppendValue writes into one string, and PatchHeader
 * fills in a map's or list's header once its payload length is known. Decoding moves a WireCursor
 * forward: TakeValue cuts off one value, and ReadTypedValue turns it into an object or recurses
 * through ParseNested. Size, Append and deserialize functions must agree on the layout, so a
 * change to one needs the same change in the others.
 */
#include "protocol/WireCodec.h"

#include <cstring>
#include <stdexcept>

#include "protocol/Message.h"
#include "protocol/WireExceptions.h"
#include "protocol/WireList.h"
#include "protocol/WireLong.h"
#include "protocol/WireMap.h"
#include "protocol/WireString.h"

namespace {

std::string Num(std::uint64_t value) { return std::to_string(value); }

[[noreturn]] void ThrowShortHeader(std::uint64_t available) {
  throw Halcor::deserialization_exception(
      "unable to deserialize packet: expected a minimum of " + Num(4) + " bytes, received only " +
      Num(available));
}

[[noreturn]] void ThrowInsufficient(std::uint64_t left, std::uint64_t needed) {
  throw Halcor::deserialization_exception("Insufficient data remaining after deserialization (" +
                                          Num(left) + " but expecting " + Num(needed) + " )");
}

// Writes the header for the payload that starts at out[start + 4] and runs
// to the end of out; in the short form its first bytes move into the header.
void PatchHeader(std::string& out, std::size_t start) {
  // The 4 placeholder bytes do not count as payload.
  std::uint64_t n = out.size() - start - 4;
  unsigned char header[4];
  encode_length(n, out.data() + start + 4, header);
  std::memcpy(out.data() + start, header, 4);
  // With a 10-byte payload, 14 bytes stand here after start; three of them move into the header,
  // which leaves 11, the same as encoded_size(10).
  if (n <= 127) {
    std::size_t packed = n < 3 ? n : 3;
    // Drop the packed bytes (and, for n < 3, the unused header room).
    std::size_t encoded = encoded_size(n);
    out.erase(start + 4, packed);
    out.resize(start + encoded);
  }
}

void AppendMapPayload(std::string& out, const Message& message);
void AppendListPayload(std::string& out, const WireList& list);

// A value's Serialize, appended without intermediate copies.
void AppendValue(std::string& out, const WireValue& value) {
  switch (value.TypeId()) {
    case WireValue::kMap: {
      // An index rather than a pointer, because appending the payload may reallocate out.
      std::size_t start = out.size();
      out.append(4, '\0');
      AppendMapPayload(out, static_cast<const WireMap&>(value).GetMessage());
      PatchHeader(out, start);
      return;
    }
    case WireValue::kList: {
      std::size_t start = out.size();
      out.append(4, '\0');
      AppendListPayload(out, static_cast<const WireList&>(value));
      PatchHeader(out, start);
      return;
    }
    default:
      // Strings and longs expose their whole payload through Data and Size, so they need no
      // placeholder.
      append_encoded_bytes(out, value.Data(), value.Size());
  }
}

std::uint64_t MapPayloadSize(const Message& message);
std::uint64_t ListPayloadSize(const WireList& list);

// Bytes that AppendValue will write, so the output is allocated once.
std::uint64_t ValueSize(const WireValue& value) {
  switch (value.TypeId()) {
    case WireValue::kMap:
      return encoded_size(MapPayloadSize(static_cast<const WireMap&>(value).GetMessage()));
    case WireValue::kList:
      return encoded_size(ListPayloadSize(static_cast<const WireList&>(value)));
    default:
      return encoded_size(value.Size());
  }
}

std::uint64_t MapPayloadSize(const Message& message) {
  // The 5 is the field count: a long has 4 payload bytes, and encoded_size(4) is 5. A map with an
  // empty name and no fields therefore takes 4 + 5 = 9 bytes.
  std::uint64_t size = encoded_size(message.GetName().size()) + 5;
  for (const auto& [name, value] : message.GetFields()) {
    // The 1 is the type byte. A null value adds nothing, as AppendMapPayload throws on it anyway.
    size += encoded_size(name.size()) + 1 + (value ? ValueSize(*value) : 0);
  }
  return size;
}

std::uint64_t ListPayloadSize(const WireList& list) {
  std::uint64_t size = 5;
  for (const auto& value : list.GetList()) size += 1 + (value ? ValueSize(*value) : 0);
  return size;
}

void AppendLong(std::string& out, std::int32_t value) {
  WireLong encoded(value);
  append_encoded_bytes(out, encoded.Data(), 4);
}

void AppendCount(std::string& out, std::size_t count) {
  // The count travels as a signed 32-bit long, so a larger one would turn negative.
  if (count > 0x7FFFFFFFu) throw std::length_error("too many elements for one Wire value");
  AppendLong(out, static_cast<std::int32_t>(count));
}

// Layout: message name, field count, then name, type byte and value for each field.
// deserialize_map reads in exactly this order. A null value throws after part of the payload is
// written, so out must be discarded then.
void AppendMapPayload(std::string& out, const Message& message) {
  append_encoded_bytes(out, message.GetName().data(), message.GetName().size());
  AppendCount(out, message.GetFields().size());
  for (const auto& [name, value] : message.GetFields()) {
    append_encoded_bytes(out, name.data(), name.size());
    if (!value) throw std::invalid_argument("null value in field " + name);
    out.push_back(static_cast<char>(value->TypeId()));
    AppendValue(out, *value);
  }
}

void AppendListPayload(std::string& out, const WireList& list) {
  AppendCount(out, list.GetList().size());
  for (const auto& value : list.GetList()) {
    if (!value) throw std::invalid_argument("null value in list");
    out.push_back(static_cast<char>(value->TypeId()));
    AppendValue(out, *value);
  }
}

// The payload of one value at the cursor, which advances past it.
struct Payload {
  // Up to three bytes carried in the header, then the rest.
  unsigned char head[3];
  std::size_t headLength;
  // Borrowed from the buffer under the cursor; the payload must not be used after that buffer is
  // gone.
  const unsigned char* rest;
  std::uint64_t restLength;

  std::uint64_t size() const { return headLength + restLength; }
  // Joins both parts into an owned copy, which no longer depends on the buffer.
  std::string Bytes() const {
    std::string bytes(reinterpret_cast<const char*>(head), headLength);
    bytes.append(reinterpret_cast<const char*>(rest), restLength);
    return bytes;
  }
};

// Splits an encoded value of exactly `size` bytes whose header says n.
Payload ExtractPayload(const unsigned char* p, std::uint64_t n) {
  // The caller must already have checked that encoded_size(n) bytes are there, because nothing is
  // tested here.
  Payload payload{};
  if (n <= 127) {
    payload.headLength = n < 3 ? static_cast<std::size_t>(n) : 3;
    // The header word is big-endian with n in its lowest byte, so the first payload byte sits in
    // p[2] and the third in p[0]. The text "abc" is stored as c, b, a, 3. For n below 3 the
    // surplus entries are padding, which headLength leaves out.
    payload.head[0] = p[2];
    payload.head[1] = p[1];
    payload.head[2] = p[0];
    payload.rest = p + 4;
    payload.restLength = n - payload.headLength;
  } else {
    payload.headLength = 0;
    payload.rest = p + 4;
    payload.restLength = n;
  }
  return payload;
}

Payload TakeValue(WireCursor& cursor) {
  std::uint64_t n = decode_length(cursor.data, cursor.left);
  std::uint64_t size = encoded_size(n);
  // Checked before anything is extracted, so a cut-off value throws with the cursor still at its
  // start.
  if (size > cursor.left) ThrowInsufficient(cursor.left, size);
  Payload payload = ExtractPayload(cursor.data, n);
  cursor.data += size;
  cursor.left -= size;
  return payload;
}

std::string ReadString(WireCursor& cursor) { return TakeValue(cursor).Bytes(); }

std::int32_t LongFromPayload(const Payload& payload) {
  if (payload.size() != 4) {
    throw Halcor::deserialization_exception("Incorrect length of raw data for WireLong (got " +
                                            Num(payload.size()) + ", expecting " + Num(4) + ")");
  }
  unsigned char b[4];
  // Four bytes use the short form: three come from the header and the last one from rest. The
  // value 1 arrives as head 0, 0, 0 and rest 1.
  std::size_t i = 0;
  for (; i < payload.headLength; ++i) b[i] = payload.head[i];
  for (std::size_t j = 0; i < 4; ++i, ++j) b[i] = payload.rest[j];
  // Assembled unsigned, so that shifting a high byte into the sign bit is well defined.
  std::uint32_t value = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) |
                        (std::uint32_t(b[2]) << 8) | std::uint32_t(b[3]);
  return static_cast<std::int32_t>(value);
}

std::uint32_t ReadCount(WireCursor& cursor) {
  // A negative count becomes at least 2^31 here; CheckCount then refuses it, as no payload can
  // hold that many elements.
  return static_cast<std::uint32_t>(LongFromPayload(TakeValue(cursor)));
}

// A map or list payload is parsed from its own cursor; short payloads live
// partly in the header, so they are copied into one piece first.
template <typename Parse>
auto ParseNested(const Payload& payload, Parse parse) {
  // True for the long form and also for an empty payload; in both cases rest is the whole payload
  // in one piece and can be parsed in place.
  if (payload.headLength == 0) {
    WireCursor inner{payload.rest, payload.restLength};
    return parse(inner);
  }
  // Must live until parse returns, since inner points into it. The parsed values hold their own
  // copies of the bytes.
  std::string bytes = payload.Bytes();
  WireCursor inner{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
  return parse(inner);
}

void CheckDepth(int depth) {
  // The outermost map or list has depth 1, so 64 levels are accepted and the 65th throws. This
  // bounds the recursion, whose depth is otherwise set by the data.
  if (depth > wire::kMaxNestingDepth) {
    throw Halcor::deserialization_exception("unable to deserialize packet: values nested deeper than " +
                                            Num(wire::kMaxNestingDepth));
  }
}

WireValuePtr ReadTypedValue(WireCursor& cursor, int type, int depth) {
  Payload payload = TakeValue(cursor);
  switch (type) {
    case WireValue::kString:
      return std::make_shared<WireString>(payload.Bytes());
    case WireValue::kLong:
      return std::make_shared<WireLong>(LongFromPayload(payload));
    case WireValue::kMap:
      // Tested before ParseNested, so a value nested too deeply is refused before its payload is
      // copied.
      CheckDepth(depth + 1);
      return std::make_shared<WireMap>(
          ParseNested(payload, [&](WireCursor& inner) { return deserialize_map(inner, depth + 1); }));
    // Stands for lists only: callers must refuse types above 3 before they call this.
    default:
      CheckDepth(depth + 1);
      return ParseNested(payload, [&](WireCursor& inner) { return deserialize_list(inner, depth + 1); });
  }
}

int ReadTypeByte(WireCursor& cursor) {
  if (cursor.left < 1) ThrowInsufficient(cursor.left, 1);
  // Read from an unsigned byte, so the type lies in 0 to 255 and callers need to test only the
  // upper bound.
  int type = cursor.data[0];
  ++cursor.data;
  --cursor.left;
  return type;
}

// A count read from the wire is only trusted as far as the bytes left could
// hold that many elements (each needs a type byte and a 4-byte header, a map
// field also its name), so nothing is ever sized from it.
void CheckCount(const WireCursor& cursor, std::uint64_t count, std::uint64_t minimumEach) {
  // Computed in 64 bits, where a 32-bit count times 9 cannot overflow. With 10 bytes left, a count
  // of 2 map fields needs 18 and throws.
  std::uint64_t needed = count * minimumEach;
  if (needed > cursor.left) ThrowInsufficient(cursor.left, needed);
}

}  // namespace

void encode_length(std::uint64_t n, const char* payload, unsigned char header[4]) {
  std::uint32_t word;
  if (n <= 127) {
    word = static_cast<std::uint32_t>(n);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(payload);
    // Each byte is read only if the payload has it, so an empty payload may come with a null
    // pointer. Unused header bytes stay zero.
    if (n > 0) word |= std::uint32_t(p[0]) << 8;
    if (n > 1) word |= std::uint32_t(p[1]) << 16;
    if (n > 2) word |= std::uint32_t(p[2]) << 24;
  } else {
    if (n > wire::kMaxPayload) throw std::length_error("Wire value too long: " + Num(n));
    // The 0x80 bit marks the long form; a short length never sets it. For n = 300 the upper part
    // is 2 and the low seven bits are 44, giving the word 0x2AC.
    word = static_cast<std::uint32_t>(((n >> 7) << 8) | 0x80 | (n & 0x7F));
  }
  header[0] = static_cast<unsigned char>(word >> 24);
  header[1] = static_cast<unsigned char>(word >> 16);
  header[2] = static_cast<unsigned char>(word >> 8);
  header[3] = static_cast<unsigned char>(word);
}

std::uint64_t encoded_size(std::uint64_t n) {
  // Three payload bytes share the header, so n = 10 takes 11 bytes, while n = 0 to 3 still takes
  // the full 4. At 127 the result is 128, and at 128 it jumps to 132.
  if (n <= 127) return n + 1 < 4 ? 4 : n + 1;
  return n + 4;
}

std::uint64_t decode_length(const unsigned char* data, std::uint64_t available) {
  if (available < 4) ThrowShortHeader(available);
  std::uint32_t v = (std::uint32_t(data[0]) << 24) | (std::uint32_t(data[1]) << 16) |
                    (std::uint32_t(data[2]) << 8) | std::uint32_t(data[3]);
  // Reverses the long form: 0x2AC has upper part 2 and low bits 44, so 2 * 128 + 44 = 300.
  if (v & 0x80) return (std::uint64_t(v >> 8) << 7) | (v & 0x7F);
  return v & 0x7F;
}

// data must not point into out, because appending the header may reallocate it. A payload that is
// too long throws before out is touched.
void append_encoded_bytes(std::string& out, const char* data, std::size_t n) {
  unsigned char header[4];
  encode_length(n, data, header);
  out.append(reinterpret_cast<const char*>(header), 4);
  if (n > 127) {
    out.append(data, n);
  } else if (n > 3) {
    // The first three bytes are already in the header.
    out.append(data + 3, n - 3);
  }
}

std::string encode_bytes(const char* data, std::size_t n) {
  std::string out;
  out.reserve(encoded_size(n));
  append_encoded_bytes(out, data, n);
  return out;
}

std::string serialize_value(const WireValue& value) { return encode_bytes(value.Data(), value.Size()); }

Message deserialize_map(WireCursor& cursor, int depth) {
  CheckDepth(depth);
  Message message(ReadString(cursor));
  std::uint32_t count = ReadCount(cursor);
  // Smallest field: 4 bytes of name, a type byte and 4 bytes of value, 9 in all.
  CheckCount(cursor, count, 9);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string name = ReadString(cursor);
    int type = ReadTypeByte(cursor);
    if (type > 3) {
      throw Halcor::deserialization_exception("Unrecognized value type during deserialize:" + Num(type));
    }
    // The type has been checked by now, as ReadTypedValue requires. The depth passed is that of
    // this map; ReadTypedValue adds one for a nested value.
    message.SetValue(name, ReadTypedValue(cursor, type, depth));
  }
  return message;
}

std::shared_ptr<WireList> deserialize_list(WireCursor& cursor, int depth) {
  CheckDepth(depth);
  auto list = std::make_shared<WireList>();
  std::uint32_t count = ReadCount(cursor);
  // Smallest element: a type byte and 4 bytes of value. List elements have no name.
  CheckCount(cursor, count, 5);
  for (std::uint32_t i = 0; i < count; ++i) {
    int type = ReadTypeByte(cursor);
    if (type > 3) throw Halcor::deserialization_exception("Unrecognized value type " + Num(type));
    list->Append(ReadTypedValue(cursor, type, depth));
  }
  return list;
}

namespace {

// The payload of a whole top-level value, which must fill `length` exactly.
Payload WholeValue(const unsigned char* p, std::uint64_t length) {
  std::uint64_t n = decode_length(p, length);
  std::uint64_t size = encoded_size(n);
  // Unlike TakeValue, which leaves further bytes to the cursor, this also refuses surplus data.
  // The equality puts every offset ExtractPayload uses inside the buffer.
  if (size != length) {
    throw Halcor::deserialization_exception("unable to deserialize packet: header indicates " + Num(n) +
                                            " bytes of data, received " + Num(length) +
                                            " bytes, but expecting " + Num(size));
  }
  return ExtractPayload(p, n);
}

}  // namespace

std::shared_ptr<WireMap> deserialize_message(const char* data, std::size_t length) {
  Payload payload = WholeValue(reinterpret_cast<const unsigned char*>(data), length);
  return std::make_shared<WireMap>(
      ParseNested(payload, [](WireCursor& inner) { return deserialize_map(inner, 1); }));
}

std::shared_ptr<WireMap> deserialize_message(const std::string& block) {
  return deserialize_message(block.data(), block.size());
}

std::shared_ptr<WireList> deserialize_list_value(const std::string& encoded) {
  Payload payload = WholeValue(reinterpret_cast<const unsigned char*>(encoded.data()), encoded.size());
  return ParseNested(payload, [](WireCursor& inner) { return deserialize_list(inner, 1); });
}

// Encoders of the value classes live here, beside the format they write.
std::string WireValue::Serialize() const { return serialize_value(*this); }

// Overrides the generic encoder because a map reports Size 0, which would encode it as an empty
// payload.
std::string WireMap::Serialize() const {
  std::string out;
  out.reserve(ValueSize(*this));
  AppendValue(out, *this);
  return out;
}

std::string WireList::Serialize() const {
  std::string out;
  out.reserve(ValueSize(*this));
  AppendValue(out, *this);
  return out;
}

// Writes the payload only, with no length header. WireMap::Serialize produces the block with a
// header that deserialize_message expects.
std::string Message::Serialize() const {
  std::string out;
  out.reserve(MapPayloadSize(*this));
  AppendMapPayload(out, *this);
  return out;
}
