#pragma once
// The message history files of older installations ("<user id>_history.xml"),
// searched as text rather than parsed as XML, as the old client wrote them.
#include <cstdint>
#include <string>
#include <vector>

struct HistoryMessage {
  int type = 0;            // 0 received, 2 sent, 3 not sent
  std::int64_t date = 0;   // seconds since 1970; 0 when the file says so
  std::string text;        // as stored: the ANSI code page
};

// Every "<im ...>...</im>" with a known type word, a decimal date and a CDATA
// section, in file order; others are skipped. Stops at an "<im" without "</im>".
std::vector<HistoryMessage> ParseHistoryFile(const std::string& content);
