#pragma once
// The plug-in's messages: the setup program's terminal is where a user
// reads them (dpkg shows the maintainer scripts' standard error).
#include <string_view>

void InstallerLog(std::string_view text);
