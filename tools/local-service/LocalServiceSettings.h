#pragma once
// Everything the local service listens on and waits for is a setting, so
// tests can use port 0 (any free port) and short times.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace localservice {

// How a user's direct port is reported to its friends ("direct_open"):
// as the reachability test finds it, or forced open or closed, so that one
// machine can try the direct, passive and relayed ways.
enum class Reachability {
  Test,  // connect, send 0, expect 3: open when it answers
  Yes,   // open whatever the test finds (the test still runs, so the client hears it)
  No,    // closed, and never tested
};

// Faults the update host can be told to make, so that tests see the
// updater refuse each one (or, for redirections and chunks, cope with it).
enum class UpdateFault {
  RedirectRelative,  // each file first answers 302 to "/moved/<path>"
  RedirectAbsolute,  // the same with "http://host:port/moved/<path>"
  RedirectLoop,      // each file answers 302 to itself, for ever
  NoLength,          // bodies without Content-Length, ended by closing
  Chunked,           // bodies in the chunked coding
  Stall,             // half of each package, then nothing until the host stops
  WrongSize,         // packages (not .xml or .sig) with one byte more
  BadSignature,      // signatures (.sig) with their first byte changed
};

// "redirect-relative", "redirect-absolute", "redirect-loop", "no-length",
// "chunked", "stall", "wrong-size", "bad-signature"; false for another name.
bool ParseUpdateFault(const std::string& name, UpdateFault& fault);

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
  // The transfer relay: where it listens and where "proxy_transfer_request"
  // sends both ends (0 is any free port; the port bound is the one named).
  std::string transferRelayHost = "127.0.0.1";
  int transferRelayPort = 0;
  // How long an announced pair, and a half that has come for it, wait for
  // the other half before they are dropped.
  std::chrono::milliseconds relayPairTimeout{90000};
  // The HTTP relay (HttpRelay): where it listens and where a friend's file
  // is fetched when its owner's direct port is not open (0 is any free port).
  std::string httpRelayHost = "127.0.0.1";
  int httpRelayPort = 0;
  // A connection to the relay must finish its TLS handshake and its prefix
  // within this time.
  std::chrono::milliseconds relayPrefixTimeout{20000};
  // A joined pair in which no byte moved either way for this long is closed.
  std::chrono::milliseconds relayIdleTimeout{120000};
  // Bytes waiting for one end of a joined pair; past it the relay stops
  // reading the other end until they have gone out. Small, since the sender
  // counts them taken: a downloader held to a low rate reads them long after.
  std::uint64_t relayBufferBytes = 64u * 1024u;
  // Joined pairs at once; as many connections again (twice this) may be
  // shaking hands or waiting for their partner.
  std::uint64_t relayMaxPairs = 32;
  // The reachability test of a client's direct port (connect, 0 out, 3 back)
  // must be done within this time.
  std::chrono::milliseconds reachabilityTimeout{5000};
  // Per user id; a user not named is tested.
  std::map<std::string, Reachability> reachable;
  // Scripted answers (ServiceScript::LoadFile); none when empty.
  std::string scriptFile;
  // Where the issued sessions are kept ("user_id session_id" a line), read
  // at start, so that a restarted service still knows them and a client's
  // "c_login" goes on; kept in memory only when empty.
  std::string sessionsFile;

  // The client web host: our page templates and their assets under
  // TemplateFolder::Prefix(), over HTTPS only (the same certificate as the
  // message server), as the client fetches them. It runs only when a
  // templates folder is given.
  std::string templatesDir;
  std::string webHost = "127.0.0.1";
  int webHttpsPort = 443;
  // A browser-side request (TLS handshake, head and body) must arrive, and
  // its answer leave, within this time; a stalled client is closed.
  std::chrono::milliseconds webTimeout{10000};

  // The update host: the files of this folder (the update description
  // "updates/<version>/winUpdate.xml", its signature "….sig", packages)
  // over plain HTTP on webHost. It runs only when a folder is given.
  std::string updatesDir;
  int updatesPort = 8080;
  std::vector<UpdateFault> updateFaults;
};

// Reads "--name value" pairs; false with a message in error on a bad argument.
bool ParseSettings(int argc, char** argv, LocalServiceSettings& settings, std::string& error);

}  // namespace localservice
