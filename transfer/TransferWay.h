#pragma once
// How a transfer connection reached the other client: directly (this side
// connected to, or was reached on, a direct port), through the service's
// relay, or passively (the other side connected back on request). The
// numbers go with a completed file's status into the per-way statistics.
#include <string>

enum class TransferWay : int { kDirect = 0, kRelay = 1, kPassive = 2 };

// The prefix of every log line of a transfer thread, by direction and way.
inline const char* TransferLogPrefix(bool upload, TransferWay way) {
  switch (way) {
    case TransferWay::kDirect:
      return upload ? "B.S.T: " : "B.C.T: ";
    case TransferWay::kRelay:
      return upload ? "B.vP.S.T: " : "B.vP.C.T: ";
    case TransferWay::kPassive:
      return upload ? "B.P.S.T: " : "B.P.C.T: ";
  }
  return "";
}

// "transfer-client-direct-bob", "transfer-server-proxy-bob"; a direct
// upload does not know its friend when it starts and has no user in its name.
inline std::string TransferThreadName(bool upload, TransferWay way, const std::string& user) {
  std::string name = upload ? "transfer-server-" : "transfer-client-";
  switch (way) {
    case TransferWay::kDirect:
      name += "direct-";
      break;
    case TransferWay::kRelay:
      name += "proxy-";
      break;
    case TransferWay::kPassive:
      name += "passive-";
      break;
  }
  return upload && way == TransferWay::kDirect ? name : name + user;
}
