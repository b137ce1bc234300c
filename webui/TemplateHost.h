#pragma once
// Where the pages' templates and assets come from: the service's client web
// host, plain HTTP for pages the browser asked for with "GET" and TLS for
// "POST". Every part is a setting, so tests and trials point it at a host
// on the loopback address.
#include <chrono>
#include <string>

#include "base/Version.h"

struct TemplateHost {
  std::string host = "www.quorvel.com";
  std::string httpPort = "80";
  std::string httpsPort = "443";
  // Put before every template path: "/" and the client's version.
  std::string pathPrefix = std::string("/") + kClientVersion;
  // PEM file of the authorities the host's certificate must chain to; "" uses the system's.
  std::string caFile;
  std::chrono::milliseconds connectTimeout{10000};
  std::chrono::milliseconds readTimeout{30000};
};
