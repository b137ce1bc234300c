#pragma once
// The mounted file systems as the kernel lists them (/proc/self/mountinfo),
// and which of them a user would pick a folder on: the folder pickers'
// stand-in for the drive letters of "My Computer".
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct MountPoint {
  std::string path;    // where it is mounted, its octal escapes decoded
  std::string type;    // "ext4", "nfs4", "fuse.sshfs" ...
  std::string source;  // "/dev/sda1", "server:/export" ...
};

// What kind of disk a picker shows a mount as.
enum class MountKind { kFixed, kRemovable, kRemote, kOptical };

// The mounts of a mountinfo text in its order; a line that does not have
// the kernel's form is skipped. Never fails on any input.
std::vector<MountPoint> ParseMountInfo(std::string_view text);

// The mounts of this process's view of the system; empty when they cannot be read.
std::vector<MountPoint> ReadMountTable();

// A mount a user would share a folder from: a clean absolute path (see
// IsCleanAbsolutePath), not a pseudo file system (proc, sysfs, tmpfs,
// cgroups, overlays ...) and not below the system's own trees (/proc, /sys,
// /dev, /run except /run/media, /boot, /snap). The root "/" always is one.
bool IsUserMount(const MountPoint& mount);

// Network file systems are remote, CD and DVD file systems optical, mounts
// below /media or /run/media removable, everything else fixed.
MountKind KindOfMount(const MountPoint& mount);

}  // namespace platform
