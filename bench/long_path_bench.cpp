// A download's receive buffer held to a low limit and let go again, over a
// long path: two network namespaces joined by a delay line of two TUN
// devices, 50 ms each way, with the Internet's segments of 1,500 bytes. A
// sender writes all it can to each connection (behind the uploads' unsent
// mark); the receiver reads at 16 KB/s for 5 s, then all it can. Beside it,
// in the same run, a connection that never had a limit, and one whose
// buffer was fixed at 4 MiB when the limit went (the system caps that at
// twice its rmem_max). Printed: MB/s each second after the limit went, and
// the median of the last four seconds beside the new connection's.
//
// Needs root (namespaces) and /dev/net/tun; says so and ends otherwise.
//
//   sudo build/bench/bench/long_path_bench
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/Timing.h"
#include "platform/TcpListener.h"
#include "platform/TcpSocket.h"
#include "platform/TcpTuning.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kSide[2] = {"quorvel-bench-a", "quorvel-bench-b"};
constexpr const char* kDevice[2] = {"qbd0", "qbd1"};
constexpr const char* kAddress[2] = {"10.78.0.1", "10.78.0.2"};
constexpr std::uint16_t kPort = 7011;
constexpr auto kOneWay = 50ms;

bool Run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs what follows in the named namespace, on this thread only.
bool Enter(const char* space) {
  const int fd = open((std::string("/var/run/netns/") + space).c_str(), O_RDONLY | O_CLOEXEC);
  const bool entered = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
  if (fd >= 0) close(fd);
  return entered;
}

// The two namespaces, their TUN devices and the line that carries each
// packet from one device to the other after the one-way delay.
class DelayLine {
 public:
  bool Start() {
    for (int side = 0; side < 2; ++side) {
      Run({"ip", "netns", "del", kSide[side]});
      if (!Run({"ip", "netns", "add", kSide[side]})) return false;
    }
    // A thread of its own opens each device inside its namespace.
    for (int side = 0; side < 2; ++side) {
      std::thread([&, side] {
        if (!Enter(kSide[side])) return;
        const int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ifreq request{};
        request.ifr_flags = IFF_TUN | IFF_NO_PI;
        std::strncpy(request.ifr_name, kDevice[side], IFNAMSIZ - 1);
        if (fd >= 0 && ioctl(fd, TUNSETIFF, &request) == 0) {
          m_fds[side] = fd;
        } else if (fd >= 0) {
          close(fd);
        }
      }).join();
      if (m_fds[side] < 0) return false;
      const std::string space = kSide[side];
      if (!Run({"ip", "-n", space, "addr", "add", std::string(kAddress[side]) + "/24", "dev", kDevice[side]}) ||
          !Run({"ip", "-n", space, "link", "set", kDevice[side], "up", "mtu", "1500"}) ||
          !Run({"ip", "-n", space, "link", "set", "lo", "up"})) {
        return false;
      }
    }
    m_thread = std::thread([this] { Carry(); });
    return true;
  }
  ~DelayLine() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    for (int fd : m_fds) {
      if (fd >= 0) close(fd);
    }
    for (const char* space : kSide) Run({"ip", "netns", "del", space});
  }

 private:
  struct Packet {
    Clock::time_point due;
    std::vector<char> bytes;
  };
  void Carry() {
    std::deque<Packet> waiting[2];  // read from side i, for the other
    std::vector<char> buffer(65536);
    while (!m_stop) {
      int timeout = 100;
      const auto now = Clock::now();
      for (const auto& queue : waiting) {
        if (queue.empty()) continue;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(queue.front().due - now).count();
        timeout = std::min<int>(timeout, left > 0 ? static_cast<int>(left) : 0);
      }
      pollfd entries[2] = {{m_fds[0], POLLIN, 0}, {m_fds[1], POLLIN, 0}};
      poll(entries, 2, timeout);
      const auto at = Clock::now();
      for (int side = 0; side < 2; ++side) {
        for (;;) {
          const ssize_t got = read(m_fds[side], buffer.data(), buffer.size());
          if (got <= 0) break;
          waiting[side].push_back({at + kOneWay, std::vector<char>(buffer.begin(), buffer.begin() + got)});
        }
        while (!waiting[side].empty() && waiting[side].front().due <= at) {
          const Packet& packet = waiting[side].front();
          if (write(m_fds[1 - side], packet.bytes.data(), packet.bytes.size()) < 0) {
            // A full device drops the packet, as a link does.
          }
          waiting[side].pop_front();
        }
      }
    }
  }

  int m_fds[2] = {-1, -1};
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// Writes all it can to each connection it accepts, one at a time, until stopped.
class Sender {
 public:
  bool Start() {
    std::atomic<int> ready{0};
    m_thread = std::thread([this, &ready] {
      if (!Enter(kSide[1]) || !m_listener.Listen(kAddress[1], kPort).ok()) {
        ready = -1;
        return;
      }
      ready = 1;
      const std::vector<char> block(16 * 1024, 's');
      while (!m_stop) {
        platform::AcceptResult accepted = m_listener.Accept(Clock::now() + 1s);
        if (!accepted.result.ok()) continue;
        accepted.socket.Tuning().HoldUnsentTo(128 * 1024);
        while (!m_stop && accepted.socket.WriteAll(block.data(), block.size(), Clock::now() + 30s).ok()) {
        }
      }
    });
    while (ready == 0) std::this_thread::sleep_for(1ms);
    return ready == 1;
  }
  ~Sender() {
    m_stop = true;
    m_listener.Stopper().Stop();
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  platform::TcpListener m_listener;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

enum class Way { kNew, kReleased, kFixed };

// MB/s each second, for seconds, reading all it can.
std::vector<double> ReadFast(platform::TcpSocket& socket, int seconds) {
  std::vector<double> rates;
  std::vector<char> buffer(1 << 20);
  for (int second = 0; second < seconds; ++second) {
    const auto end = Clock::now() + 1s;
    std::uint64_t got = 0;
    while (Clock::now() < end) {
      const platform::SocketResult read = socket.ReadSome(buffer.data(), buffer.size(), Clock::now() + 5s);
      if (!read.ok()) break;
      got += read.bytes;
    }
    rates.push_back(static_cast<double>(got) / 1e6);
  }
  return rates;
}

std::vector<double> Measure(Way way) {
  std::vector<double> rates;
  std::thread([&] {
    if (!Enter(kSide[0])) return;
    platform::TcpSocket socket;
    if (!socket.Connect(kAddress[1], kPort, Clock::now() + 10s).ok()) return;
    if (way != Way::kNew) {
      constexpr std::size_t kHeld = 16 * 1024;
      socket.Tuning().HoldReceiveBuffer(kHeld);
      std::vector<char> buffer(kHeld);
      for (int second = 0; second < 5; ++second) {
        socket.ReadExactly(buffer.data(), buffer.size(), Clock::now() + 30s);
        std::this_thread::sleep_for(1s);
      }
      if (way == Way::kReleased) {
        socket.Tuning().ReleaseReceiveBuffer();
      } else {
        socket.Tuning().HoldReceiveBuffer(4 * 1024 * 1024);
      }
    }
    rates = ReadFast(socket, 8);
  }).join();
  return rates;
}

std::string Listed(const std::vector<double>& rates) {
  std::string text;
  char figure[32];
  for (double rate : rates) {
    std::snprintf(figure, sizeof figure, "%s%.1f", text.empty() ? "" : " ", rate);
    text += figure;
  }
  return text;
}

double LastFour(std::vector<double> rates) {
  if (rates.size() > 4) rates.erase(rates.begin(), rates.end() - 4);
  return rates.empty() ? 0 : bench::Median(rates);
}

}  // namespace

int main() {
  if (geteuid() != 0 || access("/dev/net/tun", R_OK | W_OK) != 0) {
    std::printf("long_path_bench: needs root and /dev/net/tun; nothing measured\n");
    return 0;
  }
  DelayLine line;
  if (!line.Start()) {
    std::printf("long_path_bench: the namespaces and their delay line could not be made; nothing measured\n");
    return 1;
  }
  Sender sender;
  if (!sender.Start()) {
    std::printf("long_path_bench: the sender could not listen\n");
    return 1;
  }
  std::printf("a path of 100 ms round trips: MB/s each second once the limit of 16 KB/s went\n");
  const std::vector<double> fresh = Measure(Way::kNew);
  const std::vector<double> released = Measure(Way::kReleased);
  const std::vector<double> fixed = Measure(Way::kFixed);
  std::printf("  a new connection:                      %s\n", Listed(fresh).c_str());
  std::printf("  the limit gone, the buffer released:   %s  (last four %.2fx the new one's)\n",
              Listed(released).c_str(), LastFour(released) / LastFour(fresh));
  std::printf("  the limit gone, the buffer fixed large: %s  (last four %.2fx the new one's)\n", Listed(fixed).c_str(),
              LastFour(fixed) / LastFour(fresh));
  return 0;
}
