// The sound theme: each alias the client plays becomes its freedesktop
// event id, played off the caller's thread, and a sound server that does
// not answer is reported once, not for every sound.
#include "platform/SoundTheme.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Mutex.h"

namespace {

// Records what the theme plays and answers as told.
class FakeSoundServer {
 public:
  platform::SoundTheme::Backend Backend() {
    return [this](const std::string& eventId) {
      MutexLock lock(m_mutex);
      m_played.push_back(eventId);
      return m_failure;
    };
  }
  void FailWith(const std::string& failure) {
    MutexLock lock(m_mutex);
    m_failure = failure;
  }
  std::vector<std::string> Played() {
    MutexLock lock(m_mutex);
    return m_played;
  }

 private:
  Mutex m_mutex;
  std::string m_failure GUARDED_BY(m_mutex);
  std::vector<std::string> m_played GUARDED_BY(m_mutex);
};

struct Reports {
  void operator()(const std::string& line) {
    MutexLock lock(mutex);
    lines.push_back(line);
  }
  std::vector<std::string> Lines() {
    MutexLock lock(mutex);
    return lines;
  }
  Mutex mutex;
  std::vector<std::string> lines GUARDED_BY(mutex);
};

TEST(SoundTheme, EachAliasPlaysItsFreedesktopEvent) {
  const struct {
    const char* alias;
    const char* eventId;  // "" when nothing is played
  } cases[] = {
      {"DeviceConnect", "device-added"},
      {"DeviceDisconnect", "device-removed"},
      {"SystemExclamation", "dialog-warning"},
      {"SystemAsterisk", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alias);
    FakeSoundServer server;
    Reports reports;
    platform::SoundTheme theme([&](const std::string& line) { reports(line); }, server.Backend());
    theme.Play(c.alias);
    theme.Drain();
    EXPECT_EQ(server.Played(), std::string(c.eventId).empty() ? std::vector<std::string>{}
                                                               : std::vector<std::string>{c.eventId});
    EXPECT_EQ(reports.Lines().size(), std::string(c.eventId).empty() ? 1u : 0u) << "an alias without a sound is said";
  }
}

TEST(SoundTheme, AMissingSoundServerIsReportedOnceUntilASoundPlaysAgain) {
  FakeSoundServer server;
  Reports reports;
  platform::SoundTheme theme([&](const std::string& line) { reports(line); }, server.Backend());
  server.FailWith("Not available");
  for (int i = 0; i < 3; ++i) {
    theme.Play("DeviceConnect");
    theme.Drain();
  }
  EXPECT_EQ(server.Played().size(), 3u);
  ASSERT_EQ(reports.Lines().size(), 1u);
  EXPECT_NE(reports.Lines()[0].find("no sound server answers"), std::string::npos) << reports.Lines()[0];

  // Back again, then gone again: said once more.
  server.FailWith("");
  theme.Play("DeviceConnect");
  theme.Drain();
  server.FailWith("Not available");
  theme.Play("DeviceDisconnect");
  theme.Play("SystemExclamation");
  theme.Drain();
  EXPECT_EQ(reports.Lines().size(), 2u);
}

TEST(SoundTheme, TheCallerNeverWaitsForTheSoundServer) {
  Mutex gate;
  bool open = false;
  ConditionVariable opened;
  platform::SoundTheme theme({}, [&](const std::string&) {
    MutexLock lock(gate);
    while (!open) opened.Wait(gate);
    return std::string();
  });
  // The server hangs on the first sound: every Play still returns, and what waits stays bounded.
  for (int i = 0; i < 100; ++i) theme.Play("DeviceConnect");
  {
    MutexLock lock(gate);
    open = true;
  }
  opened.NotifyAll();
  theme.Drain();
}

TEST(SoundTheme, LibcanberraPlaysOrIsReportedMissingOnce) {
  // Whether this machine has a sound server or not, two sounds give at most one line.
  Reports reports;
  platform::SoundTheme theme([&](const std::string& line) { reports(line); });
  theme.Play("DeviceConnect");
  theme.Drain();
  theme.Play("DeviceDisconnect");
  theme.Drain();
  EXPECT_LE(reports.Lines().size(), 1u);
}

}  // namespace
