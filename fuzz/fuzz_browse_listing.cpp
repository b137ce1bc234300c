// Two browse listings of a friend merged into the browse database one after
// the other (the input holds both, split at kSeparator; without one, the same
// listing twice), so that what the second leaves out of the first is marked
// and cleared: whatever the listings hold, each parse ends, and every row it
// leaves is a tree path of safe components under a parent row of that
// friend, within the path bound, its numbers within their bounds (a folder's
// size may be a sum of them), and no file row stays marked missing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/FuzzWorkFolder.h"
#include "peers/BrowseDb.h"
#include "peers/ContactInfo.h"
#include "peers/KyContactList.h"
#include "platform/NameRules.h"
#include "settings/SettingsStore.h"
#include "shares/ListedNumbers.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"
#include "storage/DbReadLock.h"
#include "storage/SqlStatement.h"

namespace {

constexpr std::string_view kSeparator = "\n--next listing--\n";

struct Setup {
  std::string dir;
  std::string listing;
  Database database;
  BrowseDb* browse = nullptr;
};

Setup& Open() {
  static Setup* setup = [] {
    auto* s = new Setup;
    s->dir = FuzzWorkFolder();
    s->listing = s->dir + "/listing.xml";
    s->database.InstallTable(std::make_unique<SettingsStore>());
    s->database.InstallTable(std::make_unique<SharesDb>());
    s->database.InstallTable(std::make_unique<KyContactList>());
    auto browse = std::make_unique<BrowseDb>();
    s->browse = browse.get();
    s->database.InstallTable(std::move(browse));
    std::filesystem::create_directories(s->dir + "/config");
    if (!s->database.Init(s->dir + "/config", "fuzzer")) std::abort();
    ContactInfo bob;
    bob.userid = "u-bob";
    bob.nick = "bob";
    bob.status = 2;
    if (!s->database.GetTable<KyContactList>()->UpdateContact(bob)) std::abort();
    return s;
  }();
  return *setup;
}

void CheckTree(Setup& setup) {
  DbReadLock lock(setup.database);
  SqlStatement rows(lock.Connection(),
                    "SELECT child.path, child.name, parent.path, child.type, child.size, child.dateMod, child.dateAdd, "
                    "child.status "
                    "FROM BrowseData AS child LEFT JOIN BrowseData AS parent "
                    "ON parent.id=child.parent WHERE child.nick='bob' AND child.path<>'';",
                    {});
  while (rows.Step() == SQLITE_ROW) {
    const std::string path = rows.Text(0);
    const std::string name = rows.Text(1);
    if (path.size() > 4096 || !platform::IsFriendTreeComponent(name)) {
      std::abort();
    }
    const std::int64_t size = rows.Int64(4);
    const bool file = rows.Int64(3) == 0;
    if (size < 0 || (file && size > listed::kMaxSize)) std::abort();
    // Files a full listing left out are deleted before its parse ends.
    if (file && rows.Int64(7) == BrowseDb::kStatusMissing) std::abort();
    for (int column : {5, 6}) {
      if (rows.Int64(column) < 0 || rows.Int64(column) > listed::kMaxTime) std::abort();
    }
    // Orphans of a folder that went may wait for the next clean-up; a row
    // with a parent lies right below it.
    if (rows.IsNull(2)) continue;
    const std::string parent = rows.Text(2);
    if (path != (parent.empty() ? name : parent + "\\" + name)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MoveUserFoldersIntoWorkFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Setup& setup = Open();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find(kSeparator);
  const std::string_view listings[] = {
      input.substr(0, split),
      split == std::string_view::npos ? input : input.substr(split + kSeparator.size())};
  if (!setup.browse->DeleteEntry("bob", "")) std::abort();
  // Into an empty tree, then the second over what the first parse stored.
  for (const std::string_view listing : listings) {
    {
      std::ofstream out(setup.listing, std::ios::binary | std::ios::trunc);
      out.write(listing.data(), static_cast<std::streamsize>(listing.size()));
    }
    const int result = setup.browse->ParseBrowseXML(setup.listing, "u-bob");
    if (result != 0 && result != 1) std::abort();
    CheckTree(setup);
  }
  return 0;
}
