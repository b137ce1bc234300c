#pragma once
// One instant message as KyContactList::GetMessages returns it.
#include <cstdint>
#include <string>

struct MessageRecord {
  std::string userid;
  std::int32_t type = 0;  // 0 read, 1 unread, 2 sent, 3 not sent, 4 and 5 delivery errors
  std::int64_t date = 0;  // seconds since 1970
  std::string message;
};
