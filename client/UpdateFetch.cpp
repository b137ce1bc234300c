/*
 * Downloads a URL into a local file with HTTP GET requests over plain sockets. FetchOverHttp
 * parses the address, opens the file and hands both to FetchInto, which opens a new connection for
 * each hop and lets Redirect rewrite the address until a final reply comes. HttpReplyReader pulls
 * bytes through one callback and passes the body to another that writes the file. Failures travel
 * back as false plus a text in `why`.
 */
#include "client/UpdateFetch.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "client/HttpReplyReader.h"
#include "client/UpdateManifest.h"
#include "platform/Env.h"
#include "platform/TcpSocket.h"
#include "platform/FilePointer.h"

namespace {

using Clock = std::chrono::steady_clock;

// The redirection's target, resolved against the address it came from.
bool Redirect(const std::string& location, HttpAddress& address, std::string& why) {
  if (location.empty()) {
    why = "a redirection without a Location";
    return false;
  }
  // Parsing goes into a copy, because ParseHttpAddress can change its output before it fails;
  // `address` changes only on success.
  HttpAddress next = address;
  std::string reason;
  bool parsed = false;
  if (location.find("://") != std::string::npos) {
    parsed = ParseHttpAddress(location, next, &reason);
  } else {
    // A relative target replaces what follows the last slash: from /updates/a.xml, "b.xml" becomes
    // /updates/b.xml. The rebuilt address carries no port, so the old one is copied over
    // afterwards.
    const std::string path =
        location[0] == '/' ? location : address.path.substr(0, address.path.rfind('/') + 1) + location;
    parsed = ParseHttpAddress("http://" + address.host + path, next, &reason);
    next.port = address.port;
  }
  if (!parsed) {
    why = "a redirection refused (" + reason + ")";
    return false;
  }
  address = next;
  return true;
}

bool FetchInto(HttpAddress address, std::FILE* file, const UpdateFetchLimits& limits, std::string& why) {
  // Taken once before the loop, so all hops share one time budget instead of each getting a fresh
  // one.
  const Clock::time_point deadline = platform::GetEnv().SteadyNow() + limits.deadline;
  for (int redirects = 0;; ++redirects) {
    platform::TcpSocket socket;
    socket.SetWaitLimit(limits.deadline);
    if (!socket.Connect(address.host, address.port, deadline).ok()) {
      why = "cannot connect to " + address.host + ":" + std::to_string(address.port);
      return false;
    }
    const std::string hostHeader =
        address.port == 80 ? address.host : address.host + ":" + std::to_string(address.port);
    const std::string request = "GET " + address.path + " HTTP/1.1\r\nHost: " + hostHeader +
                                "\r\nUser-Agent: Quorvel\r\nConnection: close\r\n\r\n";
    if (!socket.WriteAll(request.data(), request.size(), platform::Deadline::Fixed(deadline)).ok()) {
      why = "the request could not be sent";
      return false;
    }
    HttpReplyReader reader([&socket, deadline](std::string& buffer, std::string& failure) {
      char bytes[16384];
      const platform::SocketResult result = socket.ReadSome(bytes, sizeof bytes, platform::Deadline::Fixed(deadline));
      if (!result.ok()) {
        failure = result.status == platform::SocketStatus::TimedOut ? "the download took too long"
                  : result.status == platform::SocketStatus::Closed ? "the host closed the connection early"
                                                                    : "the connection failed";
        return false;
      }
      buffer.append(bytes, result.bytes);
      return true;
    });
    HttpReplyHead head;
    if (!reader.ReadHead(head, why)) return false;
    if (head.status == 301 || head.status == 302 || head.status == 303 || head.status == 307 ||
        head.status == 308) {
      // With maxRedirects at 10, ten redirections are followed and the eleventh fails, which makes
      // eleven requests at most.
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
    return reader.ReadBody(head, limits.maxBytes, [file](const char* data, std::size_t size, std::string& failure) {
      if (std::fwrite(data, 1, size, file) == size) return true;
      failure = "the file could not be written";
      return false;
    }, why);
  }
}

}  // namespace

// The address is parsed before the file is opened, so a refused address leaves an existing file at
// `path` untouched.
bool FetchOverHttp(const std::string& url, const std::string& path, const UpdateFetchLimits& limits,
                   std::string& why) {
  HttpAddress address;
  std::string reason;
  if (!ParseHttpAddress(url, address, &reason)) {
    why = "the address " + url + " is refused: " + reason;
    return false;
  }
  platform::FilePointer file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    why = "cannot create " + path;
    return false;
  }
  bool ok = FetchInto(address, file.get(), limits, why);
  // Buffered bytes may reach the disk only at the close, so a write error can first show here.
  // release() gives up ownership so that the file is not closed twice, and testing `ok` last keeps
  // an earlier reason in `why`.
  if (std::fclose(file.release()) != 0 && ok) {
    why = "the file could not be written";
    ok = false;
  }
  if (!ok) ::unlink(path.c_str());
  return ok;
}
