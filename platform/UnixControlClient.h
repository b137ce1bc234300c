#pragma once
// The sending end of the control channel: connects to the running client's
// socket, sends one request and waits (bounded) for its answer. The other
// end must run as this process's user.
#include <chrono>
#include <string>

#include "platform/ControlChannel.h"

namespace platform {

class UnixControlClient final : public ControlClient {
 public:
  // folder "" for the environment's runtime folder.
  explicit UnixControlClient(std::string folder = "", std::chrono::milliseconds answerLimit = std::chrono::seconds(30));

  bool IsRunning(const std::string& windowClass) override;
  // False when nobody listens, the peer is another user, the payload is not
  // exactly `code` bytes, or no answer came within the limit.
  bool Send(const std::string& windowClass, const ControlRequest& request, std::int64_t& answer) override;

 private:
  std::string SocketPath(const std::string& windowClass) const;

  std::string m_folder;
  std::chrono::milliseconds m_answerLimit;
};

}  // namespace platform
