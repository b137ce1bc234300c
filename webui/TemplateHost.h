#pragma once
// Where the pages' templates, scripts and styles come from: the service's
// client web host, always over TLS with its certificate checked against the
// service's CA and the host's name, whatever method the browser used. What
// the pages run must not be changeable on the way, so there is no plain-HTTP
// port. Every part is a setting, so tests and trials point it at a host on
// the loopback address.
#include <chrono>
#include <string>

#include "base/Version.h"

struct TemplateHost {
  std::string host = "www.quorvel.com";
  std::string httpsPort = "443";
  // Put before every template path: "/" and the client's version.
  std::string pathPrefix = std::string("/") + kClientVersion;
  // PEM file of the authorities the host's certificate must chain to (the
  // service's CA); without one nothing is fetched.
  std::string caFile;
  std::chrono::milliseconds connectTimeout{10000};
  std::chrono::milliseconds readTimeout{30000};
};
