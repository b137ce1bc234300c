#pragma once
// What the shares database asks of the contact list: flagging the friends
// that a grant or new content reaches for a share notification. The contact
// list implements it and sits in the same Database slot, so the shares side
// finds it with GetTable<ShareAudience>() without depending on peers/.
#include <set>
#include <string>

#include "storage/DatabaseTable.h"

class ShareAudience {
 public:
  static constexpr DatabaseSlot kSlot = DatabaseSlot::kContacts;

  virtual ~ShareAudience() = default;

  // Marks a share notification due for each user; true for an empty set.
  // Runs inside the caller's transaction when there is one.
  virtual bool NotifyShareToUsers(const std::set<std::string>& users) = 0;
};
