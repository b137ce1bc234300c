#pragma once
// What an in-process client against the local service on loopback needs
// around it: a program folder with the test CA, a loopback service over an
// accounts file, the registry values that point the client at it, and the
// client's services with fakes for the GUI loop, the instance lock, the
// control channel and the desktop.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/ThreadRegistry.h"
#include "client/KyCore.h"
#include "platform/FileKeyValueStore.h"
#include "platform/HeadlessDesktopUi.h"
#include "tests/support/FakeControlChannel.h"
#include "tests/support/FakeEnv.h"
#include "tests/support/FakeEventLoop.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "tools/local-service/LocalService.h"

namespace inprocess {

inline const std::string kCerts = QUORVEL_TEST_CERTS_DIR;

// The program folder with "ca-cert.pem"; the clock at the real time, since
// files on the disk carry real times that the scans compare with it.
inline void PrepareProgramFolder(FakeEnv& env) {
  env.SetUnixTime(std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count());
  const std::string program = env.Root() + "/program";
  env.SetFolder(platform::Folder::Program, program);
  env.SleepShortOnesForReal();  // each client's threads share its user database
  std::filesystem::create_directories(program);
  std::filesystem::copy_file(kCerts + "/ca-cert.pem", program + "/ca-cert.pem");
}

// A service on a free loopback port over the accounts given (lines of
// "user hash contact,contact"); pingIntervalSeconds 0 keeps the service's own.
// adjust may change the settings before the start.
inline std::unique_ptr<localservice::LocalService> StartService(
    const TempDir& folder, const std::string& accounts, int pingIntervalSeconds = 0,
    const std::function<void(localservice::LocalServiceSettings&)>& adjust = {}) {
  WriteFileBytes(folder.File("accounts.txt"), accounts);
  localservice::LocalServiceSettings settings;
  settings.ports = {0};
  settings.certFile = kCerts + "/server-cert.pem";
  settings.keyFile = kCerts + "/server-key.pem";
  settings.accountsFile = folder.File("accounts.txt");
  settings.sessionsFile = folder.File("sessions.txt");
  if (pingIntervalSeconds > 0) settings.pingIntervalSeconds = pingIntervalSeconds;
  if (adjust) adjust(settings);
  auto service = std::make_unique<localservice::LocalService>(settings);
  std::string error;
  if (!service->Start(error)) return nullptr;
  return service;
}

// The registry values of the configuration folder that name the service.
inline bool PointAtService(const std::string& configDir, const localservice::LocalService& service) {
  std::filesystem::create_directories(configDir);
  platform::FileKeyValueStore registry(configDir + "/" + platform::FileKeyValueStore::kFileName);
  return registry.Set(KyCore::kServiceHostKey, "127.0.0.1") &&
         registry.Set(KyCore::kServicePortsKey, std::to_string(service.BoundPorts().at(0)));
}

// Services with fakes; the timer is turned by the test.
inline KyCore::Services FakeServices(FakeEventLoop& loop, const std::shared_ptr<FakeControlState>& control) {
  KyCore::Services services;
  services.loop = &loop;
  services.instance = std::make_unique<FakeSingleInstance>(false);
  services.useBuiltInHosts = false;
  services.controlServer = std::make_unique<FakeControlServer>(control);
  services.controlClient = std::make_unique<FakeControlClient>(control);
  services.desktop = std::make_shared<platform::HeadlessDesktopUi>();
  services.openBrowser = false;
  services.runTimerThread = false;
  return services;
}

// Waits until no load or update of the shares or the download folder runs
// (a sign-in starts both loads); false when one still runs at the fail-safe.
inline bool ShareWorkersIdle() {
  return WaitUntil([] {
    for (const char* name : {"db-fromme-load", "db-fromme-update", "db-tome-load", "db-tome-update"}) {
      if (ThreadRegistry::Instance().IsThreadRunning(name)) return false;
    }
    return true;
  });
}

// Signs the client in by hand and waits for its first contact list and for
// the loads a sign-in starts; false when either did not come.
inline bool SignInAndSettle(KyCore& core, const std::string& userId, const std::string& hash) {
  core.SetUserId(userId);
  core.SetPasswordHash(hash);
  core.Connect();
  return WaitUntil([&] { return core.IsConnected() && core.ContactListsReceived() > 0; }) && ShareWorkersIdle();
}

}  // namespace inprocess
