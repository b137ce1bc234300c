#pragma once
// The accounts of the local service: user id, password hash and friends.
// File format, one account per line ('#' starts a comment line):
//   user_id password_hash [friend1,friend2,...]
// Friendship is mutual: naming a friend on either side is enough.
#include <map>
#include <set>
#include <string>

namespace localservice {

struct Account {
  std::string userId;
  std::string passwordHash;
  std::set<std::string> friends;
};

class Accounts {
 public:
  // False (and error set) when the file cannot be read or a line is malformed.
  bool Load(const std::string& path, std::string& error);
  bool LoadText(const std::string& text, std::string& error);

  const Account* Find(const std::string& userId) const;
  const std::map<std::string, Account>& All() const { return m_accounts; }

 private:
  std::map<std::string, Account> m_accounts;
};

}  // namespace localservice
