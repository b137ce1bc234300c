#pragma once
// The machine's accounts, read from the passwd file below a root folder
// (DPKG_ROOT for maintainer scripts, "" for the running system).
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct SystemUser {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home;
  std::string shell;
};

// One "name:password:uid:gid:gecos:home:shell" line; nothing for comments,
// NIS markers ("+", "-") and lines that do not have that form.
std::optional<SystemUser> ParsePasswdLine(std::string_view line);

// Every account of root + "/etc/passwd" (at most the first 1 MiB of it).
std::vector<SystemUser> ReadSystemUsers(const std::string& root);

std::optional<SystemUser> FindSystemUser(const std::vector<SystemUser>& users, uid_t uid);
