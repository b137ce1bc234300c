#include "client/LaunchFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/Logger.h"
#include "platform/AtomicFile.h"
#include "webui/PageSessions.h"

LaunchFile::LaunchFile(std::string folder, PageSessions& sessions)
    : m_path(PathIn(folder)), m_sessions(sessions) {}

std::string LaunchFile::PathIn(const std::string& folder) { return folder + "/" + kFileName; }

std::string LaunchFile::AddressOf(const std::string& path, const std::string& page) {
  return "file://" + path + (page.empty() ? "" : "#" + page);
}

std::string LaunchFile::PageText(int webPort, const std::string& key) {
  const std::string address = "http://127.0.0.1:" + std::to_string(webPort) + "/005?key=" + key;
  // The key is lower-case hex and the port digits: neither can end the script's string.
  return "<!DOCTYPE html>\n"
         "<html lang=\"en\">\n"
         "<head>\n"
         "<meta charset=\"utf-8\">\n"
         "<meta name=\"referrer\" content=\"no-referrer\">\n"
         "<title>Quorvel</title>\n"
         "</head>\n"
         "<body>\n"
         "<p>Opening Quorvel&hellip;</p>\n"
         "<script>\n"
         "(function () {\n"
         "  // The page to show after the launch: the fragment of this file's address.\n"
         "  var page = window.location.hash.substring(1);\n"
         "  window.location.replace(\"" + address + "\" + (page ? \"&url=\" + encodeURIComponent(page) : \"\"));\n"
         "})();\n"
         "</script>\n"
         "</body>\n"
         "</html>\n";
}

bool LaunchFile::Write(int webPort) {
  MutexLock lock(m_mutex);
  m_webPort = webPort;
  const std::string key = m_sessions.NewLaunchKey();
  if (key.empty()) {
    Log("LAUNCH: no launch key could be drawn: the system's random source failed");
    return false;
  }
  if (!platform::WriteFileAtomically(m_path, PageText(webPort, key), 0600)) {
    Log("LAUNCH: the launch page " + m_path + " could not be written: " + std::strerror(errno));
    return false;
  }
  return true;
}

bool LaunchFile::Renew() {
  int port = 0;
  {
    MutexLock lock(m_mutex);
    port = m_webPort;
  }
  if (port <= 0) return false;
  return Write(port);
}

void LaunchFile::Remove() {
  MutexLock lock(m_mutex);
  m_sessions.NewLaunchKey();  // the file's key admits nobody any more
  if (std::remove(m_path.c_str()) != 0 && errno != ENOENT) {
    Log("LAUNCH: the launch page " + m_path + " could not be removed: " + std::strerror(errno));
  }
}
