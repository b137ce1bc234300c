#pragma once
// The launch page: a small HTML file in the private runtime folder (0700,
// the file itself 0600) that holds a one-time launch key and sends the
// browser on to "http://PAGEHOST:PORT/005?key=KEY&url=PAGE", PAGEHOST being
// this start's secret page host (PageSessions::PageHost) and PAGE the file
// URL's fragment. Only the user who started the client can read it, so
// opening it is that user's way into the pages: the client hands the browser
// this file, never an address with the key or the page host, which other
// accounts could read on a command line.
//
// A page to show after the launch travels as the launch page's fragment. File
// openers drop a fragment on the way to the browser (xdg-open's generic path
// keeps only the file), so for a page the client writes a second small page,
// kOpenerName, that holds no secret and goes on to "launch.html#PAGE".
//
// Every use of the key writes a fresh one at once (the store calls back), so
// a second start, the tray's "open" and every page opened later find a valid
// key in the file. Write may run on the GUI thread and on a web server thread
// at once; one mutex keeps the file's key the store's current one.
#include <string>

#include "platform/Mutex.h"

class PageSessions;

class LaunchFile {
 public:
  static constexpr const char* kFileName = "launch.html";
  static constexpr const char* kOpenerName = "launch-page.html";

  // folder: the private runtime folder.
  LaunchFile(std::string folder, PageSessions& sessions);
  LaunchFile(const LaunchFile&) = delete;
  LaunchFile& operator=(const LaunchFile&) = delete;

  // The file's path in folder.
  static std::string PathIn(const std::string& folder);
  // What to hand the file opener for a page in the folder: the launch page
  // itself for the home page, else the opener written for the page (0600,
  // whole); the launch page, logged, when the page has characters a local
  // page's address never has or the opener cannot be written.
  static std::string PathToOpen(const std::string& folder, const std::string& page);

  // A fresh key in the store, written whole into the page for the web port;
  // false, logged, when the page could not be written (the old one then
  // holds a key that no longer admits anyone).
  bool Write(int webPort) EXCLUDES(m_mutex);
  // Writes a fresh key for the port of the last Write.
  bool Renew() EXCLUDES(m_mutex);
  // Removes the page as the client closes; the key ends with the client.
  void Remove() EXCLUDES(m_mutex);
  const std::string& Path() const { return m_path; }

  // The page's text: the page host, port and key as given, the page from the fragment.
  static std::string PageText(const std::string& pageHost, int webPort, const std::string& key);

 private:
  const std::string m_path;
  PageSessions& m_sessions;
  Mutex m_mutex;
  int m_webPort GUARDED_BY(m_mutex) = 0;
};
