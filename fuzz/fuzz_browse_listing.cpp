// A friend's browse listing merged into the browse database: whatever the
// listing holds, the parse ends, and every row it leaves is a tree path of
// safe components under a parent row of that friend, within the path bound,
// its numbers within their bounds (a folder's size may be a sum of them).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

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

struct Setup {
  std::string dir;
  std::string listing;
  Database database;
  BrowseDb* browse = nullptr;
};

Setup& Open() {
  static Setup* setup = [] {
    auto* s = new Setup;
    // In memory where the machine has it: every input writes the database.
    std::string pattern = (std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") +
                          std::string("/fuzz-browse-listing-XXXXXX");
    if (!mkdtemp(pattern.data())) std::abort();
    s->dir = pattern;
    static std::string removeAtExit = s->dir;
    std::atexit([] { std::filesystem::remove_all(removeAtExit); });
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
                    "SELECT child.path, child.name, parent.path, child.type, child.size, child.dateMod, child.dateAdd "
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Setup& setup = Open();
  {
    std::ofstream out(setup.listing, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  if (!setup.browse->DeleteEntry("bob", "")) std::abort();
  // Into an empty tree, then again over what the first parse stored.
  for (int pass = 0; pass < 2; ++pass) {
    const int result = setup.browse->ParseBrowseXML(setup.listing, "u-bob");
    if (result != 0 && result != 1) std::abort();
    CheckTree(setup);
  }
  return 0;
}
