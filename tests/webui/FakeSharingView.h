/*
 * Writes the arguments of most calls into one line of text through Record, and the XML listing
 * calls hand that same line back in angle brackets, so a test can check both the call and that its
 * answer reached the page. Grants are held per share and type, and the grant, revoke and access
 * methods work on the same map. One mutex guards all the state. Record takes that mutex itself, so
 * the other methods call it before they lock.
 */
#pragma once
// The client's sharing side in the web interface's tests: it records every
// call that reaches it, so a test can tell what a handler let through, and
// keeps shares and grants in memory.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/Mutex.h"
#include "shares/AlbumInfo.h"
#include "webui/SharingView.h"

class FakeSharingView : public SharingView {
 public:
  void GetLocalRootsXml(std::vector<std::string>& lines, bool foldersOnly, const ExtensionFilter& filter) override {
    // For files and a filter holding mp3, the line handed back is "<roots files filter [mp3]>".
    lines.push_back(Record("roots" + Options(foldersOnly, filter)));
  }
  bool GetLocalFoldersXml(const std::string& folder, std::vector<std::string>& lines, bool foldersOnly,
                          const ExtensionFilter& filter) override {
    lines.push_back(Record("list " + folder + Options(foldersOnly, filter)));
    return true;
  }
  void GetSharesXml(const std::string& name, std::vector<std::string>& lines, bool byUser) override {
    lines.push_back(Record("shares " + name + (byUser ? " user" : " group")));
  }
  std::string GetToMeDir() override {
    MutexLock lock(m_mutex);
    return m_toMe;
  }
  bool GetAlbumItems(const std::string& album, std::vector<std::shared_ptr<MediaItem>>&) override {
    Record("album " + album);
    // The answer depends on the name alone: "Trip" is found, and the item list stays as the caller
    // passed it.
    return album == "Trip";
  }
  std::vector<AlbumInfo> GetAlbumNames(const std::string& name, int mode) override {
    Record("albums " + name + " " + std::to_string(mode));
    AlbumInfo album;
    // The brackets have a meaning in markup, so a page that writes the name without escaping it
    // shows that in its output.
    album.name = "Trip <1>";
    return {album};
  }
  bool AddShareFolder(const std::string& key, bool album) override {
    Record("add " + key + Kind(album));
    MutexLock lock(m_mutex);
    // Adding a key twice keeps one entry and still answers true.
    m_shares.insert(key);
    return true;
  }
  bool RemoveShareFolder(const std::string& key, bool album) override {
    Record("remove " + key + Kind(album));
    MutexLock lock(m_mutex);
    // The erase count is 0 for a key that was not added, which makes the answer false.
    return m_shares.erase(key) != 0;
  }
  bool EnableAccessToShare(const std::string& key, const std::string& principal, int type, bool album) override {
    Record("grant " + key + " " + principal + " " + std::to_string(type) + Kind(album));
    MutexLock lock(m_mutex);
    // The index creates an empty list for a new pair, so a first grant needs no setup.
    auto& granted = m_grants[{key, type}];
    // A repeated grant answers false and leaves the list as it was, though the call has already
    // been recorded.
    if (std::find(granted.begin(), granted.end(), principal) != granted.end()) return false;
    granted.push_back(principal);
    return true;
  }
  bool DisableAccessToShare(const std::string& key, const std::string& principal, int type, bool album) override {
    Record("revoke " + key + " " + principal + " " + std::to_string(type) + Kind(album));
    MutexLock lock(m_mutex);
    // Revoking from an unknown pair leaves an empty list behind, which reads the same as no
    // grants.
    auto& granted = m_grants[{key, type}];
    const auto found = std::find(granted.begin(), granted.end(), principal);
    if (found == granted.end()) return false;
    granted.erase(found);
    return true;
  }
  // Not recorded, so a test will not find this query in TakeCalls. For the failing share it
  // returns before it touches out.
  bool GetAccessInfoForFolder(const std::string& key, int type, bool, std::vector<std::string>& out) override {
    MutexLock lock(m_mutex);
    if (key == m_failingShare) return false;
    // Replaces what the caller had in out instead of adding to it.
    out = m_grants[{key, type}];
    return true;
  }
  bool StartFromMeLoad() override {
    Record("reload");
    return true;
  }
  bool SetToMeDir(const std::string& folder) override {
    Record("download folder " + folder);
    MutexLock lock(m_mutex);
    m_toMe = folder;
    return true;
  }
  bool IsKnownGroup(const std::string& group) override {
    MutexLock lock(m_mutex);
    return m_groups.count(group) != 0;
  }
  bool IsContact(const std::string& userId) override {
    MutexLock lock(m_mutex);
    return m_contacts.count(userId) != 0;
  }

  void SetContacts(std::set<std::string> groups, std::set<std::string> contacts) {
    MutexLock lock(m_mutex);
    m_groups = std::move(groups);
    m_contacts = std::move(contacts);
  }
  void SetGrants(const std::string& key, int type, std::vector<std::string> principals) {
    MutexLock lock(m_mutex);
    m_grants[{key, type}] = std::move(principals);
  }
  // The share whose grants cannot be read.
  void SetFailingShare(const std::string& key) {
    MutexLock lock(m_mutex);
    m_failingShare = key;
  }
  // What reached the client, in order.
  std::vector<std::string> TakeCalls() {
    MutexLock lock(m_mutex);
    // Swaps in an empty list under the lock, so a second take returns just the calls made after
    // the first.
    return std::exchange(m_calls, {});
  }

 private:
  std::string Record(const std::string& call) {
    MutexLock lock(m_mutex);
    m_calls.push_back(call);
    return "<" + call + ">";
  }
  static std::string Kind(bool album) { return album ? " album" : " folder"; }
  static std::string Options(bool foldersOnly, const ExtensionFilter& filter) {
    std::string text = foldersOnly ? " folders" : " files";
    // A filter that is set but lists no extension still adds " filter", so the record tells it
    // apart from no filter.
    if (filter) {
      text += " filter";
      for (const std::string& extension : *filter) text += " [" + extension + "]";
    }
    return text;
  }

  Mutex m_mutex;
  std::vector<std::string> m_calls GUARDED_BY(m_mutex);
  std::set<std::string> m_shares GUARDED_BY(m_mutex);
  // The type is part of the key, so the same principal can be granted under one type and not under
  // another.
  std::map<std::pair<std::string, int>, std::vector<std::string>> m_grants GUARDED_BY(m_mutex);
  std::set<std::string> m_groups GUARDED_BY(m_mutex);
  std::set<std::string> m_contacts GUARDED_BY(m_mutex);
  std::string m_toMe GUARDED_BY(m_mutex);
  std::string m_failingShare GUARDED_BY(m_mutex);
};
