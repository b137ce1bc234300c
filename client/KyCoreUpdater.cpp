// The updater's place in the client: made at start-up with the registry's
// update host, signing key and install command; its checks run on the
// timer's "updater-check" job, never on the GUI thread.
#include "base/Logger.h"
#include "client/KyCore.h"
#include "client/Updater.h"
#include "client/XMessageBox.h"
#include "settings/AppSettings.h"

namespace {

constexpr const char* kTitle = "Quorvel";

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
  if (m_services.desktop) {
    std::shared_ptr<platform::DesktopUi> desktop = m_services.desktop;
    hooks.ask = [desktop](const std::string& text) {
      return (XMessageBox(*desktop, text, kTitle, xmb::kYesNo | xmb::kSystemModal) & xmb::kButtonMask) ==
             xmb::kIdYes;
    };
    hooks.tell = [desktop](const std::string& text) {
      XMessageBox(*desktop, text, kTitle, xmb::kOk | xmb::kSystemModal);
    };
  }
  auto updater = std::make_unique<Updater>(std::move(options), std::move(hooks));
  if (!m_pSettings || !updater->Init(m_pSettings->GetAppDataDir())) {
    Log("UPDATER: the updater could not be set up; updates are not checked");
    return;
  }
  m_pUpdater = std::move(updater);
}

void KyCore::CheckForUpdates(bool forced, bool interactive) {
  if (m_services.updateCheck && !interactive) {
    StartTimerJob("updater-check", [check = m_services.updateCheck, forced] { check(forced); });
    return;
  }
  if (!m_pUpdater) {
    Log("UPDATER: no updater; the check is skipped");
    return;
  }
  StartTimerJob("updater-check", [updater = m_pUpdater.get(), forced, interactive] {
    updater->Check(forced, interactive);
  });
}
