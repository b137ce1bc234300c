// The updater against the local service's update host: a newer package is
// fetched, checked against the signed description and handed to the
// (recorded) installer; every fault of the host leaves nothing opened and
// says why in the log; the schedule runs on a fake clock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/ThreadRegistry.h"
#include "client/KyCore.h"
#include "client/NotificationManager.h"
#include "client/UpdateSignature.h"
#include "client/UpdateState.h"
#include "client/Updater.h"
#include "platform/FileKeyValueStore.h"
#include "platform/Mutex.h"
#include "tests/integration/PageClient.h"
#include "tests/support/FakeEnv.h"
#include "tests/support/ForwardingDesktop.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCerts.h"
#include "tests/support/UpdateTestKey.h"
#include "tools/local-service/LocalService.h"

namespace {

using localservice::LocalService;
using localservice::LocalServiceSettings;
using localservice::UpdateFault;

const char* kInstaller = "test-installer";
const char* kPackage = "quorvel_0.88_amd64.deb";
// 2023-11-14 04:10 UTC, a Tuesday: the weekday scheduled by a first run that day is 3.
constexpr std::int64_t kTuesdayMorning = 1699935000;
constexpr std::int64_t kDay = 86400;

std::string PackageBytes() {
  std::string bytes;
  for (int i = 0; bytes.size() < 5000; ++i) bytes += "package line " + std::to_string(i) + "\n";
  return bytes;
}

// A desktop whose install question waits until the test answers it; the rest is the headless layer's.
class HeldQuestionDesktop : public ForwardingDesktop {
 public:
  // Blocks the thread that asks. The wait gives up the mutex while it sleeps, so WaitAsked() and
  // Answer() can take it from the test's thread. The answer is then No, so a check held here must
  // not launch anything afterwards.
  platform::QuestionAnswer AskQuestion(const platform::Question& question) override {
    MutexLock lock(m_mutex);
    m_asked = true;
    m_changed.notify_all();
    lock.Wait(m_changed, [this] { return m_answered.load(); });
    return {platform::MessageBoxAnswer::No, false, true};
  }
  // Gives false if no question comes within 60 seconds, so a broken check fails the test instead
  // of hanging it. A question asked before this call is seen too, because the predicate reads the
  // flag and not the notification.
  bool WaitAsked() {
    MutexLock lock(m_mutex);
    return lock.WaitFor(m_changed, std::chrono::seconds(60), [this] { return m_asked.load(); });
  }
  // The flag changes under the mutex so that a waiter which has just found it false cannot miss
  // the notification. It stays set, so a later question would return at once.
  void Answer() {
    MutexLock lock(m_mutex);
    m_answered = true;
    m_changed.notify_all();
  }

 private:
  Mutex m_mutex;
  std::condition_variable m_changed;
  // Set under the mutex, read by the waits' predicates.
  std::atomic<bool> m_asked{false};
  std::atomic<bool> m_answered{false};
};

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The schedule is tested by weekday and hour, and the time constants are written for UTC; the
    // zone of the machine must not shift them.
    setenv("TZ", "UTC", 1);
    tzset();
    // mkdir makes one level at a time, so "updates" has to come before "updates/0.87".
    for (const char* folder : {"updates", "updates/0.87", "pkg"}) {
      ASSERT_EQ(mkdir(m_hostDir.File(folder).c_str(), 0700), 0);
    }
    ASSERT_TRUE(WriteFileBytes(m_hostDir.File("accounts.txt"), "alice hash-a\n"));
    LocalServiceSettings settings;
    // Port 0 lets the system choose a free one, here and for updatesPort below, so test runs do
    // not collide. The chosen update port is known only after Start() and is read through
    // UpdatesPort().
    settings.ports = {0};
    settings.certFile = kCerts + "/server-cert.pem";
    settings.keyFile = kCerts + "/server-key.pem";
    settings.accountsFile = m_hostDir.File("accounts.txt");
    settings.updatesDir = m_hostDir.path();
    settings.updatesPort = 0;
    m_service = std::make_unique<LocalService>(settings);
    std::string error;
    ASSERT_TRUE(m_service->Start(error)) << error;
    ASSERT_NE(m_service->UpdatesPort(), 0);
    // This must follow Start(), because the description contains the download address with the
    // port the host was given.
    Publish("0.88", "5100", PackageBytes());
  }

  void TearDown() override { m_service->Stop(); }

  std::string HostUrl() const { return "http://127.0.0.1:" + std::to_string(m_service->UpdatesPort()) + "/"; }

  // The package, and the signed description that names its size and hash.
  void Publish(const std::string& version, const std::string& build, const std::string& package) {
    // The file name and the "updates/0.87" folder stay the same whatever version is published.
    // Publish("0.87", ...) therefore changes only what the description says, which is how the
    // tests offer no update.
    const std::string path = m_hostDir.File(std::string("pkg/") + kPackage);
    ASSERT_TRUE(WriteFileBytes(path, package));
    std::string sha256;
    std::int64_t size = 0;
    // Size and hash are taken from the file as written, so the description matches the package
    // until a test overwrites that file by itself.
    ASSERT_TRUE(HashFile(path, sha256, size));
    const std::string description = "<?xml version=\"1.0\"?>\n<update>\n  <program version=\"" + version +
                                    "\" build=\"" + build + "\"/>\n  <download url=\"" + HostUrl() + "pkg/" +
                                    kPackage + "\" size=\"" + std::to_string(size) +
                                    "\" modified=\"2026 12 01 - 10:00:00\" sha256=\"" + sha256 + "\"/>\n</update>\n";
    ASSERT_TRUE(WriteFileBytes(m_hostDir.File("updates/0.87/winUpdate.xml"), description));
    // The signature covers the exact bytes of the description. Both files have to be written
    // together: a description changed without signing it again would be refused.
    ASSERT_TRUE(WriteFileBytes(m_hostDir.File("updates/0.87/winUpdate.xml.sig"), SignWithUpdateTestKey(description)));
  }

  // An updater with its own configuration folder, answering the install
  // question with `yes`.
  std::unique_ptr<Updater> MakeUpdater(const std::string& name, bool yes = true) {
    // The result of mkdir is ignored, so a name may be used twice. The second updater then starts
    // from the state and package the first one left there, which the tests of a waiting package
    // depend on.
    const std::string config = m_env.Root() + "/" + name;
    mkdir(config.c_str(), 0700);
    Updater::Options options;
    options.hostUrl = HostUrl();
    options.publicKeyHex = UpdateTestPublicKeyHex();
    options.installCommand = {kInstaller};
    options.descriptionDeadline = std::chrono::seconds(5);
    // The stalled download in the fault table runs until this deadline, so it is kept short.
    options.downloadDeadline = std::chrono::seconds(2);
    Updater::Hooks hooks;
    // The hooks write to members of the fixture, so an updater must not outlive its test. The
    // counter is shared by all updaters made in one test.
    hooks.ask = [this, yes](const std::string&) {
      ++m_questions;
      return yes ? Updater::Answer::kYes : Updater::Answer::kNo;
    };
    hooks.tell = [this](const std::string& text) { m_told.push_back(text); };
    auto updater = std::make_unique<Updater>(options, hooks);
    // EXPECT_TRUE and not ASSERT_TRUE, because the ASSERT macros return without a value and cannot
    // be used in a function that returns one.
    EXPECT_TRUE(updater->Init(config));
    return updater;
  }

  int DescriptionRequests() const {
    int count = 0;
    for (const std::string& target : m_service->Updates()->Requests()) {
      // "winUpdate.xml" has 13 characters and must end the target. A request for
      // "winUpdate.xml.sig" is therefore not counted, and one check that fetches both files adds
      // 1.
      if (target.size() > 13 && target.compare(target.size() - 13, 13, "winUpdate.xml") == 0) ++count;
    }
    return count;
  }
  int PackageRequests() const {
    int count = 0;
    for (const std::string& target : m_service->Updates()->Requests()) {
      // The comparison adds 1 for a target that contains the package name and 0 for any other.
      count += target.find(kPackage) != std::string::npos;
    }
    return count;
  }

  // Members are destroyed in reverse order: the service goes before the folder it serves, and the
  // installer of the environment before the environment it refers to. Keep this order when adding
  // members.
  FakeEnv m_env;
  ScopedEnvInstaller m_installed{m_env};
  LogCapture m_log;
  TempDir m_hostDir;
  std::unique_ptr<LocalService> m_service;
  int m_questions = 0;
  std::vector<std::string> m_told;
};

TEST_F(UpdaterTest, ANewerPackageIsFetchedVerifiedAndHandedToTheInstaller) {
  auto updater = MakeUpdater("config");
  // The first argument forces the check past the schedule. The second says that the user asked for
  // it, which decides whether a result without an update is told through the tell hook.
  EXPECT_TRUE(updater->Check(true, false));
  const std::string path = updater->Folder() + "/" + kPackage;
  // One launch is expected, made of the configured install command with the package's path added
  // as its last argument.
  ASSERT_EQ(m_env.Launches(), (std::vector<std::vector<std::string>>{{kInstaller, path}}));
  EXPECT_EQ(ReadFileBytes(path), PackageBytes());
  EXPECT_EQ(m_questions, 1);
  EXPECT_EQ(m_log.Count("UPDATER: Finished downloading"), 1);
  EXPECT_EQ(m_log.Count("UPDATER: Starting autoupdate from file: " + path), 1);
  UpdateState saved;
  ASSERT_TRUE(saved.Parse(ReadFileBytes(updater->Folder() + "/update.dat")));
  EXPECT_EQ(saved.latestVersion, "0.88");
  EXPECT_EQ(saved.latestBuild, "5100");
  EXPECT_EQ(saved.installerFile, kPackage);
  // After a yes the package has been handed over, so the state must not make the next start offer
  // it again.
  EXPECT_FALSE(saved.installerWaiting);
}

TEST_F(UpdaterTest, EachFaultOfTheHostLeavesNothingOpenedAndALogLine) {
  // `opened` stands for two results: the installer was launched, and the package file is still in
  // the folder. The redirect and chunked rows that end well show that these answers are handled
  // and not merely refused.
  const struct {
    const char* name;
    std::vector<UpdateFault> faults;
    bool opened;
    const char* logged;
  } rows[] = {
      {"relative", {UpdateFault::RedirectRelative}, true, "Finished downloading"},
      {"absolute", {UpdateFault::RedirectAbsolute}, true, "Finished downloading"},
      {"chunked", {UpdateFault::Chunked}, true, "Finished downloading"},
      {"loop", {UpdateFault::RedirectLoop}, false, "too many redirections"},
      {"nolength", {UpdateFault::NoLength}, false, "no Content-Length"},
      {"stall", {UpdateFault::Stall}, false, "the download took too long"},
      {"size", {UpdateFault::WrongSize}, false, "larger than expected"},
      {"signature", {UpdateFault::BadSignature}, false, "signature does not verify"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    m_service->Updates()->SetFaults(row.faults);
    // The environment and the log are shared by all rows, so their counts keep growing. Each row
    // compares with the count before it; "Finished downloading", for example, is logged by the
    // first three rows.
    const std::size_t launchesBefore = m_env.Launches().size();
    const int loggedBefore = m_log.Count(row.logged);
    // Each row gets its own configuration folder, so a package kept by an earlier row cannot be
    // found and opened in this one.
    auto updater = MakeUpdater(row.name);
    updater->Check(true, false);
    EXPECT_EQ(m_env.Launches().size(), launchesBefore + (row.opened ? 1 : 0));
    EXPECT_EQ(m_log.Count(row.logged), loggedBefore + 1);
    struct stat info {};
    const bool kept = stat((updater->Folder() + "/" + kPackage).c_str(), &info) == 0;
    EXPECT_EQ(kept, row.opened);
    // The partial file must be gone in both cases, whether the download was completed or given up.
    EXPECT_NE(stat((updater->Folder() + "/" + kPackage + ".part").c_str(), &info), 0);
  }
}

TEST_F(UpdaterTest, APackageThatIsNotTheSignedOneIsDeletedUnopened) {
  std::string other = PackageBytes();
  other[100] = '#';  // the same size, another hash
  // The file is written directly and not through Publish(), so the signed description still names
  // the hash of the original package. Because the size is unchanged, only the hash can tell the
  // two apart.
  ASSERT_TRUE(WriteFileBytes(m_hostDir.File(std::string("pkg/") + kPackage), other));
  auto updater = MakeUpdater("config");
  updater->Check(true, false);
  EXPECT_TRUE(m_env.Launches().empty());
  EXPECT_EQ(m_questions, 0);
  EXPECT_EQ(m_log.Count("has the SHA-256"), 1);
  struct stat info {};
  EXPECT_NE(stat((updater->Folder() + "/" + kPackage).c_str(), &info), 0);
}

TEST_F(UpdaterTest, NoKeepsThePackageWaitingAndTheNextStartAsksAgain) {
  std::string folder;
  {
    // The inner scope ends the first updater before the second is made on the same folder, as a
    // restart of the program would. What passes between them is on the disk.
    auto updater = MakeUpdater("config", false);
    updater->Check(true, false);
    folder = updater->Folder();
  }
  EXPECT_TRUE(m_env.Launches().empty());
  EXPECT_EQ(m_log.Count("UPDATER: Update? : No"), 1);
  UpdateState saved;
  ASSERT_TRUE(saved.Parse(ReadFileBytes(folder + "/update.dat")));
  EXPECT_TRUE(saved.installerWaiting);

  // The next start's forced check asks about the package it has, without fetching it again.
  const int fetched = PackageRequests();
  auto updater = MakeUpdater("config", true);
  EXPECT_TRUE(updater->Check(true, false));
  // One question from the first updater and one from the second. The unchanged number of package
  // requests below shows that the second came from the stored file.
  EXPECT_EQ(m_questions, 2);
  EXPECT_EQ(PackageRequests(), fetched);
  EXPECT_EQ(m_env.Launches(), (std::vector<std::vector<std::string>>{{kInstaller, folder + "/" + kPackage}}));
}

TEST_F(UpdaterTest, AWaitingPackageChangedOnTheDiskIsDeletedUnopened) {
  std::string folder;
  {
    auto updater = MakeUpdater("config", false);
    updater->Check(true, false);
    folder = updater->Folder();
  }
  std::string changed = PackageBytes();
  changed[0] = '#';
  ASSERT_TRUE(WriteFileBytes(folder + "/" + kPackage, changed));
  // With every download failing, a launch could only come from the changed file. Without this
  // fault the updater could fetch a good copy and the test would prove nothing.
  m_service->Updates()->SetFaults({UpdateFault::RedirectLoop});  // and no fresh copy
  auto updater = MakeUpdater("config", true);
  updater->Check(true, false);
  EXPECT_TRUE(m_env.Launches().empty());
  // The one question is the first updater's. The changed package must be rejected before the user
  // is asked about it.
  EXPECT_EQ(m_questions, 1);
  EXPECT_GE(m_log.Count("has the SHA-256"), 1);
  EXPECT_FALSE(updater->State().installerWaiting);
}

TEST_F(UpdaterTest, NoDialogProgramOpensNothingAndThePageSaysAnUpdateWaits) {
  // A client whose desktop has no way to ask (the headless layer, nothing scripted).
  inprocess::PrepareProgramFolder(m_env);
  const std::string config = m_env.Root() + "/alice-config";
  ASSERT_TRUE(std::filesystem::create_directories(config));
  {
    // The settings are written and the store closed before the client starts and reads the same
    // folder.
    platform::FileKeyValueStore registry(config + "/" + platform::FileKeyValueStore::kFileName);
    ASSERT_TRUE(registry.Set(KyCore::kUpdateHostKey, HostUrl()));
    ASSERT_TRUE(registry.Set(KyCore::kUpdatePublicKeyKey, UpdateTestPublicKeyHex()));
    ASSERT_TRUE(registry.Set(KyCore::kUpdateInstallCommandKey, kInstaller));
  }
  PageClient alice;
  alice.SignIn(m_env, *m_service, "alice", "hash-a");
  ASSERT_TRUE(alice.core);
  const std::string package = config + "/" + Updater::kFolderName + "/" + kPackage;
  // Reads the version from the update attribute of the polled status. The searched text is 9
  // characters long, so for ` update="0.88"` the value starts at `at + 9` and ends before the next
  // quote. A status without the attribute gives an empty string, meaning that nothing waits.
  auto waitingVersion = [&] {
    const std::string status = alice.Poll("/910");
    const std::size_t at = status.find(" update=\"");
    return at == std::string::npos ? std::string() : status.substr(at + 9, status.find('"', at + 9) - at - 9);
  };

  // The user's "Check For Updates" on the tray menu.
  ASSERT_TRUE(alice.desktop->ChooseMenuCommand(NotificationManager::kCheckForUpdates));
  alice.loop->RunPending();
  std::vector<platform::Popup> popups;
  auto offer = popups.end();
  // Each call takes a new snapshot of the popups and sets `offer` to point into it. The index
  // computed for ClickPopup() below is valid only for the snapshot that made this return true.
  auto offered = [&] {
    popups = alice.desktop->Popups();
    offer = std::find_if(popups.begin(), popups.end(), [](const auto& p) { return p.kind == "update"; });
    return offer != popups.end();
  };
  ASSERT_TRUE(WaitUntil(offered)) << "a notification offers the install";
  EXPECT_EQ(waitingVersion(), "0.88") << alice.Poll("/910");
  EXPECT_TRUE(m_env.Launches().empty());
  EXPECT_EQ(ReadFileBytes(package), PackageBytes()) << "kept, verified";
  EXPECT_EQ(m_log.Count("waits for the user's yes"), 1);

  // The notification's action installs it through the same checks.
  ASSERT_TRUE(alice.desktop->ClickPopup(static_cast<std::size_t>(offer - popups.begin())));
  ASSERT_TRUE(WaitUntil([&] { return !m_env.Launches().empty(); }));
  EXPECT_EQ(m_env.Launches(), (std::vector<std::vector<std::string>>{{kInstaller, package}}));
  // The attribute may disappear a little after the launch is recorded, so it is polled and not
  // read once.
  EXPECT_TRUE(WaitUntil([&] { return waitingVersion().empty(); }));
  alice.Close();
}

TEST_F(UpdaterTest, ACheckHeldInItsQuestionWhileTheClientStopsTouchesNothingFreedWhenAnswered) {
  inprocess::PrepareProgramFolder(m_env);
  const std::string config = m_env.Root() + "/alice-config";
  ASSERT_TRUE(inprocess::PointAtService(config, *m_service));
  {
    platform::FileKeyValueStore registry(config + "/" + platform::FileKeyValueStore::kFileName);
    ASSERT_TRUE(registry.Set(KyCore::kUpdateHostKey, HostUrl()));
    ASSERT_TRUE(registry.Set(KyCore::kUpdatePublicKeyKey, UpdateTestPublicKeyHex()));
    ASSERT_TRUE(registry.Set(KyCore::kUpdateInstallCommandKey, kInstaller));
  }
  m_env.SetFolder(platform::Folder::Config, config);
  EnableClientLog(config);
  FakeEventLoop loop;
  auto desktop = std::make_shared<HeldQuestionDesktop>();
  KyCore::Services services = inprocess::FakeServices(loop, std::make_shared<FakeControlState>());
  services.desktop = desktop;
  services.threadWaitLimit = std::chrono::milliseconds(50);  // the question outlasts the wait
  auto core = std::make_unique<KyCore>(std::move(services));
  ASSERT_EQ(core->OnCreate(), 0);
  ASSERT_TRUE(inprocess::SignInAndSettle(*core, "alice", "hash-a"));

  ASSERT_TRUE(desktop->Inner().ChooseMenuCommand(NotificationManager::kCheckForUpdates));
  loop.RunPending();
  ASSERT_TRUE(desktop->WaitAsked()) << "the check asks whether to install";
  // The set is taken while the check is still running, because the test needs it to wait for the
  // thread after the client has been destroyed.
  const ThreadSet checks = ThreadRegistry::Instance().FindThreadsByName("updater-check");
  ASSERT_EQ(checks.size(), 1u);

  core->RequestClose();
  loop.RunPending();
  ASSERT_TRUE(loop.IsStopped());
  // A state below kFinished shows that the thread outlived the close. Without this the test could
  // pass with no check left running when the core is destroyed.
  EXPECT_LT((*checks.begin())->GetState(), Halcor::Thread::kFinished) << "the check still waits for its answer";
  core.reset();

  // The user answers after the client is gone: the check ends on the updater it holds.
  desktop->Answer();
  // The state file may be read only once the thread has ended, since the check could still be
  // writing it.
  WaitThreads(checks);
  EXPECT_TRUE(m_env.Launches().empty()) << "a No opens nothing";
  UpdateState state;
  ASSERT_TRUE(state.Parse(ReadFileBytes(config + "/" + Updater::kFolderName + "/" + Updater::kStateFile)));
  EXPECT_EQ(state.latestVersion, "0.88");
}

TEST_F(UpdaterTest, TheUserHearsOfNoUpdateOrAFailureOnlyWhenAsking) {
  Publish("0.87", "5016", PackageBytes());
  auto updater = MakeUpdater("config");
  updater->Check(true, false);
  EXPECT_TRUE(m_told.empty());
  updater->Check(true, true);
  ASSERT_EQ(m_told.size(), 1u);
  // rfind with position 0 tests for a prefix: it gives 0 only if the text starts with these words.
  EXPECT_EQ(m_told[0].rfind("You're up to date!", 0), 0u);
  m_service->Updates()->SetFaults({UpdateFault::BadSignature});
  updater->Check(true, true);
  ASSERT_EQ(m_told.size(), 2u);
  EXPECT_EQ(m_told[1].rfind("There was an error checking", 0), 0u);
  EXPECT_EQ(PackageRequests(), 0);
}

TEST_F(UpdaterTest, NormalChecksGoOutOnceADayAndInTheScheduledHourOnEveryTwelfthCall) {
  Publish("0.87", "5016", PackageBytes());
  m_env.SetUnixTime(kTuesdayMorning + 6 * 3600);  // Tuesday 10:10, not the scheduled hour
  auto daily = MakeUpdater("daily");
  // Weekdays count from Sunday as 1, so Tuesday is 3.
  EXPECT_EQ(daily->State().scheduledWeekday, 3);
  EXPECT_TRUE(daily->Check(false, false));
  EXPECT_FALSE(daily->Check(false, false));
  // One second short of a full day since the last normal check, so nothing goes out; the next
  // second completes the day.
  m_env.SetUnixTime(kTuesdayMorning + 6 * 3600 + kDay - 1);
  EXPECT_FALSE(daily->Check(false, false));
  m_env.SetUnixTime(kTuesdayMorning + 6 * 3600 + kDay);
  EXPECT_TRUE(daily->Check(false, false));
  EXPECT_TRUE(daily->Check(true, false));  // forced: always
  // The first check, the one a day later and the forced one. The two refused calls must not reach
  // the host.
  EXPECT_EQ(DescriptionRequests(), 3);

  // The scheduled hour of the scheduled weekday (Tuesday's first run: Tuesday).
  m_env.SetUnixTime(kTuesdayMorning);
  auto scheduled = MakeUpdater("scheduled");
  ASSERT_EQ(scheduled->State().scheduledWeekday, 3);
  for (int call = 1; call <= 24; ++call) {
    // The clock stands still at 04:10, so only the number of calls decides: calls 12 and 24 go out
    // and the other 22 do not.
    EXPECT_EQ(scheduled->Check(false, false), call % 12 == 0) << call;
  }
  // The host's list covers the whole test: 3 requests from the daily updater and 2 from the
  // scheduled one.
  EXPECT_EQ(DescriptionRequests(), 5);
}

TEST(UpdateHostSettings, TheCommandLineNamesTheFolderThePortAndTheFaults) {
  const auto parse = [](std::vector<std::string> args, LocalServiceSettings& settings) {
    std::vector<char*> argv = {const_cast<char*>("quorvel-local-service")};
    // The pointers refer to the strings in `args`, which is the lambda's own copy and lives until
    // the parser returns. The first entry is the program name, as in main().
    for (auto& arg : args) argv.push_back(arg.data());
    std::string error;
    return localservice::ParseSettings(static_cast<int>(argv.size()), argv.data(), settings, error);
  };
  LocalServiceSettings settings;
  EXPECT_TRUE(settings.updatesDir.empty());  // no update host unless asked for
  ASSERT_TRUE(parse({"--updates", "/u", "--updates-port", "0", "--update-fault", "chunked", "--update-fault",
                     "bad-signature"},
                    settings));
  EXPECT_EQ(settings.updatesDir, "/u");
  EXPECT_EQ(settings.updatesPort, 0);
  EXPECT_EQ(settings.updateFaults, (std::vector<UpdateFault>{UpdateFault::Chunked, UpdateFault::BadSignature}));
  for (const char* name : {"redirect-relative", "redirect-absolute", "redirect-loop", "no-length", "stall",
                           "wrong-size"}) {
    EXPECT_TRUE(parse({"--update-fault", name}, settings)) << name;
  }
  EXPECT_FALSE(parse({"--update-fault", "slow"}, settings));
  // 65536 is one more than the largest port number, 65535.
  EXPECT_FALSE(parse({"--updates-port", "65536"}, settings));
}

}  // namespace
