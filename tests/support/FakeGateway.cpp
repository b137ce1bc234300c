/*
 * Plays a UPnP internet gateway on a loopback port, so port-mapping code can run without a router.
 * AcceptLoop gives each connection a thread, where Serve reads one request, answers a GET with the
 * device description and passes anything else to Answer, which works on the mapping table. A test
 * steers it through Script and SetMapping and checks the outcome through HasMapping and Calls,
 * with m_mutex guarding what both sides share.
 */
#include "tests/support/FakeGateway.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace {

constexpr const char* kService = "urn:schemas-upnp-org:service:WANIPConnection:1";

// Finds the plain form of a tag, without attributes: "<NewEnabled>1</NewEnabled>" gives "1". A tag
// that is missing or not closed gives an empty string.
std::string Tag(const std::string& body, const std::string& name) {
  const std::string open = "<" + name + ">";
  const std::size_t at = body.find(open);
  if (at == std::string::npos) return {};
  const std::size_t end = body.find("</" + name + ">", at);
  return end == std::string::npos ? std::string() : body.substr(at + open.size(), end - at - open.size());
}

std::string Envelope(const std::string& inner) {
  return "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>" +
         inner + "</s:Body></s:Envelope>\r\n";
}

std::string Reply(int status, const std::string& body, const char* type = "text/xml; charset=\"utf-8\"") {
  // Ended by closing, without Content-Length: miniupnpc reads that header
  // with strtol on a buffer without a terminator, which ASan's strict
  // string checks report although the number ends at the line's end.
  return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Internal Server Error") +
         "\r\nContent-Type: " + type + "\r\nConnection: close\r\n\r\n" + body;
}

// A UPnP error travels as a SOAP fault with HTTP status 500 and its code in the body, which sets
// it apart from the bare 500 of Fault::Http500.
std::string UpnpError(int code) {
  return Reply(500, Envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
                             "<detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
                             std::to_string(code) + "</errorCode><errorDescription>error</errorDescription>"
                                                    "</UPnPError></detail></s:Fault>"));
}

}  // namespace

FakeGateway::FakeGateway() {
  m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The zeroed address asks for port 0, so the system picks a free one and several gateways can
  // run at once; getsockname reads back which port it was.
  if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(m_listenFd, 16) != 0 || ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("the fake gateway cannot listen");
  }
  m_port = ntohs(address.sin_port);
  // Started last, because the acceptor and the connection threads read m_listenFd and m_port
  // without a lock.
  m_acceptor = std::thread([this] { AcceptLoop(); });
}

FakeGateway::~FakeGateway() {
  {
    MutexLock lock(m_mutex);
    // Set under the lock so that a held connection cannot test the flag, miss the notification and
    // then wait for good.
    m_stopping = true;
    m_stopWake.notify_all();
  }
  ::shutdown(m_listenFd, SHUT_RDWR);
  // The shutdown makes a blocked accept4 return. The acceptor must have ended before m_connections
  // is taken, or it could add a thread that nobody joins.
  m_acceptor.join();
  std::vector<std::thread> connections;
  {
    MutexLock lock(m_mutex);
    // Taken out under the lock but joined without it, since a connection thread may still need
    // m_mutex in Answer to finish.
    connections.swap(m_connections);
  }
  for (std::thread& connection : connections) connection.join();
  ::close(m_listenFd);
}

std::string FakeGateway::DescriptionUrl() const {
  return "http://127.0.0.1:" + std::to_string(m_port) + "/rootDesc.xml";
}

void FakeGateway::Script(const std::string& action, std::vector<Fault> faults) {
  MutexLock lock(m_mutex);
  // Replaces what was left of an earlier script for this action; an empty list brings back normal
  // answers.
  m_faults[action] = std::deque<Fault>(faults.begin(), faults.end());
}

void FakeGateway::SetMapping(int port, const Mapping& mapping) {
  MutexLock lock(m_mutex);
  // Skips the conflict check of AddPortMapping, so a test can place a mapping that belongs to
  // another client.
  m_mappings[port] = mapping;
}

bool FakeGateway::HasMapping(int port, Mapping* mapping) const {
  MutexLock lock(m_mutex);
  const auto found = m_mappings.find(port);
  if (found == m_mappings.end()) return false;
  if (mapping) *mapping = found->second;
  return true;
}

int FakeGateway::Calls(const std::string& action) const {
  MutexLock lock(m_mutex);
  const auto found = m_calls.find(action);
  return found == m_calls.end() ? 0 : found->second;
}

void FakeGateway::AcceptLoop() {
  for (;;) {
    const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    // Tested after accept4 returns, so a connection that arrives during the shutdown is closed
    // instead of served.
    if (m_stopping.load()) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) continue;
    MutexLock lock(m_mutex);
    // The new thread owns fd. Serve just returns on success or failure, and the close after it
    // also marks the end of the reply for the client.
    m_connections.emplace_back([this, fd] {
      Serve(fd);
      ::close(fd);
    });
  }
}

void FakeGateway::Serve(int fd) {
  std::string request;
  char buffer[4096];
  std::size_t headEnd = std::string::npos;
  std::size_t bodyLength = 0;
  for (;;) {
    // The head may arrive in pieces, so the search repeats until the blank line is found, and the
    // length is then read once. The 15 is the size of "Content-Length:"; stoul skips the space
    // after it and stops at the line's end.
    if (headEnd == std::string::npos && (headEnd = request.find("\r\n\r\n")) != std::string::npos) {
      const std::size_t at = request.find("Content-Length:");
      const std::size_t lower = request.find("content-length:");
      const std::size_t found = at != std::string::npos ? at : lower;
      if (found != std::string::npos && found < headEnd) bodyLength = std::stoul(request.substr(found + 15));
    }
    // A head that ends at offset 200 with a 50-byte body needs 200 + 4 + 50 = 254 bytes. Without a
    // length header bodyLength stays 0 and the head is enough.
    if (headEnd != std::string::npos && request.size() >= headEnd + 4 + bodyLength) break;
    pollfd wait{fd, POLLIN, 0};
    // A peer that sends nothing for five seconds is dropped without a reply, which also keeps an
    // idle connection from blocking the destructor for longer.
    if (::poll(&wait, 1, 5000) <= 0) return;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  std::string reply;
  bool hold = false;
  if (request.rfind("GET ", 0) == 0) {
    const std::string base = "http://127.0.0.1:" + std::to_string(m_port) + "/";
    reply = Reply(200,
                  "<?xml version=\"1.0\"?>\r\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1"
                  "</major><minor>0</minor></specVersion><URLBase>" + base + "</URLBase><device><deviceType>"
                  "urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType><friendlyName>Fake gateway"
                  "</friendlyName><deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1"
                  "</deviceType><deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1"
                  "</deviceType><serviceList><service><serviceType>" + std::string(kService) + "</serviceType>"
                  "<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId><controlURL>/ctl/IPConn</controlURL>"
                  "<eventSubURL>/evt/IPConn</eventSubURL><SCPDURL>/WANIPCn.xml</SCPDURL></service></serviceList>"
                  "</device></deviceList></device></deviceList></device></root>\r\n");
  } else {
    // The action follows the "#" in the SOAPAction header and ends at the closing quote or the
    // line's end: "...WANIPConnection:1#AddPortMapping" gives "AddPortMapping". When nothing
    // matches, from has no meaning and is not used.
    const std::size_t hash = request.find(std::string(kService) + "#");
    const std::size_t end = hash == std::string::npos ? hash : request.find_first_of("\"\r", hash);
    const std::size_t from = hash + std::string(kService).size() + 1;
    const std::string action = hash == std::string::npos ? std::string() : request.substr(from, end - from);
    reply = Answer(action, request.substr(headEnd + 4), hold);
  }
  if (hold) {
    MutexLock lock(m_mutex);
    // Keeps the connection open and silent until the destructor sets m_stopping, so the client
    // sees neither an answer nor a close.
    lock.Wait(m_stopWake, [this] { return m_stopping.load(); });
    return;
  }
  std::size_t sent = 0;
  while (sent < reply.size()) {
    // send may take just part of the reply, hence the loop. MSG_NOSIGNAL turns a client that hung
    // up into an error here instead of a SIGPIPE that would end the test program.
    const ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

std::string FakeGateway::Answer(const std::string& action, const std::string& body, bool& hold) {
  MutexLock lock(m_mutex);
  // Counted before the faults are looked at, so Calls includes the ones made to fail.
  ++m_calls[action];
  auto& faults = m_faults[action];
  if (!faults.empty()) {
    // Each call uses up one fault and leaves the mappings alone: with Http500 scripted once, the
    // first call fails and the second is handled normally.
    const Fault fault = faults.front();
    faults.pop_front();
    if (fault.kind == Fault::NoAnswer) {
      hold = true;
      return {};
    }
    return fault.kind == Fault::Http500 ? Reply(500, "", "text/plain") : UpnpError(fault.code);
  }
  const std::string response = "<u:" + action + "Response xmlns:u=\"" + kService + "\">";
  const std::string close = "</u:" + action + "Response>";
  // Mappings are keyed by external port alone, whatever the protocol; a missing tag reads as port
  // 0.
  const int port = std::atoi(Tag(body, "NewExternalPort").c_str());
  if (action == "AddPortMapping") {
    const auto existing = m_mappings.find(port);
    const std::string client = Tag(body, "NewInternalClient");
    // The client that holds a port may add it again and so overwrite its entry; a different client
    // gets 718.
    if (existing != m_mappings.end() && existing->second.client != client) return UpnpError(718);
    m_mappings[port] = Mapping{client, std::atoi(Tag(body, "NewInternalPort").c_str()),
                               Tag(body, "NewEnabled") == "1", Tag(body, "NewPortMappingDescription")};
    return Reply(200, Envelope(response + close));
  }
  const auto found = m_mappings.find(port);
  // Querying and deleting both need an existing entry, so one lookup answers 714 for either.
  if (found == m_mappings.end()) return UpnpError(714);
  if (action == "GetSpecificPortMappingEntry") {
    const Mapping& mapping = found->second;
    return Reply(200, Envelope(response + "<NewInternalPort>" + std::to_string(mapping.internalPort) +
                               "</NewInternalPort><NewInternalClient>" + mapping.client +
                               "</NewInternalClient><NewEnabled>" + (mapping.enabled ? "1" : "0") +
                               "</NewEnabled><NewPortMappingDescription>" + mapping.description +
                               "</NewPortMappingDescription><NewLeaseDuration>0</NewLeaseDuration>" + close));
  }
  if (action == "DeletePortMapping") {
    m_mappings.erase(found);
    return Reply(200, Envelope(response + close));
  }
  return UpnpError(401);
}
