#pragma once
// One contact as the contact list stores it. For KyContactList::UpdateContact
// an empty text or a negative number means "not given": that field is left
// as it is stored.
#include <cstdint>
#include <string>
#include <vector>

struct ContactInfo {
  std::string userid;
  std::string nick;
  std::string version;
  std::string ip;
  std::string uuid;
  std::string image;
  std::string full_version;
  std::int32_t status = -1;
  std::int32_t data_port = -1;
  std::int32_t http_port = -1;
  std::int32_t open = -1;
  std::int32_t im = -1;
  std::int32_t indexing = -1;
  std::int64_t last_browse = -1;
  std::int64_t valid_browse = -1;
  std::int64_t profile_change = -1;
  std::vector<std::string> groups;

  // Every field "not given"; the user id is kept unless one is passed.
  void Reset(const std::string& id = std::string());
};
