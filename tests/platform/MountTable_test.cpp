// The kernel's mount table as the pickers read it: the lines' fields with
// their escapes, and which mounts a user would pick a folder from.
#include "platform/MountTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(MountTable, ReadsTheMountPointTypeAndSourceOfEachLine) {
  // The doubled backslashes put the kernel's octal escapes into the text as they stand: \040 is a
  // blank, \011 a tab and \134 a backslash. The last line has no newline and must still be read.
  const std::string text =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
      "23 22 0:21 / /proc rw,nosuid - proc proc rw\n"
      "40 22 8:17 / /media/demo/USB\\040stick rw master:3 shared:4 - vfat /dev/sdb1 rw\n"
      "41 22 0:50 / /mnt/tab\\011and\\134back rw - nfs4 server:/export rw\n"
      "not a mount line\n"
      "42 22 0:51 / /no/separator rw ext4 /dev/x rw\n"
      "43 22 0:52 / /no/type rw -\n"
      "\n"
      "44 22 0:53 / /last rw - xfs /dev/sdc1 rw";
  const std::vector<platform::MountPoint> mounts = platform::ParseMountInfo(text);
  // Nine lines, of which four are dropped: the one that is no mount line, the one without the lone
  // "-", the one with nothing after it, and the empty one.
  ASSERT_EQ(mounts.size(), 5u);
  EXPECT_EQ(mounts[0].path, "/");
  EXPECT_EQ(mounts[0].type, "ext4");
  EXPECT_EQ(mounts[0].source, "/dev/sda1");
  EXPECT_EQ(mounts[1].type, "proc");
  EXPECT_EQ(mounts[2].path, "/media/demo/USB stick");  // the optional fields are skipped
  EXPECT_EQ(mounts[2].type, "vfat");
  EXPECT_EQ(mounts[3].path, "/mnt/tab\tand\\back");
  // A network source is kept as written; it need not be a path.
  EXPECT_EQ(mounts[3].source, "server:/export");
  EXPECT_EQ(mounts[4].path, "/last");
}

TEST(MountTable, UsersPickFromTheirDisksNotFromTheSystemsOwnTrees) {
  struct Case {
    platform::MountPoint mount;
    bool user;
    platform::MountKind kind;
  };
  using K = platform::MountKind;
  // Each mount is path, type and source. Path and type both matter: an overlay counts at "/" but
  // not under /var/lib/docker, and /run is refused although /run/media is not. A disc under /media
  // is optical, not removable, so its file system type outweighs its place. Refused mounts have a
  // kind too, and it is the fixed one.
  const Case cases[] = {
      {{"/", "overlay", "overlay"}, true, K::kFixed},  // a container's root is still the disk
      {{"/home", "ext4", "/dev/sda2"}, true, K::kFixed},
      {{"/srv/data", "xfs", "/dev/sdb1"}, true, K::kFixed},
      {{"/media/demo/USB", "vfat", "/dev/sdc1"}, true, K::kRemovable},
      {{"/run/media/demo/Stick", "exfat", "/dev/sdc1"}, true, K::kRemovable},
      {{"/media/demo/DVD", "iso9660", "/dev/sr0"}, true, K::kOptical},
      {{"/mnt/nas", "nfs4", "nas:/share"}, true, K::kRemote},
      {{"/home/demo/remote", "fuse.sshfs", "demo@host:"}, true, K::kRemote},
      {{"/proc", "proc", "proc"}, false, K::kFixed},
      {{"/sys/fs/cgroup", "cgroup2", "cgroup2"}, false, K::kFixed},
      {{"/dev/shm", "tmpfs", "tmpfs"}, false, K::kFixed},
      {{"/run/user/1000", "tmpfs", "tmpfs"}, false, K::kFixed},
      {{"/run/lock", "ext4", "/dev/sda1"}, false, K::kFixed},
      {{"/boot/efi", "vfat", "/dev/sda15"}, false, K::kFixed},
      {{"/snap/core/1", "squashfs", "/dev/loop0"}, false, K::kFixed},
      {{"/tmp", "tmpfs", "tmpfs"}, false, K::kFixed},
      {{"/var/lib/docker/overlay2/x/merged", "overlay", "overlay"}, false, K::kFixed},
      {{"/proceedings", "ext4", "/dev/sdd1"}, true, K::kFixed},  // only whole components count
      {{"/mediaX", "ext4", "/dev/sdd2"}, true, K::kFixed},
      {{"/home/demo/line\nbreak", "ext4", "/dev/sde1"}, false, K::kFixed},
      {{"relative", "ext4", "/dev/sde2"}, false, K::kFixed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mount.path);
    // Both functions are asked about every mount, so the kind must not depend on the mount being
    // one to pick from.
    EXPECT_EQ(platform::IsUserMount(c.mount), c.user);
    EXPECT_EQ(platform::KindOfMount(c.mount), c.kind);
  }
}

TEST(MountTable, ThisSystemsTableHoldsTheRoot) {
  bool root = false;
  // The root may stand anywhere in the table, so one match is enough and later mounts cannot undo
  // it.
  for (const platform::MountPoint& mount : platform::ReadMountTable()) root = root || mount.path == "/";
  EXPECT_TRUE(root);
}

}  // namespace
