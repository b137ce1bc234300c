/*
 * Sorts the program's arguments into StartOptions by means of a table of keywords.
 * ParseCommandLine takes off the leading "/", ApplyOption looks for the first rule that fits and
 * lets its function write to the options, and an argument that no rule accepts is kept in ignored.
 */
#include "client/CommandLine.h"

#include <functional>
#include <string_view>

namespace {

struct OptionRule {
  std::string_view keyword;
  bool takesValue;  // keyword ends in "=" and the rest of the argument is the value
  std::function<void(StartOptions&, const std::string&)> apply;
};

const OptionRule kRules[] = {
    {"startup", false, [](StartOptions& options, const std::string&) { options.noUiOnStart = true; }},
    {"shutdown", false, [](StartOptions& options, const std::string&) { options.unattendedExit = true; }},
    {"AddFromMe=", true, [](StartOptions& options, const std::string& value) { options.addFromMe.push_back(value); }},
    {"SetToMe=", true, [](StartOptions& options, const std::string& value) { options.setToMe = value; }},
};

bool ApplyOption(StartOptions& options, std::string_view option) {
  for (const OptionRule& rule : kRules) {
    if (rule.takesValue) {
      // substr stops at the end of a shorter option, so "SetTo" simply compares unequal to
      // "SetToMe=".
      if (option.substr(0, rule.keyword.size()) != rule.keyword) continue;
      const std::string value(option.substr(rule.keyword.size()));
      // "/SetToMe=" with nothing behind it ends in ignored, so it cannot blank a folder set by an
      // earlier argument.
      if (value.empty()) return false;
      rule.apply(options, value);
      return true;
    }
    // The whole text must match, case included: "/startup2" and "/Startup" are both ignored.
    if (option == rule.keyword) {
      rule.apply(options, std::string());
      return true;
    }
  }
  return false;
}

}  // namespace

StartOptions ParseCommandLine(const std::vector<std::string>& arguments) {
  StartOptions options;
  for (const std::string& argument : arguments) {
    // The empty test has to come first, since front() needs at least one character.
    if (argument.empty() || argument.front() != '/' || !ApplyOption(options, std::string_view(argument).substr(1))) {
      options.ignored.push_back(argument);
    }
  }
  return options;
}
