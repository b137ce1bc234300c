/*
 * Turns the kernel's mount list into MountPoint values and sorts them by type and path alone,
 * without touching the mounted disks. ReadMountTable loads the text and passes it to
 * ParseMountInfo, which cuts each line into fields and decodes the three it keeps. IsUserMount and
 * KindOfMount then judge one mount at a time, independently of each other, against the tables
 * below. Nothing is kept between calls.
 */
#include "platform/MountTable.h"

#include <fstream>

#include "platform/NameRules.h"

namespace platform {

namespace {

constexpr const char* kMountInfoPath = "/proc/self/mountinfo";
// Far more than a system with thousands of mounts lists.
constexpr std::size_t kMaxMountInfoBytes = 16 * 1024 * 1024;

// File systems that hold no user's files: the kernel's views, memory and
// container plumbing.
constexpr std::string_view kPseudoTypes[] = {
    "proc",        "sysfs",    "devtmpfs", "devpts",     "tmpfs",      "ramfs",           "cgroup",
    "cgroup2",     "mqueue",   "debugfs",  "tracefs",    "securityfs", "pstore",          "bpf",
    "configfs",    "fusectl",  "hugetlbfs", "autofs",    "binfmt_misc", "efivarfs",       "nsfs",
    "rpc_pipefs",  "selinuxfs", "squashfs", "overlay",   "aufs",       "nfsd",            "rootfs",
    "fuse.lxcfs",  "fuse.portal", "fuse.gvfsd-fuse"};

constexpr std::string_view kRemoteTypes[] = {"nfs",   "nfs4",      "cifs",       "smb3",      "smbfs",
                                             "ncpfs", "afs",       "ceph",       "glusterfs", "9p",
                                             "davfs", "fuse.sshfs", "fuse.rclone", "fuse.s3fs", "fuse.davfs2"};

constexpr std::string_view kOpticalTypes[] = {"iso9660", "udf"};

// Trees of the system itself, and the places below them where desktops mount disks.
constexpr std::string_view kSystemTrees[] = {"/proc", "/sys", "/dev", "/run", "/boot", "/snap"};
// "/run/media" lies inside "/run", a system tree, so IsUserMount has to give this list precedence.
constexpr std::string_view kRemovableTrees[] = {"/media", "/run/media"};

template <std::size_t N>
bool IsOneOf(std::string_view value, const std::string_view (&list)[N]) {
  for (std::string_view item : list) {
    if (value == item) return true;
  }
  return false;
}

// The path must end, or go on with "/", right after the tree: "/dev" and "/dev/shm" match "/dev",
// "/development" does not.
template <std::size_t N>
bool IsAtOrBelowOneOf(std::string_view path, const std::string_view (&trees)[N]) {
  for (std::string_view tree : trees) {
    if (path.substr(0, tree.size()) == tree && (path.size() == tree.size() || path[tree.size()] == '/')) return true;
  }
  return false;
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// The kernel writes a blank, tab, line feed or backslash of a field as "\" and three octal digits.
std::string Unescape(std::string_view field) {
  std::string text;
  text.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // "\040" gives 0*64 + 4*8 + 0 = 32, a blank. A backslash without three octal digits after it
    // is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) && IsOctal(field[i + 2]) &&
        IsOctal(field[i + 3])) {
      text += static_cast<char>(((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')) & 0xFF);
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

// Has to run before Unescape, since a decoded blank would split a path in two. Runs of blanks
// yield no empty field; the views point into the caller's text.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start < line.size()) {
    std::size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    if (end > start) fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

}  // namespace

std::vector<MountPoint> ParseMountInfo(std::string_view text) {
  std::vector<MountPoint> mounts;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::vector<std::string_view> fields = Fields(text.substr(start, end - start));
    start = end + 1;
    // id, parent, major:minor, root, mount point, options, optional fields..., "-", type, source, super options
    std::size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    // With no optional fields "-" is field 6, type 7 and source 8, so nine fields are the least
    // accepted. A line without "-" fails here too, which keeps the indexes below in range.
    if (separator + 2 >= fields.size()) continue;
    mounts.push_back({Unescape(fields[4]), Unescape(fields[separator + 1]), Unescape(fields[separator + 2])});
  }
  return mounts;
}

std::vector<MountPoint> ReadMountTable() {
  std::ifstream file(kMountInfoPath, std::ios::binary);
  if (!file) return {};
  std::string text;
  char buffer[65536];
  // A last, short read sets the stream's fail state, yet gcount still reports its bytes; the read
  // after it gets 0 and ends the loop.
  while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(file.gcount()));
    // Too long a text gives the same empty answer as an unreadable file; a cut-off table is never
    // parsed.
    if (text.size() > kMaxMountInfoBytes) return {};
  }
  return ParseMountInfo(text);
}

bool IsUserMount(const MountPoint& mount) {
  // Tested before the type, so a root on "overlay", as containers have, still counts.
  if (mount.path == "/") return true;
  if (!IsCleanAbsolutePath(mount.path) || IsOneOf(mount.type, kPseudoTypes)) return false;
  // "/run/media/usb" passes by the first test although it is below "/run"; "/run/lock" fails both.
  return IsAtOrBelowOneOf(mount.path, kRemovableTrees) || !IsAtOrBelowOneOf(mount.path, kSystemTrees);
}

MountKind KindOfMount(const MountPoint& mount) {
  // The type goes before the path: a "cifs" mount below "/media" is remote, and an "iso9660" one
  // there is optical, not removable.
  if (IsOneOf(mount.type, kRemoteTypes)) return MountKind::kRemote;
  if (IsOneOf(mount.type, kOpticalTypes)) return MountKind::kOptical;
  if (IsAtOrBelowOneOf(mount.path, kRemovableTrees)) return MountKind::kRemovable;
  return MountKind::kFixed;
}

}  // namespace platform
