// Requests of the other deliverables and of a second instance, received on
// the control channel's thread and carried out on the GUI thread.
#include <condition_variable>

#include "base/Logger.h"
#include "base/Text.h"
#include "client/KyCore.h"
#include "platform/ControlFrame.h"
#include "platform/EventLoop.h"
#include "storage/Database.h"

namespace {

// The answer of one request, filled on the GUI thread.
struct PendingAnswer {
  std::mutex mutex;
  std::condition_variable done;
  bool ready = false;
  std::int64_t answer = 0;
};

constexpr std::chrono::milliseconds kShutdownPoll{50};

}  // namespace

bool KyCore::StartControlServer() {
  if (!m_services.controlServer->Listen(kWindowClass, [this](const platform::ControlRequest& request) {
        return HandleControlRequest(request);
      })) {
    Log("CONTROL: not listening; a second start cannot reach this client");
    return false;
  }
  return true;
}

void KyCore::CloseControlServer() {
  m_bControlClosing = true;
  m_services.controlServer->Close();
}

std::int64_t KyCore::HandleControlRequest(const platform::ControlRequest& request) {
  auto pending = std::make_shared<PendingAnswer>();
  const bool posted = m_services.loop->Post([this, pending, request] {
    const std::int64_t answer = OnCopyData(request);
    std::lock_guard<std::mutex> lock(pending->mutex);
    pending->answer = answer;
    pending->ready = true;
    pending->done.notify_all();
  });
  if (!posted) return 0;
  // Requests wait in the queue while start-up runs, as window messages do;
  // once the server closes, the loop may never run them, so the wait ends.
  std::unique_lock<std::mutex> lock(pending->mutex);
  while (!pending->ready) {
    if (m_bControlClosing.load()) return 0;
    pending->done.wait_for(lock, kShutdownPoll);
  }
  return pending->answer;
}

std::int64_t KyCore::OnCopyData(const platform::ControlRequest& request) {
  switch (request.code) {
    case platform::kControlWebPort:
      return m_nWebPort.load();
    case platform::kControlQuit:
      RequestClose();
      return 1;
    case platform::kControlShareAnsi:
      return OnShareRequest(AnsiToUtf8(platform::PayloadText(request.payload)));
    case platform::kControlShareUtf16:
      return OnShareRequest(WideToUtf8(platform::PayloadText16(request.payload)));
    case platform::kControlDownloadFolder:
      return OnDownloadFolderRequest(platform::PayloadText(request.payload));
    default:
      Log("CONTROL: ignoring request " + std::to_string(request.code));
      return 0;
  }
}

std::int64_t KyCore::OnShareRequest(const std::string& path) {
  if (path.empty()) return 1;
  if (m_bConnected.load() && IsDatabaseOpen()) {
    Log("Request to add share from explorer: " + path);
    if (!ShareFolderFromOutside(path, true)) Log("The folder was not shared: " + path);
  } else {
    // Shared at the next sign-in, like a "/AddFromMe=" option of this start.
    Log("Request to add share while signed out; the folder is shared at the next sign-in: " + path);
    MutexLock lock(m_startFoldersMutex);
    m_listAddFromMe.push_back(path);
  }
  RunBrowserUI("#210", true);
  return 1;
}

std::int64_t KyCore::OnDownloadFolderRequest(const std::string& path) {
  if (path.empty()) return 1;
  if (m_bConnected.load() && IsDatabaseOpen()) {
    Log("Request to set the download folder: " + path);
    SetToMeFolder(path);
  } else {
    // Taken at the next sign-in, like a "/SetToMe=" option of this start.
    Log("Request to set the download folder at the next sign-in: " + path);
    MutexLock lock(m_startFoldersMutex);
    m_strSetToMe = path;
  }
  return 1;
}
