// quorvel: the client program.
//   QUORVEL_NO_BROWSER=1   open no browser (machines without a desktop, tests); the address is logged
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "client/RaZozizidizOzu.h"

int main(int argc, char** argv) {
  KyCore::Services services;
  const char* noBrowser = std::getenv("QUORVEL_NO_BROWSER");
  services.openBrowser = !(noBrowser && std::strcmp(noBrowser, "1") == 0);
  services.webServer = [](int requestedPort, int& boundPort) {
    KyCore* core = GetKyCore();
    return core != nullptr && core->StartLocalWebServer(requestedPort, boundPort);
  };

  RaZozizidizOzu application(std::move(services));
  if (!application.InitInstance(std::vector<std::string>(argv + 1, argv + argc))) {
    const int code = application.ExitCode();
    if (code != 0) std::cerr << "quorvel: start-up failed; the log (when enabled) says why\n";
    return code;
  }
  return application.Run();
}
