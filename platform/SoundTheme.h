#pragma once
// The client's sounds through the desktop's sound theme: each sound alias
// the client plays ("DeviceConnect" ...) is a freedesktop sound event
// ("device-added" ...), played with libcanberra on a thread of its own, so
// the caller (the GUI thread among them) never waits for the sound server.
// A sound server that does not answer is reported once, not for every
// sound, until a sound plays again.
#include <deque>
#include <functional>
#include <string>
#include <thread>

#include "platform/Mutex.h"

namespace platform {

class SoundTheme {
 public:
  using Reporter = std::function<void(const std::string& line)>;
  // Plays one event id; "" when played, else why not (libcanberra's error text).
  using Backend = std::function<std::string(const std::string& eventId)>;

  // Sounds waiting to be played at most; more are dropped (a burst of
  // messages needs no queue of sounds).
  static constexpr std::size_t kMaxWaiting = 4;

  // The freedesktop event id of a sound alias; "" for an alias with none.
  static std::string EventIdFor(const std::string& alias);

  // backend empty: libcanberra's own context.
  explicit SoundTheme(Reporter reporter, Backend backend = {});
  ~SoundTheme();
  SoundTheme(const SoundTheme&) = delete;
  SoundTheme& operator=(const SoundTheme&) = delete;

  // Returns at once; the sound is played on the theme's thread.
  void Play(const std::string& alias);
  // Waits until every sound asked for so far was tried (for tests).
  void Drain();

 private:
  void Run();
  void Report(const std::string& line) const;

  const Reporter m_reporter;
  Backend m_backend;
  Mutex m_mutex;
  ConditionVariable m_changed;
  std::deque<std::string> m_waiting GUARDED_BY(m_mutex);
  bool m_playing GUARDED_BY(m_mutex) = false;
  bool m_stopping GUARDED_BY(m_mutex) = false;
  // Only the theme's thread reads and writes it.
  bool m_serverMissingReported = false;
  std::thread m_thread;
};

}  // namespace platform
