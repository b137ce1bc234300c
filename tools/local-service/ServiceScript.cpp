#include "tools/local-service/ServiceScript.h"

namespace localservice {

void ServiceScript::AddReply(const std::string& trigger, const Message& reply, bool replace) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_rules.emplace(trigger, Rule{reply, replace});
}

void ServiceScript::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_rules.clear();
}

std::vector<Message> ServiceScript::RepliesFor(const std::string& name, bool& replace) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<Message> replies;
  replace = false;
  auto range = m_rules.equal_range(name);
  for (auto it = range.first; it != range.second; ++it) {
    replies.push_back(it->second.reply);
    replace = replace || it->second.replace;
  }
  return replies;
}

}  // namespace localservice
