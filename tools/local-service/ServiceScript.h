#pragma once
// Scripted answers of the local service: when a signed-in client sends a
// message of a given name, the service answers that client with the
// messages set up for it (an "error", a "terminate", a "contact_update"...),
// instead of or besides its own handling. Set from any thread; read on the
// service's I/O thread.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/Message.h"

namespace localservice {

class ServiceScript {
 public:
  // replace: the triggering message is not handled otherwise (not relayed, not answered).
  void AddReply(const std::string& trigger, const Message& reply, bool replace = true);
  void Clear();
  // Reads rules from a file, one per line ('#' starts a comment line):
  //   TRIGGER REPLY [field=text | field#=number]... [+]
  // e.g. "ping terminate" or "property_set property_set_response".
  // A trailing "+" keeps the normal handling of the trigger. Texts cannot hold
  // spaces. False with a reason on a malformed line.
  bool LoadFile(const std::string& path, std::string& error);
  bool LoadText(const std::string& text, std::string& error);
  // The replies to a message of that name, in the order they were added;
  // replace is set when one of them asked for it.
  std::vector<Message> RepliesFor(const std::string& name, bool& replace) const;

 private:
  struct Rule {
    Message reply;
    bool replace;
  };
  mutable std::mutex m_mutex;
  std::multimap<std::string, Rule> m_rules;
};

}  // namespace localservice
