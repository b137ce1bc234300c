#pragma once
// One instant message as KyContactList::GetMessages returns it.
#include <cstdint>
#include <string>

struct MessageRecord {
  // The types the contact list stores. Received messages come in unread and
  // become read when shown; the two delivery errors are removed once shown.
  enum Kind : std::int32_t {
    kRead = 0,
    kUnread = 1,
    kSent = 2,
    kNotSent = 3,
    kOfflineNotice = 4,    // the friend was offline
    kNotInListNotice = 5,  // the friend has not accepted this user
  };

  std::string userid;
  std::int32_t type = kRead;  // a Kind
  std::int64_t date = 0;  // seconds since 1970
  std::string message;
};
