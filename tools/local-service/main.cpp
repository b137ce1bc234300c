// quorvel-local-service: the message service stand-in, until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include "tools/local-service/LocalService.h"

// Parses the settings, starts the service, prints where it listens and sleeps until a stop signal.
// The exit status is 2 for bad settings, 1 when the service cannot start, and 0 after a requested
// stop.
int main(int argc, char** argv) {
  localservice::LocalServiceSettings settings;
  std::string error;
  if (!localservice::ParseSettings(argc, argv, settings, error)) {
    std::cerr << "quorvel-local-service: " << error << "\n"
              << "usage: quorvel-local-service [--host 127.0.0.1] [--ports 7002,443,...] [--cert server-cert.pem]\n"
                 "         [--key server-key.pem] [--accounts accounts.txt] [--ping-interval 90]\n"
                 "         [--login-timeout-ms 60000] [--max-block 524288] [--silent] [--script rules.txt]\n"
                 "         [--transfer-relay-host 127.0.0.1] [--transfer-relay-port 0]\n"
                 "         [--http-relay-host 127.0.0.1] [--http-relay-port 0] [--relay-pair-timeout-ms 90000]\n"
                 "         [--relay-prefix-timeout-ms 20000] [--relay-idle-timeout-ms 120000]\n"
                 "         [--relay-buffer-bytes 65536] [--relay-max-pairs 32] [--reachability-timeout-ms 5000]\n"
                 "         [--reachable USER=test|yes|no]...\n"
                 "         [--max-queued-bytes 8388608] [--max-relay-queued-bytes 6291456] [--max-recipients 100]\n"
                 "         [--accept-retry-ms 100] [--sessions sessions.txt]\n"
                 "         [--templates FOLDER] [--web-host 127.0.0.1] [--web-https-port 443]\n"
                 "         [--web-timeout-ms 10000]\n"
                 "         [--updates FOLDER] [--updates-port 8080]\n"
                 "         [--update-fault redirect-relative|redirect-absolute|redirect-loop|no-length|chunked|\n"
                 "          stall|wrong-size|bad-signature]...\n";
    return 2;
  }
  // Block the stop signals before any thread starts, so only sigwait sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Threads created later inherit this mask. With the signals unblocked, their default action
  // would end the process before service.Stop could run.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  localservice::LocalService service(settings);
  if (!service.Start(error)) {
    std::cerr << "quorvel-local-service: " << error << "\n";
    return 1;
  }
  // The port numbers here and below come from the service instead of the settings, so a port
  // requested as 0 is printed as the one really bound. That is why the lines follow Start.
  for (int port : service.BoundPorts()) std::cout << "listening on " << settings.host << ":" << port << "\n";
  std::cout << "transfer relay on " << settings.transferRelayHost << ":" << service.TransferRelayPort() << "\n";
  std::cout << "http relay on " << settings.httpRelayHost << ":" << service.HttpRelayPort() << "\n";
  // The web host and the update host are reported only when their folder is set.
  if (!settings.templatesDir.empty()) {
    std::cout << "web host https on " << settings.webHost << ":" << service.WebHttpsPort() << "\n";
  }
  if (!settings.updatesDir.empty()) {
    std::cout << "update host on http://" << settings.webHost << ":" << service.UpdatesPort() << "/\n";
  }
  // Output to a pipe or file is buffered, and main is about to sleep. Without the flush, a program
  // that reads the ports from this output could wait until the service ends.
  std::cout.flush();
  int received = 0;
  // A blocked signal stays pending, so one that arrived during Start is picked up here at once and
  // still leads to an orderly Stop.
  sigwait(&signals, &received);
  service.Stop();
  return 0;
}
