// The HTTP transfer port's serving side for bench/http_port_bench: a
// loopback listener whose connections go to the upload threads as the
// client's HTTP port hands them over, one shared folder, and the encrypted
// targets the script's curl asks for (one vector each, since a vector is
// taken once). Prints "port N" and "target /699?..." lines, then serves
// until its standard input closes.
//
//   http_port_bench_server SHARED_FOLDER FILE_NAME TARGETS
#include <sys/stat.h>

#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/rand.h>

#include "bench/ThreadsBenchClient.h"
#include "platform/TcpListener.h"
#include "transfer/HttpPortRequest.h"
#include "transfer/HttpRequestGate.h"
#include "transfer/HttpUploadThread.h"
#include "transfer/RelayQueryCipher.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: http_port_bench_server SHARED_FOLDER FILE_NAME TARGETS\n";
    return 2;
  }
  const std::string shared = argv[1];
  const std::string name = argv[2];
  const int targets = std::stoi(argv[3]);
  struct stat status {};
  if (stat((shared + "/" + name).c_str(), &status) != 0) {
    std::cerr << "http_port_bench_server: no file " << shared << "/" << name << "\n";
    return 1;
  }
  ThreadsBenchClient client("owner", shared, shared);
  HttpRequestGate gate;
  const auto isFriend = [](const std::string& user) { return user == "friend"; };
  const std::string key = RelayQueryCipher::KeyForSession("bench session");
  HttpUploadThread::Setup setup{{client.manager, client, client.rates}, {}, {}, {}};

  platform::TcpListener listener;
  if (!listener.Listen("127.0.0.1", 0).ok()) {
    std::cerr << "http_port_bench_server: cannot listen\n";
    return 1;
  }
  std::cout << "port " << listener.Port() << "\n";
  const std::string plain = HttpPortRequest::MakeQuery({"friend", name, status.st_size, 0});
  for (int i = 0; i < targets; ++i) {
    std::string vector(RelayQueryCipher::kVectorBytes, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(vector.data()), static_cast<int>(vector.size()));
    std::cout << "target /699?de=" << RelayQueryCipher::ToHex(*RelayQueryCipher::Encrypt(key, vector, plain))
              << "&iv=" << RelayQueryCipher::ToHex(vector) << "\n";
  }
  std::cout << std::flush;

  std::mutex mutex;
  std::vector<std::shared_ptr<HttpUploadThread>> threads;
  std::thread acceptor([&] {
    for (;;) {
      platform::AcceptResult incoming =
          listener.Accept(platform::TcpListener::Clock::now() + std::chrono::hours(24));
      if (incoming.result.status == platform::SocketStatus::Stopped) return;
      if (!incoming.result.ok()) continue;
      // The client's listeners read the head and admit the request before the thread starts.
      std::string head;
      if (HttpPortRequest::ReadHead(incoming.socket, HttpPortRequest::kMaxHeadBytes,
                                    platform::TcpSocket::Clock::now() + std::chrono::seconds(15),
                                    head) != HttpPortRequest::HeadStatus::Ok) {
        continue;
      }
      const std::optional<HttpPortRequest::Encrypted> encrypted = HttpPortRequest::ParseHead(head);
      std::optional<HttpPortRequest::Request> request =
          encrypted ? gate.Admit(key, *encrypted, {"a connection from 127.0.0.1", isFriend, isFriend}) : std::nullopt;
      if (!request) continue;
      auto thread =
          HttpUploadThread::StartAccepted(setup, std::move(incoming.socket), "127.0.0.1", std::move(*request));
      std::lock_guard<std::mutex> lock(mutex);
      if (thread) threads.push_back(std::move(thread));
    }
  });
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  listener.Stopper().Stop();
  acceptor.join();
  std::lock_guard<std::mutex> lock(mutex);
  for (auto& thread : threads) {
    thread->Stop();
    thread->WaitFor(std::chrono::seconds(10));
  }
  return 0;
}
