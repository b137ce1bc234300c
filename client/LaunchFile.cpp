/*
 * Writes the page that lets the browser in, and keeps its key in step with the session store.
 * Write draws a new key and puts it, with the page host and port, into the file; Renew repeats
 * that with the remembered port. Remove draws one more key to retire the written one, then deletes
 * the files. PathToOpen is static and takes no lock, since it handles no key: it picks the launch
 * page or writes the small opener that leads to it.
 */
#include "client/LaunchFile.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/Logger.h"
#include "platform/AtomicFile.h"
#include "webui/PageSessions.h"

LaunchFile::LaunchFile(std::string folder, PageSessions& sessions)
    : m_path(PathIn(folder)), m_sessions(sessions) {}

std::string LaunchFile::PathIn(const std::string& folder) { return folder + "/" + kFileName; }

namespace {

// The client's own page names: digits, "#", and parameters URL-encoded. Nothing that could end a script string.
bool IsPlainPageName(const std::string& page) {
  // The unsigned type matters, as std::isalnum is undefined for negative char values, which UTF-8
  // bytes can be. "410?user=7" passes; a quote, a backslash, a slash or "<" fails.
  for (unsigned char c : page) {
    if (!std::isalnum(c) && std::strchr("#?&=%._~+-", c) == nullptr) return false;
  }
  return true;
}

}  // namespace

std::string LaunchFile::PathToOpen(const std::string& folder, const std::string& page) {
  const std::string launchPage = PathIn(folder);
  if (page.empty()) return launchPage;
  if (!IsPlainPageName(page)) {
    Log("LAUNCH: not a local page name; opening the home page instead");
    return launchPage;
  }
  const std::string opener = folder + "/" + kOpenerName;
  // The script's target is relative, so the opener and the launch page must lie in the same
  // folder. For the page "410?user=7" it goes to "launch.html#410?user=7", and replace keeps the
  // opener out of the browser's history.
  const std::string text = std::string("<!DOCTYPE html>\n"
                                       "<html lang=\"en\">\n"
                                       "<head>\n"
                                       "<meta charset=\"utf-8\">\n"
                                       "<title>Quorvel</title>\n"
                                       "</head>\n"
                                       "<body>\n"
                                       "<p>Opening Quorvel&hellip;</p>\n"
                                       "<script>window.location.replace(\"") +
                           kFileName + "#" + page + "\");</script>\n</body>\n</html>\n";
  if (!platform::WriteFileAtomically(opener, text, 0600)) {
    Log("LAUNCH: the page opener " + opener + " could not be written: " + std::strerror(errno) +
        "; opening the home page instead");
    return launchPage;
  }
  return opener;
}

// The script encodes the fragment so that its own "?" and "&" stay inside the url parameter:
// "#410?user=7" becomes "&url=410%3Fuser%3D7". With no fragment the parameter is left out
// altogether.
std::string LaunchFile::PageText(const std::string& pageHost, int webPort, const std::string& key) {
  const std::string address = "http://" + pageHost + ":" + std::to_string(webPort) + "/005?key=" + key;
  // The key and the page host's name are lower-case hex, letters and dots, the port digits: none can end the
  // script's string.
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
  // The port is stored before anything can fail, so after a failed Write a later Renew can still
  // try again with it.
  m_webPort = webPort;
  const std::string key = m_sessions.NewLaunchKey();
  if (key.empty() || m_sessions.PageHost().empty()) {
    Log("LAUNCH: no launch key or page host could be drawn: the system's random source failed");
    return false;
  }
  if (!platform::WriteFileAtomically(m_path, PageText(m_sessions.PageHost(), webPort, key), 0600)) {
    Log("LAUNCH: the launch page " + m_path + " could not be written: " + std::strerror(errno));
    return false;
  }
  return true;
}

bool LaunchFile::Renew() {
  int port = 0;
  {
    // The port is copied out in a scope of its own because Write takes the same mutex and must be
    // entered without it. A port still at 0 means that Write has not run yet, and Renew then
    // returns false.
    MutexLock lock(m_mutex);
    port = m_webPort;
  }
  if (port <= 0) return false;
  return Write(port);
}

void LaunchFile::Remove() {
  MutexLock lock(m_mutex);
  m_sessions.NewLaunchKey();  // the file's key admits nobody any more
  // The opener's path is cut from the launch page's: everything up to and including the last
  // slash, then kOpenerName. A missing file is no error below, as the opener exists only once a
  // page other than the home page was asked for.
  const std::string opener = m_path.substr(0, m_path.rfind('/') + 1) + kOpenerName;
  for (const std::string& path : {m_path, opener}) {
    if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
      Log("LAUNCH: " + path + " could not be removed: " + std::strerror(errno));
    }
  }
}
