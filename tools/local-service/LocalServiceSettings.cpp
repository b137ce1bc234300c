#include "tools/local-service/LocalServiceSettings.h"

#include <sstream>

namespace localservice {

namespace {

bool ParseInt(const std::string& text, long long& value) {
  try {
    std::size_t used = 0;
    value = std::stoll(text, &used);
    return used == text.size();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool ParseSettings(int argc, char** argv, LocalServiceSettings& settings, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "--silent") {
      settings.silent = true;
      continue;
    }
    if (i + 1 >= argc) {
      error = "missing value after " + name;
      return false;
    }
    std::string value = argv[++i];
    long long number = 0;
    if (name == "--host") {
      settings.host = value;
    } else if (name == "--ports") {
      settings.ports.clear();
      std::istringstream items(value);
      std::string item;
      while (std::getline(items, item, ',')) {
        if (!ParseInt(item, number) || number < 0 || number > 65535) {
          error = "bad port " + item;
          return false;
        }
        settings.ports.push_back(static_cast<int>(number));
      }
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
    } else if (name == "--transfer-relay-host") {
      settings.transferRelayHost = value;
    } else if (name == "--transfer-relay-port") {
      if (!ParseInt(value, number) || number < 0 || number > 65535) {
        error = "bad value for " + name + ": " + value;
        return false;
      }
      settings.transferRelayPort = static_cast<int>(number);
    } else if (name == "--ping-interval" || name == "--login-timeout-ms" || name == "--max-block") {
      if (!ParseInt(value, number) || number <= 0) {
        error = "bad value for " + name + ": " + value;
        return false;
      }
      if (name == "--ping-interval") settings.pingIntervalSeconds = static_cast<int>(number);
      if (name == "--login-timeout-ms") settings.loginTimeout = std::chrono::milliseconds(number);
      if (name == "--max-block") settings.maxBlockPayload = static_cast<std::uint64_t>(number);
    } else {
      error = "unknown option " + name;
      return false;
    }
  }
  return true;
}

}  // namespace localservice
