#pragma once
// The service's update host: the files of one folder over plain HTTP/1.1
// (GET only, one request per connection), with the faults of
// LocalServiceSettings::updateFaults, which tests may change while it runs.
// It has its own threads: one accepts, one serves each connection; Stop
// ends a stalled answer at once and joins them all.
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Mutex.h"
#include "tools/local-service/LocalServiceSettings.h"

namespace localservice {

class UpdateHost {
 public:
  explicit UpdateHost(const LocalServiceSettings& settings);
  ~UpdateHost();
  UpdateHost(const UpdateHost&) = delete;
  UpdateHost& operator=(const UpdateHost&) = delete;

  bool Start(std::string& error);
  void Stop();
  int Port() const { return m_port; }
  void SetFaults(const std::vector<UpdateFault>& faults);
  // Requests served so far (their targets), in order.
  std::vector<std::string> Requests() const;

 private:
  void AcceptLoop();
  void Serve(int fd);
  bool HasFault(UpdateFault fault) const;
  // The file below the folder that a target names; false when it names none.
  bool Resolve(const std::string& target, std::string& path) const;

  const std::string m_folder;
  const std::string m_host;
  const int m_requestedPort;
  int m_port = 0;
  int m_listenFd = -1;
  int m_wakeFds[2] = {-1, -1};
  std::atomic<bool> m_stopping{false};
  std::thread m_acceptor;

  mutable Mutex m_mutex;
  std::set<UpdateFault> m_faults GUARDED_BY(m_mutex);
  std::vector<std::string> m_requests GUARDED_BY(m_mutex);
  std::vector<std::thread> m_connections GUARDED_BY(m_mutex);
  std::condition_variable m_stopWake;
};

}  // namespace localservice
