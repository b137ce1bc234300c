// The early end of start-up: a second instance hands its options to the
// running client over the control channel (its peer checked by uid), never
// to a port read from the settings file, which may be stale or another
// program's.
#include "base/Logger.h"
#include "base/Text.h"
#include "client/KyCore.h"
#include "platform/ControlFrame.h"
#include "platform/Env.h"
#include "platform/SingleInstance.h"
#include "settings/AppSettings.h"
#include "settings/AppSettingsLogging.h"
#include "settings/UserStatistics.h"
#include "storage/Database.h"

namespace {

constexpr std::chrono::milliseconds kWebPortPoll{500};

}  // namespace

int KyCore::EndStartEarly(bool secondInstance) {
  m_bLoggedIn = true;  // RunBrowserUI below passes the page on unchanged
  m_pStatistics.reset();
  m_pDatabase.reset();
  // A first instance that ends here (started on boot while that is off) is
  // the only client: nobody is there to take its options.
  CloseControlServer();
  m_services.instance.reset();

  std::string setToMe;
  std::vector<std::string> addFromMe;
  {
    MutexLock lock(m_startFoldersMutex);
    setToMe.swap(m_strSetToMe);
    addFromMe.swap(m_listAddFromMe);
  }
  if (!secondInstance) {
    if (!addFromMe.empty() || !setToMe.empty()) {
      Log("No running client to hand the folders to; they are not kept");
    }
    return -1;
  }

  if (m_bUnattendedExit.load()) {
    if (SendToRunningClient(platform::ControlRequest{platform::kControlQuit, std::string(platform::kControlQuit, '\0')},
                            "the quit request")) {
      Log("Asked the running client to quit");
    } else {
      m_nExitCode = 1;
    }
    return -1;
  }

  bool sharesSent = false;
  std::string startPage;
  if (!setToMe.empty()) {
    const auto request = platform::MakeControlRequest(platform::kControlDownloadFolder, setToMe);
    if (!request) {
      Log("The download folder is too long to hand over: " + setToMe);
    } else if (SendToRunningClient(*request, "the download folder " + setToMe)) {
      startPage = "#210";
    }
  }
  for (const std::string& folder : addFromMe) {
    // One zero byte here and at least one of padding end the text with a zero unit.
    const auto request = platform::MakeControlRequest(platform::kControlShareUtf16,
                                                      platform::Utf16LeBytes(Utf8ToWide(folder)) + '\0');
    if (!request) {
      Log("The folder is too long to hand over: " + folder);
    } else if (SendToRunningClient(*request, "the folder " + folder)) {
      sharesSent = true;
    }
  }

  // The running client opens its sharing page for each folder it was handed;
  // otherwise this start shows the running client's pages.
  if (m_bNoUIOnStart || sharesSent) return -1;
  const int webPort = WaitForRunningWebPort();
  if (webPort <= 0) return -1;
  m_nWebPort = webPort;
  RunBrowserUI(startPage, true);
  return -1;
}

bool KyCore::SendToRunningClient(const platform::ControlRequest& request, const std::string& what) {
  std::int64_t answer = 0;
  if (!m_services.controlClient->Send(kWindowClass, request, answer)) {
    Log("No running client took " + what);
    return false;
  }
  if (answer != 1) {
    Log("The running client refused " + what);
    return false;
  }
  Log("Handed " + what + " to the running client");
  return true;
}

int KyCore::WaitForRunningWebPort() {
  const int waitSeconds = RegistryInt(kInstanceWaitKey, kDefaultInstanceWaitSeconds);
  platform::Env& env = platform::GetEnv();
  const auto deadline = env.SteadyNow() + std::chrono::seconds(waitSeconds);
  const platform::ControlRequest query{platform::kControlWebPort, std::string(platform::kControlWebPort, '\0')};
  for (;;) {
    std::int64_t port = 0;
    if (!m_services.controlClient->Send(kWindowClass, query, port)) {
      Log("No running client answered; not opening the browser");
      return 0;
    }
    if (port > 0 && port <= 65535) return static_cast<int>(port);
    if (env.SteadyNow() >= deadline) {
      Log("Gave up waiting for the running client's web port after " + std::to_string(waitSeconds) + " s");
      return 0;
    }
    env.Sleep(kWebPortPoll);
  }
}
