#pragma once
// Requests between the client and the other deliverables (installer plug-in,
// file-manager extension): a Unix-domain socket named after the main window
// class, mode 0600, peers checked by uid. One frame carries a request code and
// exactly that many bytes of payload; the sender waits for the answer.
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

struct ControlRequest {
  std::uint32_t code = 0;  // 666 quit, 998 share a UTF-16 folder, 999 share an ANSI folder
  std::string payload;     // bytes as sent
};

class ControlServer {
 public:
  using Handler = std::function<std::int64_t(const ControlRequest&)>;
  virtual ~ControlServer() = default;
  // Listens on the socket of that name; requests from other users are refused.
  virtual bool Listen(const std::string& windowClass, Handler handler) = 0;
  virtual void Close() = 0;
};

class ControlClient {
 public:
  virtual ~ControlClient() = default;
  // True when a client of that name is listening.
  virtual bool IsRunning(const std::string& windowClass) = 0;
  // Sends one request and waits for the handler's answer; false when nobody answered.
  virtual bool Send(const std::string& windowClass, const ControlRequest& request, std::int64_t& answer) = 0;
};

}  // namespace platform
