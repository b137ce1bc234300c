#pragma once
// What arrives on the HTTP transfer port, read and taken apart: the request
// head (one "GET /699?de=HEX&iv=HEX HTTP/1.x" line and its header lines, up
// to the blank line, within a size limit and a deadline), the decrypted
// request it carries ("file=", "size=", "user=" and maybe "thumb=" pieces
// joined by "&"), the relay's form of the same query (only the order of its
// two pieces counts), and the head of the one reply this port ever sends.
//
// No I/O but ReadHead; parsers of outside input, never trusting a length.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/TcpSocket.h"

class HttpPortRequest {
 public:
  // The request text the port takes at most, head and all.
  static constexpr std::size_t kMaxHeadBytes = 65536;
  // The thumbnail sizes served, in pixels; "thumb=0" (or no number) asks for the default.
  static constexpr int kDefaultThumbnail = 48;
  static constexpr int kMaxThumbnail = 1024;
  // The greeting a client sends first on a connection to the service's HTTP relay.
  static constexpr std::string_view kRelayGreeting = "_real_client_on_this_end_&iv=";

  // The two hexadecimal texts of a query, still encrypted.
  struct Encrypted {
    std::string data;
    std::string vector;
  };
  // A friend's request, decrypted.
  struct Request {
    std::string user;  // the asking friend
    std::string file;  // the transfer name ("\" between folders)
    std::int64_t size = 0;
    int thumbnail = 0;  // pixels, 0 for the file itself
  };

  enum class HeadStatus { Ok, TooLong, TimedOut, Closed, Failed };
  // Reads up to and with the blank line that ends the head ("\r\n\r\n"):
  // at most maxBytes, by the deadline. Bytes after the blank line are not read.
  static HeadStatus ReadHead(platform::TcpSocket& socket, std::size_t maxBytes,
                             platform::TcpSocket::Clock::time_point deadline, std::string& head);

  // The encrypted query of a head whose first line is "GET /699?" + query +
  // " HTTP/1." + digit; nothing for any other head, or a query without a
  // "de=" and an "iv=" piece.
  static std::optional<Encrypted> ParseHead(std::string_view head);
  // The relay's query: the text before the first "&" and after it, each
  // without what comes up to its first "="; nothing without "&".
  static std::optional<Encrypted> SplitRelayQuery(std::string_view query);
  // The decrypted request: the name and the user URL-decoded and non-empty,
  // the size a decimal 64-bit number, the thumbnail 0 when absent, else its
  // value (48 for 0 or no number) held to 1..1024; nothing otherwise.
  static std::optional<Request> ParseQuery(std::string_view plain);
  // The same request as a plain query (what the service encrypts).
  static std::string MakeQuery(const Request& request);

  // The reply's head for the file of the requested name (the part after its
  // last "\" names the attachment, with '"' and '\' escaped and control
  // characters replaced), last written at lastWrite (-1: unknown), of length bytes.
  static std::string ReplyHead(const std::string& name, std::time_t lastWrite, std::int64_t length);
  // The attachment's file name as the reply quotes it.
  static std::string AttachmentName(const std::string& name);
};
