#pragma once
// The installation's settings: who signed in last and whether that login is
// remembered, the ports, the server port to try next and the switches, kept
// in "settings.dat" in the configuration folder. Also the one entry through
// which the client reads and writes the signed-in user's settings: those
// calls go to the SettingsStore of the attached Database.
//
// Every member may be called from any thread.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "settings/SettingsFile.h"

class Database;
class SettingsStore;
namespace platform {
class DataProtection;
class XdgAutostart;
}  // namespace platform

class AppSettings {
 public:
  // What the settings use of the platform; empty members get the real ones.
  struct Services {
    std::shared_ptr<platform::DataProtection> protection;
    std::shared_ptr<platform::XdgAutostart> autostart;
  };

  AppSettings();
  explicit AppSettings(Services services);
  ~AppSettings();
  AppSettings(const AppSettings&) = delete;
  AppSettings& operator=(const AppSettings&) = delete;

  static constexpr int kLoginByHand = 3;
  static constexpr int kLoginRemembered = SettingsFile::kRememberedLogin;
  static constexpr const char* kFileName = "settings.dat";
  static constexpr const char* kProgramFileName = "quorvel";
  static constexpr const char* kStartupArguments = "/startup";

  // Reads the settings file; a missing one is written with the defaults.
  // False when the file is not a settings file: it is deleted, and start-up ends.
  bool Load();
  // Writes the whole file under a temporary name and renames it; false when it cannot be written.
  bool Save();
  std::string GetSettingsFilePath();

  // A new id (compared byte for byte) forgets the session id and the password hash.
  void SetUserId(const std::string& id);
  std::string GetUserId() const;
  void SetSessionId(const std::string& id);
  std::string GetSessionId() const;
  // Kept in memory only.
  void SetPasswordHash(const std::string& hash);
  std::string GetPasswordHash() const;
  void SetProgramDir(const std::string& dir);
  std::string GetProgramDir() const;

  int GetLoginState() const;
  void SetLoginState(int state);
  int GetWebPort() const;
  void SetWebPort(int port);
  bool GetFixedPorts() const;
  void SetFixedPorts(bool fixed);
  int GetDirectPort() const;
  void SetDirectPort(int port);
  int GetHttpPort() const;
  void SetHttpPort(int port);
  // The address line carries the address only while saving it is switched on.
  bool GetSaveAddress() const;
  void SetSaveAddress(bool save);
  std::string GetAddress() const;
  void SetAddress(const std::string& address);
  bool GetUpnp() const;
  void SetUpnp(bool upnp);
  bool GetNoExitQuestion() const;
  void SetNoExitQuestion(bool noQuestion);
  bool GetStartOnBoot() const;

  // Ports of the service's server, tried in turn.
  static constexpr int kServerPorts[6] = {7002, 443, 80, 8000, 8080, 53};
  int GetServerPort() const;
  // Moves to the next port of the table, starting over after the last.
  int NextServerPort();

  // The configuration folder, created if missing; "" when it cannot be made.
  std::string GetAppDataDir();
  // The id that switches installation-wide logging on: the first line of the
  // file "log-access-code" in the configuration folder; "" when there is none.
  std::string GetLogAccessCode();

  // Stores the switch; switched on, it writes the user's autostart entry
  // unless a system-wide one starts the client already. Switched off, the entry stays.
  void SetAutostart(bool startOnBoot);
  // Renews the entry when the switch is on; returns the switch.
  bool ApplyAutostart();

  // A user id that can name a folder and a file: not empty, not "." or "..",
  // no slash, backslash or control character, at most 200 bytes.
  static bool IsUsableUserId(const std::string& id);

  // --- The signed-in user's settings, through the attached Database. ---
  // Null detaches. The Database must outlive its attachment.
  void SetDatabase(Database* database);
  Database* GetDatabase() const;

  std::string GetUserDir();
  std::string GetServerDir();
  std::string GetAlbumsDir();
  std::string GetFromMeDir();
  std::string GetToMeDir();
  bool HasUserDir();

  int GetOverwrite();
  void SetOverwrite(int value);
  int GetSound();
  void SetSound(int value);
  int GetUpSpeed();
  void SetUpSpeed(int value);
  int GetDownSpeed();
  void SetDownSpeed(int value);
  int GetAddAuth();
  void SetAddAuth(int value);
  int GetReceiveShare();
  void SetReceiveShare(int value);
  int GetPopupEnabled(const std::string& kind);
  void SetPopupEnabled(const std::string& kind, int value);
  int GetShowHidden();
  void SetShowHidden(int value);
  // fromDatabase false: the value cached when the user's settings were loaded.
  std::string GetLanguage(bool fromDatabase = false);
  void SetLanguage(const std::string& code);
  void SetToMeDir(const std::string& path);
  std::string GetUuid();
  // 0 when missing or without a Database.
  std::int64_t GetInt64(const std::string& key);
  void SetInt64(const std::string& key, std::int64_t value);

  // Writes integer settings in one transaction; on a failure nothing of the batch is kept.
  bool ExecBatch(const std::vector<std::pair<std::string, std::int64_t>>& items);
  // (count, name) of the most uploaded names of a transfer type.
  std::vector<std::pair<std::int64_t, std::string>> GetTopUploads(int type, int limit);

 private:
  SettingsStore* Store() const;
  std::shared_ptr<platform::DataProtection> Protection();
  std::string ProtectSessionId(const std::string& sessionId);
  std::string UnprotectSessionLine(const std::string& line);
  bool SaveLocked();  // m_fileMutex held

  mutable std::mutex m_mutex;  // guards the fields below, never held while calling out
  SettingsFile::Fields m_fields;
  std::string m_strSessionId;
  std::string m_strAppDataDir;
  std::string m_strProgramDir;
  std::string m_strPasswordHash;
  Database* m_pDatabase = nullptr;
  Services m_services;

  std::mutex m_fileMutex;  // one Load or Save at a time
};
