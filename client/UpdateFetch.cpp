#include "client/UpdateFetch.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>

#include "client/UpdateManifest.h"
#include "platform/Env.h"
#include "platform/TcpSocket.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxHeader = 16 * 1024;
constexpr std::size_t kMaxChunkLine = 1024;

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

std::optional<std::int64_t> Decimal(const std::string& text, int base = 10) {
  if (text.empty() || text.size() > 15) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : base == 16 && std::isxdigit(static_cast<unsigned char>(c))
                          ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                          : -1;
    if (digit < 0) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

struct ReplyHead {
  int status = 0;
  std::optional<std::int64_t> contentLength;
  bool chunked = false;
  std::string location;
};

// One connection's bytes: what has arrived and not been used yet, and more on demand.
class Connection {
 public:
  Connection(platform::TcpSocket& socket, Clock::time_point deadline) : m_socket(socket), m_deadline(deadline) {}

  // More bytes into the buffer; a failure says why.
  bool Fill(std::string& why) {
    char buffer[16384];
    const platform::SocketResult result = m_socket.ReadSome(buffer, sizeof buffer, m_deadline);
    if (!result.ok()) {
      why = result.status == platform::SocketStatus::TimedOut ? "the download took too long"
            : result.status == platform::SocketStatus::Closed ? "the host closed the connection early"
                                                              : "the connection failed";
      return false;
    }
    m_buffer.append(buffer, result.bytes);
    return true;
  }

  // A line ending in CR LF (returned without it), at most `limit` long.
  bool Line(std::string& line, std::size_t limit, std::string& why) {
    for (;;) {
      const std::size_t end = m_buffer.find("\r\n");
      if (end != std::string::npos && end <= limit) {
        line = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 2);
        return true;
      }
      if (m_buffer.size() > limit) {
        why = "a line of the reply is too long";
        return false;
      }
      if (!Fill(why)) return false;
    }
  }

  // Exactly n bytes to the file.
  bool Copy(std::int64_t n, std::FILE* file, std::string& why) {
    while (n > 0) {
      if (m_buffer.empty() && !Fill(why)) return false;
      const std::size_t take = static_cast<std::size_t>(std::min<std::int64_t>(n, static_cast<std::int64_t>(m_buffer.size())));
      if (std::fwrite(m_buffer.data(), 1, take, file) != take) {
        why = "the file could not be written";
        return false;
      }
      m_buffer.erase(0, take);
      n -= static_cast<std::int64_t>(take);
    }
    return true;
  }

 private:
  platform::TcpSocket& m_socket;
  Clock::time_point m_deadline;
  std::string m_buffer;
};

bool ReadHead(Connection& connection, ReplyHead& head, std::string& why) {
  std::string line;
  std::size_t total = 0;
  if (!connection.Line(line, kMaxHeader, why)) return false;
  // "HTTP/1.x NNN reason"
  if (line.size() < 12 || line.compare(0, 7, "HTTP/1.") != 0 || line[8] != ' ') {
    why = "the reply is not HTTP";
    return false;
  }
  const auto status = Decimal(line.substr(9, 3));
  if (!status) {
    why = "the reply has no status";
    return false;
  }
  head.status = static_cast<int>(*status);
  for (;;) {
    if (!connection.Line(line, kMaxHeader, why)) return false;
    total += line.size() + 2;
    if (total > kMaxHeader) {
      why = "the reply's header is too long";
      return false;
    }
    if (line.empty()) return true;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = Lower(Trim(line.substr(0, colon)));
    const std::string value = Trim(line.substr(colon + 1));
    if (name == "content-length") {
      const auto length = Decimal(value);
      if (!length || (head.contentLength && *head.contentLength != *length)) {
        why = "the reply's Content-Length is bad";
        return false;
      }
      head.contentLength = length;
    } else if (name == "transfer-encoding") {
      if (Lower(value) != "chunked") {
        why = "the reply's transfer coding is not chunked";
        return false;
      }
      head.chunked = true;
    } else if (name == "location") {
      head.location = value;
    }
  }
}

bool ReadChunked(Connection& connection, std::FILE* file, std::int64_t cap, std::string& why) {
  std::int64_t total = 0;
  std::string line;
  for (;;) {
    if (!connection.Line(line, kMaxChunkLine, why)) return false;
    const auto size = Decimal(Trim(line.substr(0, line.find(';'))), 16);
    if (!size) {
      why = "a chunk's size is bad";
      return false;
    }
    if (*size == 0) break;
    total += *size;
    if (total > cap) {
      why = "the reply is larger than expected";
      return false;
    }
    if (!connection.Copy(*size, file, why) || !connection.Line(line, 0, why)) {
      if (why.empty()) why = "a chunk does not end where its size says";
      return false;
    }
  }
  // Trailers, up to the empty line.
  do {
    if (!connection.Line(line, kMaxChunkLine, why)) return false;
  } while (!line.empty());
  return true;
}

// The redirection's target, resolved against the address it came from.
bool Redirect(const std::string& location, HttpAddress& address, std::string& why) {
  if (location.empty()) {
    why = "a redirection without a Location";
    return false;
  }
  if (location.find("://") != std::string::npos) {
    HttpAddress next;
    std::string reason;
    if (!ParseHttpAddress(location, next, &reason)) {
      why = "a redirection refused (" + reason + ")";
      return false;
    }
    address = next;
    return true;
  }
  HttpAddress next = address;
  next.path = location[0] == '/' ? location : address.path.substr(0, address.path.rfind('/') + 1) + location;
  std::string reason;
  if (!ParseHttpAddress("http://" + next.host + next.path, next, &reason)) {
    why = "a redirection refused (" + reason + ")";
    return false;
  }
  next.port = address.port;
  address = next;
  return true;
}

bool FetchInto(HttpAddress address, std::FILE* file, const UpdateFetchLimits& limits, std::string& why) {
  const Clock::time_point deadline = platform::GetEnv().SteadyNow() + limits.deadline;
  for (int redirects = 0;; ++redirects) {
    platform::TcpSocket socket;
    socket.SetWaitLimit(limits.deadline);
    if (!socket.Connect(address.host, address.port, deadline).ok()) {
      why = "cannot connect to " + address.host + ":" + std::to_string(address.port);
      return false;
    }
    const std::string hostHeader = address.port == 80 ? address.host : address.host + ":" + std::to_string(address.port);
    const std::string request = "GET " + address.path + " HTTP/1.1\r\nHost: " + hostHeader +
                                "\r\nUser-Agent: Quorvel\r\nConnection: close\r\n\r\n";
    if (!socket.WriteAll(request.data(), request.size(), deadline).ok()) {
      why = "the request could not be sent";
      return false;
    }
    Connection connection(socket, deadline);
    ReplyHead head;
    if (!ReadHead(connection, head, why)) return false;
    if (head.status == 301 || head.status == 302 || head.status == 303 || head.status == 307 ||
        head.status == 308) {
      if (redirects >= limits.maxRedirects) {
        why = "too many redirections";
        return false;
      }
      if (!Redirect(head.location, address, why)) return false;
      continue;
    }
    if (head.status != 200) {
      why = "the host answered " + std::to_string(head.status);
      return false;
    }
    if (head.chunked) {
      if (head.contentLength) {
        why = "the reply has both a length and a chunked coding";
        return false;
      }
      return ReadChunked(connection, file, limits.maxBytes, why);
    }
    if (!head.contentLength) {
      why = "the reply has no Content-Length";
      return false;
    }
    if (*head.contentLength > limits.maxBytes) {
      why = "the reply is larger than expected (" + std::to_string(*head.contentLength) + " bytes)";
      return false;
    }
    return connection.Copy(*head.contentLength, file, why);
  }
}

}  // namespace

bool FetchOverHttp(const std::string& url, const std::string& path, const UpdateFetchLimits& limits,
                   std::string& why) {
  HttpAddress address;
  std::string reason;
  if (!ParseHttpAddress(url, address, &reason)) {
    why = "the address " + url + " is refused: " + reason;
    return false;
  }
  std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    why = "cannot create " + path;
    return false;
  }
  bool ok = FetchInto(address, file.get(), limits, why);
  if (std::fclose(file.release()) != 0 && ok) {
    why = "the file could not be written";
    ok = false;
  }
  if (!ok) ::unlink(path.c_str());
  return ok;
}
