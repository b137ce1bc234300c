/*
 * Turns the command line into a LocalServiceSettings in one pass over argv. Options with text
 * values or special forms are matched by name in a chain of comparisons; ports and numbers above
 * zero are looked up in two tables that lead from the option name to the field. Values are written
 * as they are read, so after a failure the settings hold what came before the bad argument, and
 * the caller should go by the result. A repeated option replaces its earlier value, except that
 * update faults add up and reachability is kept per user.
 */
#include "tools/local-service/LocalServiceSettings.h"

#include <functional>
#include <map>
#include <sstream>

namespace localservice {

namespace {

// Accepts text only if the number reaches to its end: for "80x" stoll stops after 2 of 3
// characters, so the result is false although value already holds 80. Empty text and numbers too
// large for long long make stoll throw, which also ends as false. Leading blanks and a sign pass,
// so callers check the range themselves.
bool ParseInt(const std::string& text, long long& value) {
  try {
    std::size_t used = 0;
    value = std::stoll(text, &used);
    return used == text.size();
  } catch (const std::exception&) {
    return false;
  }
}

using Setter = std::function<void(LocalServiceSettings&, long long)>;

// The options whose value is a number above zero.
const std::map<std::string, Setter>& PositiveSettings() {
  // Built on the first call and shared after that. The setters check nothing: ParseSettings
  // refuses zero and negative numbers before it calls one, so the casts to unsigned never see a
  // negative value.
  static const std::map<std::string, Setter> setters = {
      {"--ping-interval", [](auto& s, long long n) { s.pingIntervalSeconds = static_cast<int>(n); }},
      {"--login-timeout-ms", [](auto& s, long long n) { s.loginTimeout = std::chrono::milliseconds(n); }},
      {"--max-block", [](auto& s, long long n) { s.maxBlockPayload = static_cast<std::uint64_t>(n); }},
      {"--max-queued-bytes", [](auto& s, long long n) { s.maxQueuedBytes = static_cast<std::uint64_t>(n); }},
      {"--max-relay-queued-bytes", [](auto& s, long long n) { s.maxRelayQueuedBytes = static_cast<std::uint64_t>(n); }},
      {"--max-recipients", [](auto& s, long long n) { s.maxRecipients = static_cast<std::uint64_t>(n); }},
      {"--accept-retry-ms", [](auto& s, long long n) { s.acceptRetryDelay = std::chrono::milliseconds(n); }},
      {"--web-timeout-ms", [](auto& s, long long n) { s.webTimeout = std::chrono::milliseconds(n); }},
      {"--relay-pair-timeout-ms", [](auto& s, long long n) { s.relayPairTimeout = std::chrono::milliseconds(n); }},
      {"--relay-prefix-timeout-ms",
       [](auto& s, long long n) { s.relayPrefixTimeout = std::chrono::milliseconds(n); }},
      {"--relay-idle-timeout-ms", [](auto& s, long long n) { s.relayIdleTimeout = std::chrono::milliseconds(n); }},
      {"--relay-buffer-bytes", [](auto& s, long long n) { s.relayBufferBytes = static_cast<std::uint64_t>(n); }},
      {"--relay-max-pairs", [](auto& s, long long n) { s.relayMaxPairs = static_cast<std::uint64_t>(n); }},
      {"--reachability-timeout-ms",
       [](auto& s, long long n) { s.reachabilityTimeout = std::chrono::milliseconds(n); }},
  };
  return setters;
}

// The options whose value is one port (0: any free port).
const std::map<std::string, int LocalServiceSettings::*>& PortSettings() {
  // These fields are all plain int, so a pointer to the member is enough and ParseSettings can do
  // the one range check and the store for all of them.
  static const std::map<std::string, int LocalServiceSettings::*> ports = {
      {"--transfer-relay-port", &LocalServiceSettings::transferRelayPort},
      {"--http-relay-port", &LocalServiceSettings::httpRelayPort},
      {"--web-https-port", &LocalServiceSettings::webHttpsPort},
      {"--updates-port", &LocalServiceSettings::updatesPort},
  };
  return ports;
}

// "USER=test|yes|no".
bool ParseReachable(const std::string& value, LocalServiceSettings& settings) {
  static const std::map<std::string, Reachability> modes = {
      {"test", Reachability::Test}, {"yes", Reachability::Yes}, {"no", Reachability::No}};
  // The last '=' splits the text, so a user id may contain one: "a=b=yes" is user "a=b" with mode
  // "yes".
  const auto equals = value.rfind('=');
  // Without the npos test a bare "yes" would pass: npos + 1 wraps to 0, and the whole text would
  // be looked up as the mode. An empty user id is refused too.
  if (equals == std::string::npos || equals == 0) return false;
  const auto mode = modes.find(value.substr(equals + 1));
  if (mode == modes.end()) return false;
  // Naming the same user again replaces the earlier mode.
  settings.reachable[value.substr(0, equals)] = mode->second;
  return true;
}

}  // namespace

// The name must match exactly, case included; fault is left untouched when it does not.
bool ParseUpdateFault(const std::string& name, UpdateFault& fault) {
  static const std::map<std::string, UpdateFault> faults = {
      {"redirect-relative", UpdateFault::RedirectRelative}, {"redirect-absolute", UpdateFault::RedirectAbsolute},
      {"redirect-loop", UpdateFault::RedirectLoop},         {"no-length", UpdateFault::NoLength},
      {"chunked", UpdateFault::Chunked},                    {"stall", UpdateFault::Stall},
      {"wrong-size", UpdateFault::WrongSize},               {"bad-signature", UpdateFault::BadSignature}};
  const auto found = faults.find(name);
  if (found == faults.end()) return false;
  fault = found->second;
  return true;
}

bool ParseSettings(int argc, char** argv, LocalServiceSettings& settings, std::string& error) {
  // Starts at 1, since argv[0] is the program's name.
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    // The one option without a value, so it has to be handled before the next argument is taken as
    // one.
    if (name == "--silent") {
      settings.silent = true;
      continue;
    }
    // Tested before the name is looked up, so an unknown option in last place is reported as
    // missing its value.
    if (i + 1 >= argc) {
      error = "missing value after " + name;
      return false;
    }
    // Whatever follows is the value, even if it looks like an option: "--host --silent" sets the
    // host to "--silent".
    std::string value = argv[++i];
    long long number = 0;
    if (name == "--host") {
      settings.host = value;
    } else if (name == "--ports") {
      // The list given replaces the default port, and any earlier list, instead of adding to it.
      settings.ports.clear();
      std::istringstream items(value);
      std::string item;
      // An empty item between commas fails in ParseInt, so "7002,,7003" is a bad port, while
      // "7002," passes because getline yields nothing after a final comma.
      while (std::getline(items, item, ',')) {
        if (!ParseInt(item, number) || number < 0 || number > 65535) {
          error = "bad port " + item;
          return false;
        }
        settings.ports.push_back(static_cast<int>(number));
      }
      // Reached with no ports only when the value is empty, as the loop then never runs.
      if (settings.ports.empty()) {
        error = "no ports given";
        return false;
      }
    } else if (name == "--cert") {
      settings.certFile = value;
    } else if (name == "--key") {
      settings.keyFile = value;
    } else if (name == "--accounts") {
      settings.accountsFile = value;
    } else if (name == "--script") {
      settings.scriptFile = value;
    } else if (name == "--sessions") {
      settings.sessionsFile = value;
    } else if (name == "--transfer-relay-host") {
      settings.transferRelayHost = value;
    } else if (name == "--http-relay-host") {
      settings.httpRelayHost = value;
    } else if (name == "--templates") {
      settings.templatesDir = value;
    } else if (name == "--updates") {
      settings.updatesDir = value;
    } else if (name == "--update-fault") {
      UpdateFault fault{};
      if (!ParseUpdateFault(value, fault)) {
        error = "bad value for --update-fault: " + value;
        return false;
      }
      // Appended, so giving the option several times combines faults.
      settings.updateFaults.push_back(fault);
    } else if (name == "--web-host") {
      settings.webHost = value;
    } else if (name == "--reachable") {
      if (!ParseReachable(value, settings)) {
        error = "bad value for --reachable (USER=test, USER=yes or USER=no): " + value;
        return false;
      }
    } else if (auto port = PortSettings().find(name); port != PortSettings().end()) {
      if (!ParseInt(value, number) || number < 0 || number > 65535) {
        error = "bad value for " + name + ": " + value;
        return false;
      }
      // Zero is let through here, unlike in the table below, because it asks for any free port.
      settings.*(port->second) = static_cast<int>(number);
    } else if (auto positive = PositiveSettings().find(name); positive != PositiveSettings().end()) {
      if (!ParseInt(value, number) || number <= 0) {
        error = "bad value for " + name + ": " + value;
        return false;
      }
      positive->second(settings, number);
    } else {
      error = "unknown option " + name;
      return false;
    }
  }
  return true;
}

}  // namespace localservice
