#include "tests/support/RunningClientStandIn.h"

#include "base/Text.h"
#include "platform/ControlFrame.h"

RunningClientStandIn::RunningClientStandIn(const std::string& runtimeFolder, std::function<bool(uid_t)> peerCheck)
    : m_folder(runtimeFolder), m_instance(runtimeFolder) {
  platform::UnixControlServer::Options options;
  options.folder = runtimeFolder;
  options.peerCheck = std::move(peerCheck);
  m_server = std::make_unique<platform::UnixControlServer>(options);
}

bool RunningClientStandIn::Start() {
  if (!m_instance.TryAcquire("QuorvelApplicationMutex")) return false;
  return m_server->Listen("KyCoreQuorvelClass", [this](const platform::ControlRequest& request) {
    MutexLock lock(m_mutex);
    m_requests.push_back(request);
    return std::int64_t{1};
  });
}

std::vector<platform::ControlRequest> RunningClientStandIn::Requests() const {
  MutexLock lock(m_mutex);
  return m_requests;
}

std::vector<std::string> RunningClientStandIn::SharedFolders() const {
  std::vector<std::string> folders;
  for (const platform::ControlRequest& request : Requests()) {
    if (request.code == platform::kControlShareUtf16) {
      folders.push_back(WideToUtf8(platform::PayloadText16(request.payload)));
    }
  }
  return folders;
}
