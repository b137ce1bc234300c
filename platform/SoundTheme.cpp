/*
 * Plays desktop sounds on one worker thread, so that a caller does no more than put an event id in
 * a short queue. Play looks the alias up and appends its id; Run takes ids out one at a time and
 * hands each to the backend or, without one, to a libcanberra context that it creates itself. One
 * mutex guards the queue and the two flags, and one condition variable carries news in both
 * directions: work or stopping for Run, progress for Drain.
 */
#include "platform/SoundTheme.h"

#include <canberra.h>

#include <map>
#include <memory>

namespace platform {
namespace {

// libcanberra's context, made on first use on the theme's thread.
class CanberraContext {
 public:
  CanberraContext() = default;
  ~CanberraContext() {
    if (m_context) ca_context_destroy(m_context);
  }
  CanberraContext(const CanberraContext&) = delete;
  CanberraContext& operator=(const CanberraContext&) = delete;

  std::string Play(const std::string& eventId) {
    if (!m_context) {
      const int made = ca_context_create(&m_context);
      if (made != CA_SUCCESS) {
        // Back to null, so the next sound tries to create a context again.
        m_context = nullptr;
        return ca_strerror(made);
      }
      ca_context_change_props(m_context, CA_PROP_APPLICATION_NAME, "Quorvel", CA_PROP_APPLICATION_ID,
                              "com.quorvel.Quorvel", nullptr);
    }
    // Success means that the sound was started; libcanberra does not wait for its end.
    const int played = ca_context_play(m_context, 0, CA_PROP_EVENT_ID, eventId.c_str(), nullptr);
    if (played == CA_SUCCESS) return "";
    // A server that went away leaves the context useless: the next sound makes a new one.
    if (played == CA_ERROR_DISCONNECTED || played == CA_ERROR_STATE) {
      ca_context_destroy(m_context);
      m_context = nullptr;
    }
    return ca_strerror(played);
  }

 private:
  ca_context* m_context = nullptr;
};

}  // namespace

std::string SoundTheme::EventIdFor(const std::string& alias) {
  static const std::map<std::string, std::string> kEvents = {
      {"DeviceConnect", "device-added"},
      {"DeviceDisconnect", "device-removed"},
      {"SystemExclamation", "dialog-warning"},
  };
  const auto found = kEvents.find(alias);
  return found == kEvents.end() ? std::string() : found->second;
}

SoundTheme::SoundTheme(Reporter reporter, Backend backend)
    : m_reporter(std::move(reporter)), m_backend(std::move(backend)) {
  m_thread = std::thread([this] { Run(); });
}

SoundTheme::~SoundTheme() {
  {
    MutexLock lock(m_mutex);
    // Set under the mutex, so Run cannot miss it between testing the flag and going to sleep.
    m_stopping = true;
  }
  m_changed.NotifyAll();
  if (m_thread.joinable()) m_thread.join();
}

void SoundTheme::Report(const std::string& line) const {
  if (m_reporter) m_reporter(line);
}

void SoundTheme::Play(const std::string& alias) {
  const std::string eventId = EventIdFor(alias);
  if (eventId.empty()) {
    Report("sound " + alias + ": the sound theme has no sound for it");
    return;
  }
  {
    MutexLock lock(m_mutex);
    // The sound being played has already left the queue and does not count: with one playing and
    // four waiting, the next is dropped without a report.
    if (m_waiting.size() >= kMaxWaiting) return;
    m_waiting.push_back(eventId);
  }
  // Wakes all waiters, since Drain sleeps on the same condition variable as Run.
  m_changed.NotifyAll();
}

void SoundTheme::Drain() {
  MutexLock lock(m_mutex);
  while (!m_waiting.empty() || m_playing) m_changed.Wait(m_mutex);
}

void SoundTheme::Run() {
  std::unique_ptr<CanberraContext> canberra;
  while (true) {
    std::string eventId;
    {
      MutexLock lock(m_mutex);
      // Cleared only once the sound was tried. As it is set under the same lock that takes the id
      // out, Drain cannot find the queue empty while a sound is still in hand.
      m_playing = false;
      m_changed.NotifyAll();
      while (m_waiting.empty() && !m_stopping) m_changed.Wait(m_mutex);
      // Tested before the queue, so sounds still waiting at destruction are discarded.
      if (m_stopping) return;
      eventId = std::move(m_waiting.front());
      m_waiting.pop_front();
      m_playing = true;
    }
    std::string failure;
    if (m_backend) {
      failure = m_backend(eventId);
    } else {
      if (!canberra) canberra = std::make_unique<CanberraContext>();
      failure = canberra->Play(eventId);
    }
    if (failure.empty()) {
      m_serverMissingReported = false;
    } else if (!m_serverMissingReported) {
      m_serverMissingReported = true;
      Report("sound " + eventId + " not played (" + failure +
             "); no sound server answers, so sounds are not played until one does");
    }
  }
}

}  // namespace platform
