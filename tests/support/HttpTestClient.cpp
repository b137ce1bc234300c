/*
 * Speaks HTTP over one blocking socket and builds the request texts that go through it. Send
 * writes raw bytes, Receive waits for and reads one chunk, and ReadReply cuts replies out of
 * m_buffer, which keeps the bytes beyond one reply for the next call. HttpGet and HttpPost join
 * these steps on a connection of their own, which closes when they return.
 */
#include "tests/support/HttpTestClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "base/Text.h"

// Gives an empty string for a missing header, the same as for one with an empty value. The name
// must come in lower case, since ReadReply stores the names that way.
std::string HttpReply::Header(const std::string& lowerName) const {
  const auto found = headers.find(lowerName);
  return found == headers.end() ? std::string() : found->second;
}

HttpTestClient::HttpTestClient(std::uint16_t port) {
  m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_fd < 0) throw std::runtime_error("no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // The destructor does not run when a constructor throws, so the descriptor has to be closed
    // here.
    close(m_fd);
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
  }
}

HttpTestClient::~HttpTestClient() {
  if (m_fd >= 0) close(m_fd);
}

bool HttpTestClient::Send(const std::string& bytes) {
  std::size_t sent = 0;
  // A send may take only part of the bytes, so the loop goes on from what was accepted. An empty
  // string succeeds without a call.
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would by default end the test process.
    const ssize_t n = send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Takes a point in time instead of a duration, so that interrupted waits and repeated calls share
// one limit instead of starting it anew.
HttpTestClient::Received HttpTestClient::Receive(std::string& bytes, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<Milliseconds>(deadline - std::chrono::steady_clock::now());
    // A negative time-out would make poll wait without end, so a passed deadline must return
    // before it. Zero is let through and still picks up bytes that are already there.
    if (left.count() < 0) return Received::kTimedOut;
    pollfd entry{m_fd, POLLIN, 0};
    const int ready = poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return Received::kTimedOut;
    if (ready < 0) return Received::kClosed;
    char chunk[65536];
    const ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Received::kClosed;
    bytes.append(chunk, static_cast<std::size_t>(n));
    return Received::kBytes;
  }
}

bool HttpTestClient::Fill(std::chrono::steady_clock::time_point deadline) {
  return Receive(m_buffer, deadline) == Received::kBytes;
}

void HttpTestClient::ShutdownSend() { shutdown(m_fd, SHUT_WR); }

std::optional<HttpReply> HttpTestClient::ReadReply(Milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::size_t headEnd;
  // The search comes before the first read because an earlier call may have left a whole reply in
  // the buffer, as happens with pipelined requests.
  while ((headEnd = m_buffer.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill(deadline)) return std::nullopt;
  }
  HttpReply reply;
  const std::string head = m_buffer.substr(0, headEnd);
  m_buffer.erase(0, headEnd + 4);
  std::size_t lineStart = 0;
  bool first = true;
  // The head was cut before its final CR LF, so its last line has no line end: find gives npos,
  // min turns that into head.size(), and lineStart then lands two past the end, which stops the
  // loop.
  while (lineStart <= head.size()) {
    const std::size_t lineEnd = std::min(head.find("\r\n", lineStart), head.size());
    const std::string line = head.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 2;
    if (first) {
      first = false;
      // Twelve characters are the least that hold a status: in "HTTP/1.1 200 OK" the code stands
      // at 9 to 11.
      if (line.size() < 12 || line.compare(0, 5, "HTTP/") != 0) return std::nullopt;
      reply.status = std::stoi(line.substr(9, 3));
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = AsciiLower(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    // Set-Cookie may occur several times and each value is kept, in order; of other repeated
    // headers the last one wins.
    if (name == "set-cookie") {
      reply.cookies.push_back(value);
    } else {
      reply.headers[name] = value;
    }
  }
  if (reply.headers.count("content-length") != 0) {
    const std::size_t length = std::stoul(reply.headers["content-length"]);
    // Room for the whole body at once (a list of megabytes is not moved while
    // it arrives), within reason for a length a test server made up.
    m_buffer.reserve(std::min<std::size_t>(length, std::size_t{64} << 20));
    while (m_buffer.size() < length) {
      if (!Fill(deadline)) return std::nullopt;
    }
    // When the buffer holds exactly the body it is moved, which spares a copy of a large one.
    // Otherwise the bytes after the body begin the next reply and must stay in the buffer.
    if (m_buffer.size() == length) {
      reply.body = std::move(m_buffer);
      m_buffer = std::string();
    } else {
      reply.body = m_buffer.substr(0, length);
      m_buffer.erase(0, length);
    }
  } else {
    while (Fill(deadline)) {
    }
    reply.body = std::move(m_buffer);
    m_buffer.clear();
  }
  return reply;
}

// Reads from the socket directly and leaves m_buffer alone. Only a close or a connection error
// gives true; a server that keeps sending until the deadline gives false.
bool HttpTestClient::WaitClosed(Milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string dropped;
  Received received;
  while ((received = Receive(dropped, deadline)) == Received::kBytes) dropped.clear();
  return received == Received::kClosed;
}

std::string GetRequest(std::uint16_t port, const std::string& target, const std::vector<std::string>& headers) {
  std::string request = "GET " + target + " HTTP/1.1\r\n";
  bool hasHost = false;
  for (std::string header : headers) {
    // A Host line is recognised only at the start of a header string and in this spelling. It
    // suppresses the default one below, so a test can send a foreign host name.
    hasHost = hasHost || header.rfind("Host:", 0) == 0;
    // Each search starts over from the front; it ends because the digits put in never contain the
    // placeholder.
    for (std::size_t at = header.find(kPortPlaceholder); at != std::string::npos; at = header.find(kPortPlaceholder)) {
      header.replace(at, std::string(kPortPlaceholder).size(), std::to_string(port));
    }
    request += header + "\r\n";
  }
  if (!hasHost) request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  return request + "\r\n";
}

// Host has to come first, because GetRequest looks for it only at the start of the string. The
// port is left as a placeholder, which GetRequest fills in.
std::string PageSessionHeader(const std::string& pageHost, const std::string& token) {
  return "Host: " + pageHost + ":" + kPortPlaceholder + "\r\nCookie: sid=" + token;
}

std::optional<HttpReply> HttpGet(std::uint16_t port, const std::string& target,
                                 const std::vector<std::string>& headers) {
  HttpTestClient client(port);
  if (!client.Send(GetRequest(port, target, headers))) return std::nullopt;
  return client.ReadReply();
}

std::string FormPostRequest(std::uint16_t port, const std::string& target, const std::string& form,
                            const std::vector<std::string>& headers) {
  // The two form headers follow the caller's own, and the length counts the form's bytes as given,
  // without any encoding.
  std::vector<std::string> all = headers;
  all.push_back("Content-Type: application/x-www-form-urlencoded");
  all.push_back("Content-Length: " + std::to_string(form.size()));
  std::string request = GetRequest(port, target, all) + form;
  // The first three bytes are the "GET" that GetRequest wrote; the rest of the request line stays
  // as it is.
  return request.replace(0, 3, "POST");
}

std::optional<HttpReply> HttpPost(std::uint16_t port, const std::string& target, const std::string& form,
                                  const std::vector<std::string>& headers) {
  HttpTestClient client(port);
  if (!client.Send(FormPostRequest(port, target, form, headers))) return std::nullopt;
  return client.ReadReply();
}
