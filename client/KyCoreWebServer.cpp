// The local web server as start-up starts it: the request handler for this
// controller, the server on the loopback address, and the thread
// "webserver" that Shutdown stops (KyCore::StopWebServer).
#include <algorithm>

#include "base/Logger.h"
#include "base/ThreadRegistry.h"
#include "client/KyCore.h"
#include "client/KyCoreBrowseSearchView.h"
#include "client/KyCoreWebController.h"
#include "webui/WebServer.h"
#include "webui/WebUI.h"

// boundPort is set to 0 first and gets a real value only just before the return of true, so every
// failed start leaves 0 in it. The name "webserver" doubles as the guard against a second start.
bool KyCore::StartLocalWebServer(int requestedPort, int& boundPort) {
  boundPort = 0;
  if (ThreadRegistry::Instance().IsThreadRunning("webserver")) {
    Log("WebServer already running");
    return false;
  }
  Halcor::WebServer::Options options;
  options.address = kWebAddress;
  options.port = requestedPort;
  options.threadCount = kWebIoThreads;
  // A stored default above the TCP range is cut to its top, so 70000 becomes 65535.
  options.defaultPort = std::min(RegistryInt(kDefaultWebPortKey, kDefaultWebPort), 65535);
  TemplateHost templateHost;
  templateHost.host = RegistryText(kWebHostKey, templateHost.host);
  templateHost.httpsPort = std::to_string(RegistryInt(kWebHostHttpsPortKey, 443));
  templateHost.pathPrefix = RegistryText(kWebHostPathPrefixKey, templateHost.pathPrefix);
  templateHost.caFile = GetProgramDir() + "/ca-cert.pem";
  auto controller = std::make_shared<KyCoreWebController>(*this);
  auto pages = std::make_shared<WebUI>(controller, std::move(templateHost),
                                       std::make_shared<KyCoreBrowseSearchView>(*this));
  auto server = std::make_shared<Halcor::WebServer>(options, controller, pages);
  // The port is known once the server object exists, before Run is called, so a failed bind is
  // caught here and no thread is started for it.
  if (server->BoundPort() == 0) {
    Log("WebServer: no port could be bound");
    return false;
  }
  // Both lambdas hold a shared pointer to the server, so it outlives this function for as long as
  // either one is kept: the first serves, the second makes it stop.
  if (!StartThread("webserver", [server] { server->Run(); }, {}, [server] { server->Stop(); })) {
    Log("WebServer: the thread webserver could not be started");
    return false;
  }
  boundPort = server->BoundPort();
  return true;
}
