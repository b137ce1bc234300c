// The updater's place in the client: made at start-up with the registry's
// update host, signing key and install command; its checks run on the
// timer's "updater-check" job, never on the GUI thread.
#include "base/Logger.h"
#include "base/Thread.h"
#include "base/ThreadRegistry.h"
#include "client/KyCore.h"
#include "client/Updater.h"
#include "client/XMessageBox.h"
#include "settings/AppSettings.h"

namespace {

constexpr const char* kTitle = "Quorvel";
constexpr const char* kUpdatePopupKind = "update";
constexpr const char* kInstallUpdateLink = "install-update";

}  // namespace

void KyCore::InitUpdater() {
  Updater::Options options;
  options.hostUrl = RegistryText(kUpdateHostKey, m_services.useBuiltInHosts ? kDefaultUpdateHost : "");
  if (options.hostUrl.empty()) {
    Log("UPDATER: no update host; updates are not checked");
    return;
  }
  if (!options.hostUrl.empty() && options.hostUrl.back() != '/') options.hostUrl += '/';
  options.publicKeyHex = RegistryText(kUpdatePublicKeyKey, kDefaultUpdatePublicKey);
  options.installCommand = {RegistryText(kUpdateInstallCommandKey, kDefaultUpdateInstallCommand)};
  Updater::Hooks hooks;
  // The offer's action reaches the updater only while it lives.
  auto weakUpdater = std::make_shared<std::weak_ptr<Updater>>();
  if (m_services.desktop) {
    std::shared_ptr<platform::DesktopUi> desktop = m_services.desktop;
    hooks.ask = [desktop](const std::string& text) {
      platform::Question question;
      question.title = kTitle;
      question.text = text;
      question.yesNo = true;
      const platform::QuestionAnswer answer = desktop->AskQuestion(question);
      // Without a way to ask, the dialog's first button ("Yes") is no consent.
      if (!answer.asked) return Updater::Answer::kNotAsked;
      return answer.answer == platform::MessageBoxAnswer::Yes ? Updater::Answer::kYes : Updater::Answer::kNo;
    };
    hooks.tell = [desktop](const std::string& text) {
      XMessageBox(*desktop, text, kTitle, xmb::kOk | xmb::kSystemModal);
    };
    hooks.offer = [desktop, weakUpdater](const std::string& text) {
      platform::Popup popup;
      popup.kind = kUpdatePopupKind;
      popup.title = "Quorvel update";
      popup.text = text;
      popup.links = {{kInstallUpdateLink, "Install now"}};
      popup.stayMs = 60000;
      desktop->ShowPopup(popup, [weakUpdater](const std::string& link) {
        if (link != kInstallUpdateLink) return false;
        // The install hashes the package and starts a program: never on the desktop layer's thread.
        if (ThreadRegistry::Instance().IsThreadRunning("updater-install")) return true;
        if (!StartThread("updater-install", [weakUpdater] {
              if (std::shared_ptr<Updater> updater = weakUpdater->lock()) updater->Install();
            })) {
          Log("UPDATER: the install could not be started");
        }
        return true;
      });
    };
  }
  auto updater = std::make_shared<Updater>(std::move(options), std::move(hooks));
  if (!m_pSettings || !updater->Init(m_pSettings->GetAppDataDir())) {
    Log("UPDATER: the updater could not be set up; updates are not checked");
    return;
  }
  *weakUpdater = updater;
  m_pUpdater = std::move(updater);
}

std::string KyCore::WaitingUpdateVersion() const {
  if (!m_pUpdater || !m_pUpdater->UpdateWaiting()) return "";
  return m_pUpdater->State().latestVersion;
}

void KyCore::CheckForUpdates(bool forced, bool interactive) {
  if (m_services.updateCheck && !interactive) {
    StartTimerJob(m_updateJobs, "updater-check", [check = m_services.updateCheck, forced] { check(forced); });
    return;
  }
  if (!m_pUpdater) {
    Log("UPDATER: no updater; the check is skipped");
    return;
  }
  // The job holds the updater: it may sit in the install question long after the client is gone.
  StartTimerJob(m_updateJobs, "updater-check", [updater = m_pUpdater, forced, interactive] {
    updater->Check(forced, interactive);
  });
}
