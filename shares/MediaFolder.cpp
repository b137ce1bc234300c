/*
 * Keeps an ordered list of media items whose files live in one folder under a base directory. The
 * location decides whether items can be added: while it is empty, AddItem returns null. Lookups
 * are linear and return the first match, and AddItem puts underscores before a new item's name
 * until no other item here has it.
 */
#include "shares/MediaFolder.h"

#include <unistd.h>

#include "platform/Env.h"
#include "platform/PathJoin.h"

MediaFolder::MediaFolder(std::string name, const std::string& baseDir) : m_name(std::move(name)) {
  SetBaseDir(baseDir);
}

void MediaFolder::SetBaseDir(const std::string& baseDir) {
  // Cleared first, so a refused name or an empty base leaves no location instead of the previous
  // one.
  m_location.clear();
  if (baseDir.empty() || m_name.empty()) return;
  // An album name comes from the user or a page: it names a folder only when it is a safe one.
  if (auto joined = platform::JoinUnder(baseDir, m_name)) m_location = *joined;
}

void MediaFolder::SetDescription(const std::string& description) {
  m_description = description;
  SetModifiedTime(-1);
}

std::int64_t MediaFolder::SetModifiedTime(std::int64_t time) {
  // Any negative time means now; 0 is stored as given.
  m_modifiedTime = time < 0 ? platform::GetEnv().UnixTime() : time;
  return m_modifiedTime;
}

std::shared_ptr<MediaItem> MediaFolder::FindItemByName(const std::string& name) const {
  for (const auto& item : m_items) {
    if (item->GetName() == name) return item;
  }
  return nullptr;
}

std::shared_ptr<MediaItem> MediaFolder::FindItemByPath(const std::string& path) const {
  for (const auto& item : m_items) {
    if (item->SourcePath() == path) return item;
  }
  return nullptr;
}

std::shared_ptr<MediaItem> MediaFolder::AddItem(const std::string& path, bool makeThumbnail, int pixels) {
  if (m_location.empty()) return nullptr;
  std::shared_ptr<MediaItem> item = CreateMediaItem(path, m_location);
  if (!item) return nullptr;
  while (FindItemByName(item->GetName())) item->SetName("_" + item->GetName());
  if (makeThumbnail) item->MakeThumbnail(pixels, false);
  // Counts on from the last item, not from the list's size: after positions 0, 1, 2 lose 1, the
  // next is 3, where the size would repeat 2.
  item->SetPosition(m_items.empty() ? 0 : m_items.back()->GetPosition() + 1);
  m_items.push_back(item);
  return item;
}

bool MediaFolder::RemoveItem(const std::string& name) {
  for (auto it = m_items.begin(); it != m_items.end(); ++it) {
    if ((*it)->GetName() != name) continue;
    (*it)->Cleanup();
    m_items.erase(it);
    SetModifiedTime(-1);
    return true;
  }
  return false;
}

void MediaFolder::DeleteAll() {
  for (const auto& item : m_items) item->Cleanup();
  // rmdir removes an empty directory only, so a folder that still holds other files stays.
  if (!m_location.empty()) rmdir(m_location.c_str());
}
