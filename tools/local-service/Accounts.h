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
  // A password change: the account's hash becomes `hash` until the service
  // stops; false for an unknown user or a hash that could not stand in the
  // accounts file (empty, longer than kMaxHashBytes, blanks or control
  // characters), which leaves the account as it was.
  static constexpr std::size_t kMaxHashBytes = 128;
  bool SetPasswordHash(const std::string& userId, const std::string& hash);
  const std::map<std::string, Account>& All() const { return m_accounts; }

 private:
  std::map<std::string, Account> m_accounts;
};

}  // namespace localservice
