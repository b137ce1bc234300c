#pragma once
// A small Internet gateway on loopback for the UPnP tests: it serves its
// description and answers the WANIPConnection actions AddPortMapping,
// GetSpecificPortMappingEntry and DeletePortMapping from a table of
// mappings, with scripted faults (a UPnP error code, HTTP 500 without a
// SOAP body, no answer at all). Each connection is served on its own
// thread; the destructor ends them, unanswered ones included.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/Mutex.h"

class FakeGateway {
 public:
  struct Mapping {
    std::string client;
    int internalPort = 0;
    bool enabled = true;
    std::string description;
  };
  struct Fault {
    enum Kind { UpnpError, Http500, NoAnswer } kind = UpnpError;
    int code = 0;  // for UpnpError
  };

  FakeGateway();
  ~FakeGateway();
  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;

  std::string DescriptionUrl() const;
  // The next calls of the action ("AddPortMapping", ...) meet these faults, one each.
  void Script(const std::string& action, std::vector<Fault> faults);
  void SetMapping(int port, const Mapping& mapping);
  bool HasMapping(int port, Mapping* mapping = nullptr) const;
  int Calls(const std::string& action) const;

 private:
  void AcceptLoop();
  void Serve(int fd);
  std::string Answer(const std::string& action, const std::string& body, bool& hold);

  int m_listenFd = -1;
  int m_port = 0;
  std::atomic<bool> m_stopping{false};
  std::thread m_acceptor;

  mutable Mutex m_mutex;
  std::map<int, Mapping> m_mappings GUARDED_BY(m_mutex);
  std::map<std::string, std::deque<Fault>> m_faults GUARDED_BY(m_mutex);
  std::map<std::string, int> m_calls GUARDED_BY(m_mutex);
  std::vector<std::thread> m_connections GUARDED_BY(m_mutex);
  std::condition_variable m_stopWake;
};
