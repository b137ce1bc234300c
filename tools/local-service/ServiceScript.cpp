/*
 * Keeps a table from message name to scripted replies and looks names up in it. File loading hands
 * the whole text to the text parser, which turns a rule line into one reply and adds it by the
 * same call other code can use. The mutex is held per table access and not for a whole load, so a
 * look-up may see a script half loaded.
 */
#include "tools/local-service/ServiceScript.h"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "protocol/WireLong.h"
#include "protocol/WireString.h"

namespace localservice {

void ServiceScript::AddReply(const std::string& trigger, const Message& reply, bool replace) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_rules.emplace(trigger, Rule{reply, replace});
}

void ServiceScript::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_rules.clear();
}

bool ServiceScript::LoadFile(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read script " + path;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return LoadText(text.str(), error);
}

bool ServiceScript::LoadText(const std::string& text, std::string& error) {
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    std::istringstream words(line);
    std::string trigger, name, word;
    // Splitting at whitespace also drops blank lines and the carriage return of a CRLF line.
    if (!(words >> trigger) || trigger[0] == '#') continue;
    if (!(words >> name)) {
      error = "script line " + std::to_string(number) + ": no reply named";
      return false;
    }
    Message reply(name);
    bool replace = true;
    while (words >> word) {
      if (word == "+") {
        replace = false;
        continue;
      }
      const auto equals = word.find('=');
      if (equals == std::string::npos || equals == 0) {
        error = "script line " + std::to_string(number) + ": bad field " + word;
        return false;
      }
      const std::string value = word.substr(equals + 1);
      // A '#' just before the first '=' marks a number: "code#=5" sets the long "code" to 5, while
      // "text=a=b" sets the string "text" to "a=b".
      if (word[equals - 1] == '#') {
        try {
          std::size_t used = 0;
          const long long parsed = std::stoll(value, &used);
          // stoll stops at the first character that does not fit: "12ab" gives 12 with 2 of 4
          // characters used and is refused, as is 2147483648, one past the 32-bit range.
          if (used != value.size() || parsed < INT32_MIN || parsed > INT32_MAX) throw std::out_of_range(value);
          reply.SetLong(word.substr(0, equals - 1), WireLong(static_cast<std::int32_t>(parsed)));
        } catch (const std::exception&) {
          error = "script line " + std::to_string(number) + ": bad number " + word;
          return false;
        }
      } else {
        reply.SetString(word.substr(0, equals), WireString(value));
      }
    }
    // Added at once, so rules from earlier lines stay when a later line fails.
    AddReply(trigger, reply, replace);
  }
  return true;
}

std::vector<Message> ServiceScript::RepliesFor(const std::string& name, bool& replace) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<Message> replies;
  replace = false;
  // A multimap keeps equal keys in insertion order, which gives the replies theirs.
  auto range = m_rules.equal_range(name);
  for (auto it = range.first; it != range.second; ++it) {
    replies.push_back(it->second.reply);
    replace = replace || it->second.replace;
  }
  return replies;
}

}  // namespace localservice
