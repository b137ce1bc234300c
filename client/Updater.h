#pragma once
// The updater: keeps the client current. A check fetches the signed update
// description from the update host; when it names a newer version, the
// package is downloaded into the "Updates" folder, checked against the
// size and SHA-256 that the signed description gives, the user is asked,
// and the package is opened with the system's installer (an argument
// vector through the environment's launcher). Nothing downloaded is opened
// unless it passed those checks; a file that fails them is deleted. Nothing
// is opened without the user's yes either: when there is no way to ask, the
// package waits and the user is offered to install it (a notification whose
// action calls Install).
//
// Threads: Check runs on the caller's thread (the timer's "updater-check"
// job) and blocks for the exchange, the download and the question; the
// state is guarded by one mutex that is never held across them. The state
// lives in "update.dat" (UpdateState), written after each check and by the
// destructor.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client/UpdateManifest.h"
#include "client/UpdateState.h"
#include "platform/Mutex.h"

class Updater {
 public:
  static constexpr const char* kVersion = "0.87";
  static constexpr const char* kBuild = "5016";
  static constexpr const char* kFolderName = "Updates";
  static constexpr const char* kStateFile = "update.dat";
  static constexpr const char* kDescriptionFile = "latestversion.xml";
  // The detached signature beside the description, here and on the host.
  static constexpr const char* kSignatureSuffix = ".sig";

  struct Options {
    // The update host; the description is "updates/<version>/winUpdate.xml" below it.
    std::string hostUrl = "http://updates.quorvel.com/";
    // The project's Ed25519 public key (64 hex digits).
    std::string publicKeyHex;
    // What opens a verified package; its path is added as the last argument.
    std::vector<std::string> installCommand{"xdg-open"};
    std::chrono::milliseconds descriptionDeadline{std::chrono::seconds(30)};
    std::chrono::milliseconds downloadDeadline{std::chrono::minutes(30)};
  };
  enum class Answer { kYes, kNo, kNotAsked };
  struct Hooks {
    // A Yes/No question. Empty: nobody is asked.
    std::function<Answer(const std::string& text)> ask;
    // Offers to install the waiting package when nobody could be asked;
    // the offer's acceptance calls Install. Empty: logged only.
    std::function<void(const std::string& text)> offer;
    // A message with an OK button. Empty: logged only.
    std::function<void(const std::string& text)> tell;
  };

  Updater(Options options, Hooks hooks);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // The update folder below the configuration folder (created), and the
  // state read from it. False when the folder cannot be made.
  bool Init(const std::string& configFolder);
  // True when it went to the network or started an install.
  bool Check(bool forced, bool interactive);
  // The user said yes to the waiting package (the offer's action): it is
  // checked as before any install and opened. False when nothing was opened.
  bool Install();
  // A verified package waits for the user's yes.
  bool UpdateWaiting() const;

  UpdateState State() const;
  std::string Folder() const { return m_folder; }
  bool SaveState();

  static std::string DescriptionPath();

 private:
  bool InstallNow();
  // consented: the user already said yes, so the question is not asked.
  bool InstallIfReady(bool consented = false);
  // The description kept in the update folder, when its signature verifies.
  bool ReadVerifiedDescription(UpdateManifest& manifest);
  // Fetches the description and its signature; the description is kept
  // only when the signature verifies.
  bool FetchDescription(UpdateManifest& manifest);
  void DownloadPackage(const UpdateManifest& manifest);
  // The package's size and SHA-256 are the description's; else it is deleted.
  bool VerifyPackage(const std::string& path, const UpdateManifest& manifest);
  // The package's file name from the description's address.
  static bool PackageName(const UpdateManifest& manifest, std::string& name);
  std::string PathOf(const std::string& name) const { return m_folder + "/" + name; }

  const Options m_options;
  const Hooks m_hooks;
  std::string m_folder;  // set by Init, then read only

  mutable Mutex m_mutex;
  UpdateState m_state GUARDED_BY(m_mutex);
  bool m_installNow GUARDED_BY(m_mutex) = false;
  int m_calls GUARDED_BY(m_mutex) = 0;
  // Keeps two install questions from being shown at once.
  Mutex m_questionMutex;
};
