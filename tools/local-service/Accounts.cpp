/*
 * Reads the accounts text into a map by user id, then makes every friendship between two listed
 * accounts mutual. The map is built aside and moved into place only once the whole text has
 * parsed, so a failed load leaves the earlier accounts standing. Find hands out pointers into that
 * map, which the next successful load makes invalid.
 */
#include "tools/local-service/Accounts.h"

#include <cctype>
#include <fstream>
#include <sstream>

namespace localservice {

bool Accounts::Load(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read accounts file " + path;
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  return LoadText(text.str(), error);
}

bool Accounts::LoadText(const std::string& text, std::string& error) {
  std::map<std::string, Account> accounts;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    Account account;
    std::string friends;
    // Blank and comment lines are skipped but still counted, so an error names the line as an
    // editor shows it.
    if (!(words >> account.userId) || account.userId[0] == '#') continue;
    if (!(words >> account.passwordHash)) {
      error = "accounts line " + std::to_string(number) + ": missing password hash";
      return false;
    }
    words >> friends;
    std::istringstream names(friends);
    std::string name;
    while (std::getline(names, name, ',')) {
      if (!name.empty() && name != account.userId) account.friends.insert(name);
    }
    // A later line for the same user replaces the earlier one, friends included.
    accounts[account.userId] = std::move(account);
  }
  for (auto& [id, account] : accounts) {
    // An account never lists itself, so the insert below cannot change the set being walked here.
    for (const auto& name : account.friends) {
      auto other = accounts.find(name);
      if (other != accounts.end()) other->second.friends.insert(id);
    }
  }
  m_accounts = std::move(accounts);
  return true;
}

const Account* Accounts::Find(const std::string& userId) const {
  auto it = m_accounts.find(userId);
  return it == m_accounts.end() ? nullptr : &it->second;
}

bool Accounts::SetPasswordHash(const std::string& userId, const std::string& hash) {
  auto it = m_accounts.find(userId);
  if (it == m_accounts.end() || hash.empty() || hash.size() > kMaxHashBytes) return false;
  for (char c : hash) {
    if (!std::isgraph(static_cast<unsigned char>(c))) return false;
  }
  it->second.passwordHash = hash;
  return true;
}

}  // namespace localservice
