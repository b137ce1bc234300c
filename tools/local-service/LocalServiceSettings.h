#pragma once
// Everything the local service listens on and waits for is a setting, so
// tests can use port 0 (any free port) and short times.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace localservice {

struct LocalServiceSettings {
  std::string host = "127.0.0.1";
  // The port table; 0 asks the system for a free port.
  std::vector<int> ports{7002};
  std::string certFile = "server-cert.pem";
  std::string keyFile = "server-key.pem";
  std::string accountsFile = "accounts.txt";
  // Sent in "auth_ok" as ping_interval.
  int pingIntervalSeconds = 90;
  // A connection that has not signed in by then is closed.
  std::chrono::milliseconds loginTimeout{60000};
  std::uint64_t maxBlockPayload = 0x80000;
  // Bytes waiting for a slow client before it is disconnected.
  std::uint64_t maxQueuedBytes = 8u * 1024u * 1024u;
  // What other users may add to a client's queue (relayed messages, their
  // presence, invitations). Past it their messages are refused to them with
  // an "error", and the rest of the queue stays free for the service's own
  // answers, so nobody can get another user disconnected.
  std::uint64_t maxRelayQueuedBytes = 6u * 1024u * 1024u;
  // Distinct user ids one message may name in "to"; more refuses the message.
  std::uint64_t maxRecipients = 100;
  // The wait before accepting again after a failed accept (out of file
  // descriptors, say), so the failure does not spin.
  std::chrono::milliseconds acceptRetryDelay{100};
  // Completes the TLS handshake and then never answers: lets a client's
  // login time-out be tried.
  bool silent = false;
  // Where "proxy_transfer_request" sends both ends for a relayed transfer.
  std::string transferRelayHost = "127.0.0.1";
  int transferRelayPort = 7011;
  // Scripted answers (ServiceScript::LoadFile); none when empty.
  std::string scriptFile;
  // Where the issued sessions are kept ("user_id session_id" a line), read
  // at start, so that a restarted service still knows them and a client's
  // "c_login" goes on; kept in memory only when empty.
  std::string sessionsFile;

  // The client web host: our page templates and their assets under
  // TemplateFolder::Prefix(), over HTTP and HTTPS (the same certificate as the
  // message server). It runs only when a templates folder is given.
  std::string templatesDir;
  std::string webHost = "127.0.0.1";
  int webHttpPort = 80;
  int webHttpsPort = 443;
  // A browser-side request (TLS handshake, head and body) must arrive, and
  // its answer leave, within this time; a stalled client is closed.
  std::chrono::milliseconds webTimeout{10000};
};

// Reads "--name value" pairs; false with a message in error on a bad argument.
bool ParseSettings(int argc, char** argv, LocalServiceSettings& settings, std::string& error);

}  // namespace localservice
