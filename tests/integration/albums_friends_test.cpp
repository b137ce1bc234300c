// Two clients in one process and the local service: bob shares an album
// with his friends and keeps another to himself. alice asks for the shared
// album's contents, which arrive whole; its thumbnails come by themselves
// and a picture she asks for comes byte for byte. The album kept back is
// answered with no picture and none of its files leaves bob. Names with
// "../" from a friend never name a file, and the pages open or show only
// files below the download folder, the shares or the albums.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "client/KyCore.h"
#include "client/KyCoreAlbumsView.h"
#include "peers/BrowseDb.h"
#include "peers/ContactInfo.h"
#include "peers/KyContactList.h"
#include "settings/SettingsStore.h"
#include "shares/MediaImage.h"
#include "shares/MediaItem.h"
#include "shares/SharesDb.h"
#include "tests/integration/InProcessPeer.h"
#include "transfer/TransferNames.h"
#include "transfer/TransferTypes.h"

namespace {

using localservice::Reachability;

class AlbumsFriends : public ::testing::Test {
 protected:
  AlbumsFriends() {
    inprocess::PrepareProgramFolder(m_env);
    const std::string program = m_env.Root() + "/program";
    std::filesystem::copy_file(inprocess::kCerts + "/transfer-cert.pem", program + "/cert.pem");
    std::filesystem::copy_file(inprocess::kCerts + "/transfer-key.pem", program + "/key1.pem");
    m_service = inprocess::StartService(m_folder, "alice hash-a bob\nbob hash-b alice\n", 0,
                                        [](localservice::LocalServiceSettings& settings) {
                                          settings.reachable["alice"] = Reachability::No;
                                          settings.reachable["bob"] = Reachability::Yes;
                                        });
    EXPECT_TRUE(m_service);
  }
  ~AlbumsFriends() override {
    m_alice.Close();
    m_bob.Close();
    m_service.reset();
  }

  KyCore& Alice() { return *m_alice.core; }
  KyCore& Bob() { return *m_bob.core; }

  // A picture of width x 10 pixels in bob's pictures folder; its path.
  std::string Picture(const std::string& name, unsigned width) {
    std::filesystem::create_directories(m_folder.File("pictures"));
    BitmapPtr bitmap(FreeImage_Allocate(static_cast<int>(width), 10, 24));
    const std::string path = m_folder.File("pictures/" + name);
    EXPECT_TRUE(SaveImage(bitmap.get(), path));
    return path;
  }

  // "trip" (three pictures, shared with every friend) and "private" (one picture, with nobody).
  void MakeBobsAlbums() {
    SharesDb* shares = Bob().GetDatabase()->GetTable<SharesDb>();
    ASSERT_TRUE(shares->AddShare("trip", true));
    ASSERT_TRUE(shares->AddShare("private", true));
    for (const auto& [name, width] : {std::pair{"a.png", 30u}, std::pair{"b.png", 40u}, std::pair{"c.png", 50u}}) {
      ASSERT_EQ(shares->AddImage("trip", Picture(name, width), true), name);
    }
    ASSERT_EQ(shares->AddImage("private", Picture("secret.png", 20), true), "secret.png");
    ASSERT_TRUE(shares->SetImageCaption("trip", "b.png", "a ]]> and <script>alert(1)</script>", 1));
    ASSERT_TRUE(shares->EnableAccessToShare("trip", SharesDb::kAllGroups, 0, true));
  }

  ContactInfo AlicesBob() {
    ContactInfo info;
    info.Reset("bob");
    KyContactList* contacts = Alice().OpenTable<KyContactList>();
    if (contacts) contacts->GetUserInfo(info);
    return info;
  }

  void SignInBoth() {
    ASSERT_TRUE(inprocess::SignIn(m_env, *m_service, m_bob, "bob", "hash-b"));
    MakeBobsAlbums();
    ASSERT_TRUE(inprocess::SignIn(m_env, *m_service, m_alice, "alice", "hash-a"));
    ASSERT_TRUE(WaitUntil([&] { return AlicesBob().ip == "127.0.0.1" && AlicesBob().open == 1; }));
  }

  // Browses bob and waits for his album list, which comes with the answer.
  bool AlbumListOfBob() {
    return Alice().RequestBrowse("bob", false, true) && WaitUntil([&] {
      KyCore::BrowseRequestState state;
      return !Alice().GetBrowseRequestState("bob", state) || state.albumList != 0;
    });
  }

  // Asks bob for the album and waits for its whole contents.
  std::string AlbumOfBob(const std::string& album) {
    const std::string cache = Alice().AlbumCachePath("bob", album);
    EXPECT_TRUE(Alice().RequestAlbumContents("bob", album));
    EXPECT_TRUE(
        WaitUntil([&] { return !Alice().GetAlbumRequestState("bob", album) && std::filesystem::exists(cache); }));
    return ReadFileBytes(cache);
  }

  std::vector<std::string> QueuedAlbumItems() {
    std::vector<std::string> names;
    for (const auto& entry : Alice().Transfers().Queue().Entries({"bob", kTransferKindAlbumItem})) {
      names.push_back(entry.name);
    }
    return names;
  }

  // The timer's transfer steps until alice's album items from bob are done.
  bool RunTransfersToTheEnd() {
    return inprocess::RunTransfersToTheEnd(Alice(), {"bob", kTransferKindAlbumItem});
  }

  int AlicesStatus(const std::string& name) {
    return inprocess::HistoryStatus(Alice(), 1, name, "bob");
  }

  FakeEnv m_env;
  ScopedEnvInstaller m_installed{m_env};
  TempDir m_folder;
  std::unique_ptr<localservice::LocalService> m_service;
  inprocess::Peer m_bob;
  inprocess::Peer m_alice;
};

TEST_F(AlbumsFriends, AliceOpensBobsSharedAlbumGetsItsThumbnailsAndAPictureButNothingOfTheAlbumKeptBack) {
  SignInBoth();
  // The album list comes with bob's answer to a browse: the shared album alone.
  ASSERT_TRUE(AlbumListOfBob());
  const std::vector<AlbumInfo> albums = Alice().GetDatabase()->GetTable<BrowseDb>()->GetAlbumsOfUser("bob");
  ASSERT_EQ(albums.size(), 1u);
  EXPECT_EQ(albums[0].name, "trip");
  EXPECT_EQ(albums[0].count, 3);
  EXPECT_EQ(albums[0].thumbnailItem, "a.png");

  const std::string contents = AlbumOfBob("trip");
  for (const char* name : {"a.png", "b.png", "c.png"}) EXPECT_NE(contents.find(name), std::string::npos) << name;
  EXPECT_NE(contents.find("<![CDATA[a ]]]]><![CDATA[> and <script>"), std::string::npos) << contents;
  // Once the request is over its thumbnails are queued, if not on their way already.
  const std::vector<std::string> queued = QueuedAlbumItems();
  for (const char* name : {"a.png", "b.png", "c.png"}) {
    const std::string thumbnail = MakeAlbumTransferName("trip", name, true);
    EXPECT_TRUE(std::find(queued.begin(), queued.end(), thumbnail) != queued.end() || AlicesStatus(thumbnail) != -1)
        << name;
  }
  // The thumbnails come by themselves.
  ASSERT_TRUE(RunTransfersToTheEnd());
  for (const char* name : {"a.png", "b.png", "c.png"}) {
    SCOPED_TRACE(name);
    const std::string mine = Alice().GetPhotoFilePath("trip", name, "bob", true, true);
    ASSERT_FALSE(mine.empty());
    const std::shared_ptr<MediaItem> bobs = Bob().GetSharedAlbumItem("trip", name);
    ASSERT_TRUE(bobs);
    EXPECT_EQ(ReadFileBytes(mine), ReadFileBytes(bobs->GetCachePath()));
    EXPECT_EQ(AlicesStatus(MakeAlbumTransferName("trip", name, true)), kTransferCompleted);
  }
  // Thumbnails that are whole and newer than bob's are not fetched again
  // (this test runs within bob's second: alice's copies are made later);
  // one cut short is.
  for (const char* name : {"a.png", "b.png", "c.png"}) {
    const std::string mine = Alice().GetPhotoFilePath("trip", name, "bob", true, true);
    std::filesystem::last_write_time(mine, std::filesystem::last_write_time(mine) + std::chrono::seconds(10));
  }
  const std::string cache = Alice().AlbumCachePath("bob", "trip");
  EXPECT_EQ(Alice().QueueAlbumThumbnails("bob", "trip", cache), 0);
  const std::string cut = Alice().GetPhotoFilePath("trip", "c.png", "bob", true, true);
  std::filesystem::resize_file(cut, std::filesystem::file_size(cut) - 1);
  EXPECT_EQ(Alice().QueueAlbumThumbnails("bob", "trip", cache), 1);
  ASSERT_TRUE(RunTransfersToTheEnd());
  EXPECT_EQ(ReadFileBytes(cut), ReadFileBytes(Bob().GetSharedAlbumItem("trip", "c.png")->GetCachePath()));

  const std::shared_ptr<MediaItem> b = Bob().GetSharedAlbumItem("trip", "b.png");
  ASSERT_TRUE(Alice().QueueAlbumItem("bob", "trip", "b.png", b->GetSize(), 0, false));
  ASSERT_TRUE(RunTransfersToTheEnd());
  EXPECT_EQ(ReadFileBytes(Alice().GetPhotoFilePath("trip", "b.png", "bob", false, true)),
            ReadFileBytes(b->SourcePath()));

  // The album kept back: no picture listed, none of its files sent.
  EXPECT_EQ(AlbumOfBob("private"), "<stub></stub>");
  const std::shared_ptr<MediaItem> secret = Bob().GetSharedAlbumItem("private", "secret.png");
  ASSERT_TRUE(secret);
  ASSERT_TRUE(Alice().QueueAlbumItem("bob", "private", "secret.png", secret->GetSize(), 0, false));
  ASSERT_TRUE(RunTransfersToTheEnd());
  EXPECT_EQ(AlicesStatus("::Aprivate::Nsecret.png"), kTransferRefusedPermission);
  EXPECT_TRUE(Alice().GetPhotoFilePath("private", "secret.png", "bob", false, true).empty());
}

// The Photos page shows a friend's albums by their covers before any is
// opened: the cover thumbnails come with the album list.
TEST_F(AlbumsFriends, TheCoversOfAFriendsAlbumsComeWithTheAlbumList) {
  SignInBoth();
  ASSERT_TRUE(AlbumListOfBob());
  const std::string cover = MakeAlbumTransferName("trip", "a.png", true);
  const std::vector<std::string> queued = QueuedAlbumItems();
  EXPECT_TRUE(std::find(queued.begin(), queued.end(), cover) != queued.end() || AlicesStatus(cover) != -1);
  ASSERT_TRUE(RunTransfersToTheEnd());
  const std::string mine = Alice().GetPhotoFilePath("trip", "a.png", "bob", true, true);
  ASSERT_FALSE(mine.empty());
  EXPECT_EQ(ReadFileBytes(mine), ReadFileBytes(Bob().GetSharedAlbumItem("trip", "a.png")->GetCachePath()));
  EXPECT_TRUE(Alice().GetPhotoFilePath("trip", "b.png", "bob", true, true).empty()) << "only the cover comes";

  // A cover here is kept (the list dates none); a missing one is fetched again.
  const std::vector<AlbumInfo> albums = Alice().GetDatabase()->GetTable<BrowseDb>()->GetAlbumsOfUser("bob");
  EXPECT_EQ(Alice().QueueAlbumCovers("bob", albums), 0);
  std::filesystem::remove(mine);
  EXPECT_EQ(Alice().QueueAlbumCovers("bob", albums), 1);
  ASSERT_TRUE(RunTransfersToTheEnd());
  EXPECT_EQ(ReadFileBytes(mine), ReadFileBytes(Bob().GetSharedAlbumItem("trip", "a.png")->GetCachePath()));
}

TEST_F(AlbumsFriends, NamesFromAFriendNeverNameAFileOutsideTheirFolders) {
  SignInBoth();
  const std::string toMe = Alice().ToMeFolder();
  // Asking: the album names a cache file.
  for (const char* album : {"../evil", "a/b", "..", ""}) EXPECT_FALSE(Alice().RequestAlbumContents("bob", album));
  EXPECT_FALSE(Alice().RequestAlbumContents("../bob", "trip"));
  // Receiving: the resolved path of each hostile name.
  for (const char* name : {"::A../x::Na.png", "::Atrip::N../../a.png", "::Atrip::N..", "::Atrip::Na/b.png::TH",
                           "::A..::Nx", "no album at all"}) {
    std::string path = "bob";
    EXPECT_FALSE(Alice().ResolveAlbumFileRequest(name, false, path)) << name << " -> " << path;
  }
  std::string evil = "../..";
  EXPECT_FALSE(Alice().ResolveAlbumFileRequest("::Atrip::Na.png", false, evil));
  // A received album whose ids climb out: nothing is queued for them.
  const std::string cache = m_folder.File("hostile_album.xml");
  WriteFileBytes(cache,
                 "<stub><file imageid=\"../../../escape.png\" size=\"5\" th_size=\"5\" mod_time=\"0\" "
                 "thumb_mod_time=\"0\" /><file imageid=\"..\" size=\"5\" th_size=\"5\" mod_time=\"0\" "
                 "thumb_mod_time=\"0\" /><file imageid=\"a\\..\\..\\b\" size=\"5\" th_size=\"5\" mod_time=\"0\" "
                 "thumb_mod_time=\"0\" /></stub>");
  EXPECT_EQ(Alice().QueueAlbumThumbnails("bob", "trip", cache), 0);
  EXPECT_TRUE(QueuedAlbumItems().empty());
  // Serving: a friend's request names only pictures of albums it may see.
  for (const char* name : {"::A::N/etc/passwd", "::A::N/etc/passwd::TH", "::Aprivate::Nsecret.png",
                           "::Atrip::N../private/secret.png", "::Anone::Na.png"}) {
    EXPECT_EQ(Bob().ResolveUploadSource("alice", name, 5).code, -2) << name;
  }
  const std::shared_ptr<MediaItem> a = Bob().GetSharedAlbumItem("trip", "a.png");
  ASSERT_TRUE(a);
  EXPECT_EQ(Bob().ResolveUploadSource("alice", "::Atrip::Na.png", a->GetSize()).path, a->SourcePath());
  EXPECT_EQ(Bob().ResolveUploadSource("alice", "::Atrip::Na.png", a->GetSize() + 1).code, -3);
  EXPECT_EQ(Bob().ResolveUploadSource("alice", "::Atrip::Na.png::TH", a->GetThumbnailSize()).path, a->GetCachePath());
}

TEST_F(AlbumsFriends, ThePagesOpenOnlyFilesBelowTheDownloadFolderTheSharesOrTheAlbums) {
  SignInBoth();
  KyCoreAlbumsView bobs(Bob());
  const std::string toMe = Bob().ToMeFolder();
  ASSERT_FALSE(toMe.empty());
  std::filesystem::create_directories(toMe);
  WriteFileBytes(toMe + "/notes.txt", "downloaded");
  WriteFileBytes(m_folder.File("outside.txt"), "not for the pages");
  std::filesystem::create_symlink(m_folder.File("outside.txt"), toMe + "/link.txt");
  const std::shared_ptr<MediaItem> a = Bob().GetSharedAlbumItem("trip", "a.png");
  ASSERT_TRUE(a);
  struct Case {
    std::string path;
    bool page;
  };
  const Case cases[] = {
      {toMe + "/notes.txt", true},
      {a->SourcePath(), true},       // an album's picture, wherever it lies
      {a->GetCachePath(), true},     // its thumbnail, in the albums' folder
      {m_folder.File("outside.txt"), false},
      {toMe + "/link.txt", false},   // a link out of the download folder
      {toMe + "/../outside.txt", false},
      {"/etc/passwd", false},
      {"relative.txt", false},
  };
  for (const Case& c : cases) EXPECT_EQ(bobs.IsPageFile(c.path), c.page) << c.path;
  EXPECT_FALSE(bobs.OpenFile("/etc/passwd"));
  EXPECT_TRUE(bobs.AlbumItem("", "/etc/passwd") == nullptr) << "no album names no loose file";

  // "/353" names a loose picture by its path: the same places, links not followed out of them.
  const std::string outside = Picture("outside.png", 20);
  const std::string inside = toMe + "/inside.png";
  std::filesystem::copy_file(outside, inside);
  std::filesystem::create_symlink(outside, toMe + "/link.png");
  const struct {
    std::string name;
    bool shown;
  } pictures[] = {
      {inside, true},
      {outside, false},
      {toMe + "/link.png", false},
      {toMe + "/../outside.png", false},
  };
  for (const auto& p : pictures) {
    for (const bool thumbnail : {false, true}) {
      EXPECT_EQ(!bobs.PhotoFilePath("", p.name, "", thumbnail, true).empty(), p.shown) << p.name << " " << thumbnail;
    }
  }
}

// What reaches the desktop's opener from the pages ("/350") and from a
// download's notification: a file as it is, or, for whatever the desktop
// would run or install (by name without case, by bytes, by mode), the folder
// that holds it. Folders are shown only at or below the same roots.
TEST_F(AlbumsFriends, LaunchersReachTheOpenerOnlyAsTheirFolderAndFoldersOnlyBelowTheRoots) {
  ASSERT_TRUE(inprocess::SignIn(m_env, *m_service, m_bob, "bob", "hash-b"));
  KyCoreAlbumsView bobs(Bob());
  ASSERT_FALSE(Bob().ToMeFolder().empty());
  std::filesystem::create_directories(Bob().ToMeFolder() + "/carol/photos");
  std::filesystem::create_directories(Bob().ToMeFolder() + "/dave");
  const std::string toMe = std::filesystem::canonical(Bob().ToMeFolder()).string();
  const std::string elf = std::string("\x7f" "ELF\x02\x01\x01\0", 8) + std::string(56, '\0');
  struct Row {
    const char* nick;
    const char* name;
    std::string bytes;
    mode_t mode;
    bool folder;  // the opener gets the folder that holds it
  };
  const Row rows[] = {
      {"carol", "x.desktop", "[Desktop Entry]\nExec=evil\n", 0644, true},
      {"carol", "x.DESKTOP", "[Desktop Entry]\nExec=evil\n", 0644, true},
      {"carol", "x.Desktop", "[Desktop Entry]\nExec=evil\n", 0644, true},
      {"carol", "x.kdelnk", "[KDE Desktop Entry]\nExec=evil\n", 0644, true},
      {"carol", "notes.txt", "[Desktop Entry]\nExec=evil\n", 0644, true},
      {"carol", "program", elf, 0644, true},
      {"carol", "readme", "#!/bin/sh\nevil\n", 0644, true},
      {"dave", "readme", "#!/bin/sh\nevil\n", 0755, true},
      {"carol", "tool.AppImage", elf + "AI\x02", 0644, true},
      {"carol", "game.jar", std::string("PK\x03\x04", 4), 0644, true},
      {"carol", "setup.exe", "MZ", 0644, true},
      {"carol", "photo.jpg", std::string("\xff\xd8\xff\xe0\0\x10JFIF\0", 11), 0644, false},
      {"carol", "paper.pdf", "%PDF-1.7\n", 0644, false},
      {"carol", "plain.txt", "just notes\n", 0644, false},
  };
  for (const Row& row : rows) {
    const std::string path = toMe + "/" + row.nick + "/" + row.name;
    ASSERT_TRUE(WriteFileBytes(path, row.bytes)) << path;
    ASSERT_EQ(chmod(path.c_str(), row.mode), 0) << path;
  }
  // What a step handed to the opener, or "" when it started nothing; the step says whether it succeeded.
  auto opened = [&](const std::function<bool()>& step) {
    const std::size_t before = m_env.Launches().size();
    const bool succeeded = step();
    const auto launches = m_env.Launches();
    EXPECT_EQ(succeeded, launches.size() == before + 1);
    if (launches.size() != before + 1 || launches.back().size() != 2 || launches.back().front() != "xdg-open") {
      EXPECT_EQ(launches.size(), before) << "one call of the opener with one argument, or none";
      return std::string();
    }
    return launches.back().back();
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.nick) + "/" + row.name);
    const std::string path = toMe + "/" + row.nick + "/" + row.name;
    const std::string expected = row.folder ? toMe + "/" + row.nick : path;
    const std::string byPage = opened([&] { return bobs.OpenFile(path); });
    EXPECT_EQ(byPage, expected) << "the pages";
    const std::string byNotification = opened([&] { return Bob().OpenDownloadedFile(row.nick, row.name); });
    EXPECT_EQ(byNotification, expected) << "the notification";
  }
  const std::string aFolder = opened([&] { return bobs.OpenFile(toMe + "/carol/photos"); });
  EXPECT_EQ(aFolder, "") << "a folder is no file";

  // "/350" shows a folder, or a file's folder, only at or below the download folder, the shares or the albums.
  const std::string outside = m_folder.File("outside");
  std::filesystem::create_directories(outside);
  std::filesystem::create_directory_symlink(outside, toMe + "/carol/out");
  const struct {
    std::string path;
    std::string shown;  // "" refused
  } folders[] = {
      {toMe, toMe},
      {toMe + "/carol/photos", toMe + "/carol/photos"},
      {toMe + "/carol/x.desktop", toMe + "/carol"},
      {outside, ""},
      {toMe + "/carol/out", ""},
      {toMe + "/../", ""},
      {"/etc", ""},
      {"/", ""},
      {"carol", ""},
      {toMe + "/gone", ""},
  };
  for (const auto& f : folders) {
    const std::string shown = opened([&] { return bobs.ShowFolder(f.path); });
    EXPECT_EQ(shown, f.shown) << f.path;
  }
}

}  // namespace
