/*
 * Reads the process's own descriptors from /proc/self/fd, either to count them or to search them
 * for a socket whose peer address is the local address of a given one.
 */
#include "tests/support/OpenDescriptors.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <vector>

int OpenDescriptorCount() {
  DIR* folder = opendir("/proc/self/fd");
  if (!folder) return -1;
  int count = 0;
  while (const dirent* entry = readdir(folder)) {
    // Skips the "." and ".." entries, which are no descriptors.
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(folder);
  return count - 1;  // the listing's own descriptor
}

int OtherEndOf(int fd) {
  sockaddr_in mine{};
  socklen_t length = sizeof mine;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &length) != 0 || mine.sin_family != AF_INET) return -1;
  // The numbers are collected first and the folder closed before the sockets are examined; the
  // listing's own number then fails getpeername and is passed over.
  std::vector<int> open;
  if (DIR* folder = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(folder)) {
      if (entry->d_name[0] != '.') open.push_back(std::atoi(entry->d_name));
    }
    closedir(folder);
  }
  for (const int other : open) {
    sockaddr_in peer{};
    // getpeername overwrites the length, so it is set again for each descriptor.
    length = sizeof peer;
    if (other == fd || getpeername(other, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
        peer.sin_family != AF_INET) {
      continue;
    }
    if (peer.sin_port == mine.sin_port && peer.sin_addr.s_addr == mine.sin_addr.s_addr) return other;
  }
  return -1;
}
