#pragma once
// The program's options, one argument each: an argument that begins with "/"
// is an option, named by the keyword that opens it. The value of
// "/AddFromMe=" and "/SetToMe=" is the rest of the argument, so a path with
// slashes and blanks in it arrives whole.
//
//   /startup            started on boot: no browser; end when start-on-boot is off
//   /shutdown           ask the running client to quit, then end
//   /AddFromMe=FOLDER   share FOLDER (repeatable, in order)
//   /SetToMe=FOLDER     make FOLDER the download folder (the last one wins)
#include <string>
#include <vector>

struct StartOptions {
  bool noUiOnStart = false;
  bool unattendedExit = false;
  std::vector<std::string> addFromMe;
  std::string setToMe;
  // Arguments that were not understood, kept for the log.
  std::vector<std::string> ignored;
};

// arguments: the program's arguments without the program path.
StartOptions ParseCommandLine(const std::vector<std::string>& arguments);
