#pragma once
// The client's own log in a configuration folder: switched on installation-
// wide (the access code and the enabler file), read back line by line
// without the time stamps, from every log file the folder's "logs" holds.
#include <chrono>
#include <string>
#include <vector>

// Writes "log-access-code" and "enabler.ext" into the configuration folder; throws on failure.
void EnableClientLog(const std::string& configDir);
std::vector<std::string> ClientLogLines(const std::string& configDir);
// How many lines contain part.
int CountClientLog(const std::string& configDir, const std::string& part);
// Waits until a line contains part; false when none does within the limit.
bool WaitForClientLog(const std::string& configDir, const std::string& part, std::chrono::milliseconds limit);
