// Albums over real pictures: adding, captions, order, rescans and hash failures.
#include <gtest/gtest.h>

#include <filesystem>

#include "shares/MediaImage.h"
#include "tests/shares/ScanFixture.h"

namespace {

class AlbumsTest : public ScanFixture {
 protected:
  void SetUp() override {
    ScanFixture::SetUp();
    m_env.SetFolder(platform::Folder::Documents, m_dir.path() + "/docs");
    ASSERT_TRUE(m_shares->AddShare("trip", true));
    for (const char* name : {"a.png", "b.png", "c.png"}) {
      BitmapPtr bitmap(FreeImage_Allocate(20, 10, 24));
      ASSERT_TRUE(SaveImage(bitmap.get(), m_dir.path() + "/" + name));
    }
  }
  std::vector<std::string> Names() {
    std::vector<std::shared_ptr<MediaItem>> items;
    EXPECT_TRUE(m_shares->GetAlbumItems("trip", items));
    std::vector<std::string> names;
    for (const auto& item : items) names.push_back(item->GetName());
    return names;
  }
};

TEST_F(AlbumsTest, AddCaptionReorderAndLoadAgain) {
  for (const char* name : {"a.png", "b.png", "c.png"}) {
    EXPECT_EQ(m_shares->AddImage("trip", m_dir.path() + "/" + name, true), name);
  }
  EXPECT_TRUE(m_shares->SetImageCaption("trip", "b.png", "beach", 1));
  EXPECT_TRUE(m_shares->SetAlbumDescription("trip", "summer", 1));
  EXPECT_EQ(m_shares->GetAlbumItem("trip", "b.png")->GetCaption(), "beach");

  EXPECT_FALSE(m_shares->SetAlbumOrder("trip", {"c.png", "c.png", "a.png"})) << "a name twice";
  EXPECT_FALSE(m_shares->SetAlbumOrder("trip", {"c.png", "a.png"})) << "one name short";
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.png", "b.png", "c.png"}));
  EXPECT_TRUE(m_shares->SetAlbumOrder("trip", {"c.png", "a.png", "b.png"}));
  EXPECT_EQ(Names(), (std::vector<std::string>{"c.png", "a.png", "b.png"}));
  EXPECT_EQ(Column("SELECT name FROM \"album_trip\" ORDER BY position;"),
            (std::vector<std::string>{"c.png", "a.png", "b.png"}));

  // Loading twice keeps one item per row.
  EXPECT_FALSE(m_shares->LoadAlbums());
  EXPECT_FALSE(m_shares->LoadAlbums());
  EXPECT_EQ(Names(), (std::vector<std::string>{"c.png", "a.png", "b.png"}));
  EXPECT_EQ(m_shares->GetAlbumItem("trip", "b.png")->GetCaption(), "beach");
  EXPECT_EQ(Query("SELECT number || ' ' || th_name FROM FromMeAlbums WHERE name='trip';"), "3 c.png");

  EXPECT_TRUE(m_shares->MoveImage("trip", "a.png", "RROT", ""));
  EXPECT_EQ(Query("SELECT original FROM \"album_trip\" WHERE name='a.png';"), "0");
  EXPECT_TRUE(m_shares->MoveImage("trip", "a.png", "FROMALBUM", ""));
  EXPECT_EQ(m_shares->CountAlbumItems(""), 2);
  EXPECT_FALSE(m_shares->MoveImage("trip", "b.png", "TWIST", ""));
}

TEST_F(AlbumsTest, AFriendsListAlwaysNamesTheFriend) {
  EXPECT_TRUE(m_shares->GetAlbumNames("", 1).empty());
  EXPECT_EQ(m_shares->GetAllAlbumNames().size(), 1u);
}

TEST_F(AlbumsTest, AFileThatCannotBeHashedKeepsItsItemAndRow) {
  ASSERT_EQ(m_shares->AddImage("trip", m_dir.path() + "/a.png", true), "a.png");
  ASSERT_EQ(m_shares->AddImage("trip", m_dir.path() + "/b.png", false), "b.png");
  SetUnreadable(m_dir.path() + "/b.png");
  EXPECT_FALSE(m_shares->LoadAlbums());
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.png", "b.png"}));
  EXPECT_EQ(Query("SELECT deleted FROM \"album_trip\" WHERE name='b.png';"), "0");
}

}  // namespace
