// Thumbnails, photo edits and hostile pictures, on small pictures the tests draw.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>

#include "shares/MediaCache.h"
#include "shares/MediaFolder.h"
#include "shares/MediaImage.h"
#include "shares/MediaKind.h"
#include "shares/MediaLimits.h"
#include "shares/PhotoItem.h"
#include "shares/VideoItem.h"
#include "tests/shares/TinyClip.h"
#include "tests/support/TempDir.h"

namespace {

// Left half red, right half blue, so a rotation shows where the halves went.
void DrawPicture(const std::string& path, int width, int height) {
  // FreeImage counts rows from the bottom, but every row drawn here is alike, so y needs no flip
  // as it does in PixelAt.
  BitmapPtr bitmap(FreeImage_Allocate(width, height, 24));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      RGBQUAD color{};
      // The halves meet at width / 2: for a width of 16, columns 0 to 7 are red and 8 to 15 blue.
      // The other channels stay zero from the initialiser, so a test can look at one channel to
      // tell the halves apart.
      if (x < width / 2) color.rgbRed = 255; else color.rgbBlue = 255;
      FreeImage_SetPixelColor(bitmap.get(), x, y, &color);
    }
  }
  // A failed ASSERT leaves only this helper, not the test that called it; the test is marked as
  // failed but goes on.
  ASSERT_TRUE(SaveImage(bitmap.get(), path)) << path;
}

// The colour at (x, y) counted from the top left.
RGBQUAD PixelAt(const std::string& path, int x, int y) {
  // The format is taken from the file's content, so the check still works if a copy carries an
  // extension that doesn't match what was written.
  BitmapPtr bitmap(FreeImage_Load(FreeImage_GetFileType(path.c_str(), 0), path.c_str(), 0));
  RGBQUAD color{};
  EXPECT_TRUE(bitmap);
  // FreeImage's row 0 is the bottom one, hence the flip: in a picture 64 high, y = 8 from the top
  // is row 55. If the file doesn't load, the failure is recorded and black is returned.
  if (bitmap) FreeImage_GetPixelColor(bitmap.get(), x, FreeImage_GetHeight(bitmap.get()) - 1 - y, &color);
  return color;
}

// A file that can't be loaded gives {0, 0}, which matches no size the tests expect, so a missing
// picture shows up as a failed comparison.
std::pair<unsigned, unsigned> SizeOf(const std::string& path) {
  BitmapPtr bitmap(FreeImage_Load(FreeImage_GetFileType(path.c_str(), 0), path.c_str(), 0));
  return bitmap ? std::make_pair(FreeImage_GetWidth(bitmap.get()), FreeImage_GetHeight(bitmap.get()))
                : std::make_pair(0u, 0u);
}

// Sets both the access and the modification time, in whole seconds since 1970, so the order of
// source and thumbnail doesn't depend on how fast the test runs.
void SetFileTime(const std::string& path, time_t time) {
  utimbuf times{time, time};
  ASSERT_EQ(utime(path.c_str(), &times), 0);
}

class AlbumMediaTest : public ::testing::Test {
 protected:
  // The file is named relative to the test's directory. EXPECT_TRUE records a refused file but
  // doesn't stop the test, so the returned pointer can be null.
  std::shared_ptr<MediaItem> Item(const std::string& file) {
    auto item = m_folder.AddItem(m_dir.path() + "/" + file, false, 0);
    EXPECT_TRUE(item) << file;
    return item;
  }
  // Must stay above m_folder: members are initialised in the order they are declared, and the
  // folder's initialiser calls m_dir.path(). Destruction runs the other way round, so the folder
  // goes first.
  TempDir m_dir;
  MediaFolder m_folder{"album", m_dir.path()};
};

TEST(MediaKindTest, KindsByExtension) {
  // Letter case doesn't matter, and only the last part of the path counts: "dir.png/file" has a
  // dot in its directory but no extension of its own.
  const std::pair<const char*, MediaKind> cases[] = {
      {"Photo.JPG", kMediaPhoto}, {"clip.MPEG", kMediaVideo}, {"noextension", kMediaNone},
      {"a.zip", kMediaNone},      {"dir.png/file", kMediaNone}, {"x.tiff", kMediaPhoto}};
  for (const auto& [path, kind] : cases) EXPECT_EQ(GetMediaKind(path), kind) << path;
}

TEST_F(AlbumMediaTest, NamesAreMadeUniqueWithLeadingUnderscores) {
  DrawPicture(m_dir.path() + "/a.jpg", 16, 16);
  std::filesystem::create_directories(m_dir.path() + "/other");
  DrawPicture(m_dir.path() + "/other/A.jpg", 16, 16);
  EXPECT_EQ(Item("a.jpg")->GetName(), "a.jpg");
  // The name is put in lower case before it is compared, so A.jpg from another directory clashes
  // with a.jpg and gets an underscore.
  EXPECT_EQ(Item("other/A.jpg")->GetName(), "_a.jpg");
  // Adding the same file again makes another item. Both "a.jpg" and "_a.jpg" are taken by now, so
  // a second underscore is needed.
  EXPECT_EQ(Item("a.jpg")->GetName(), "__a.jpg");
}

TEST_F(AlbumMediaTest, AnAlbumNameThatIsNoSafeFolderNameAddsNothing) {
  // The picture exists and is valid, so the refusals below can only come from the album's name.
  DrawPicture(m_dir.path() + "/a.jpg", 16, 16);
  for (const char* name : {"..", "a/b", "", "x\\y"}) {
    MediaFolder folder(name, m_dir.path());
    EXPECT_EQ(folder.GetLocation(), "") << name;
    EXPECT_FALSE(folder.AddItem(m_dir.path() + "/a.jpg", true, 80)) << name;
  }
}

TEST_F(AlbumMediaTest, ThumbnailIsReusedUntilTheSourceIsNewerOrAnotherSizeIsAsked) {
  const std::string source = m_dir.path() + "/p.png";
  DrawPicture(source, 400, 200);
  SetFileTime(source, 1000000);
  auto item = Item("p.png");
  ASSERT_TRUE(item->MakeThumbnail(80, false));
  const std::string thumb = item->GetCachePath();
  // The size asked for is that of the longer side: 400 x 200 at 80 becomes 80 x 40. The item's own
  // width stays that of the source.
  EXPECT_EQ(SizeOf(thumb), std::make_pair(80u, 40u));
  EXPECT_EQ(item->GetWidth(), 400u);
  // A marker time, newer than the source's 1000000 but far in the past: had the thumbnail been
  // written again, it would carry the present time instead.
  SetFileTime(thumb, 2000000);

  ASSERT_TRUE(item->MakeThumbnail(80, false));
  struct stat st {};
  ASSERT_EQ(stat(thumb.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 2000000) << "reused, not written again";

  // The thumbnail is still newer than its source, so only the change from 80 to 100 can cause the
  // rewrite. It goes to the same path.
  ASSERT_TRUE(item->MakeThumbnail(100, false));
  EXPECT_EQ(SizeOf(thumb), std::make_pair(100u, 50u)) << "another size is made anew";

  SetFileTime(thumb, 2000000);
  SetFileTime(source, 3000000);
  // The source's time was changed behind the item's back, so the item reads it again before the
  // thumbnail's age is judged.
  item->ReadFileTimeAndSize();
  ASSERT_TRUE(item->MakeThumbnail(100, false));
  ASSERT_EQ(stat(thumb.c_str(), &st), 0);
  EXPECT_NE(st.st_mtime, 2000000) << "a newer source makes it anew";
}

TEST_F(AlbumMediaTest, RotationsTurnTheSameWayOnTheLosslessAndTheDecodedPath) {
  // The JPEG takes the lossless path and the PNG the decoded one. redAt tells where the red half
  // must end up: 0 for the top, 1 for the bottom.
  for (const char* file : {"r.jpg", "r.png"}) {
    for (const auto& [operation, redAt] : {std::pair<const char*, int>{"LROT", 1}, {"RROT", 0}}) {
      SCOPED_TRACE(std::string(file) + " " + operation);
      // Both sides are multiples of 16, so the JPEG has no partial blocks at its edges that a
      // lossless turn would have to treat specially.
      DrawPicture(m_dir.path() + "/" + file, 64, 32);
      // file[2] is the first letter of the extension, 'j' or 'p', so the four rounds use four
      // folders, such as "rotLROTj", and no round meets another's copies.
      MediaFolder folder(std::string("rot") + operation + file[2], m_dir.path());
      auto item = folder.AddItem(m_dir.path() + "/" + file, true, 80);
      ASSERT_TRUE(item);
      ASSERT_TRUE(item->Edit(operation, ""));
      EXPECT_FALSE(item->IsOriginal());
      EXPECT_EQ(SizeOf(item->SourcePath()), std::make_pair(32u, 64u));
      // Turned left, the red left half lies at the bottom; turned right, at the top.
      const RGBQUAD top = PixelAt(item->SourcePath(), 16, 8);
      // After the turn the picture is 32 x 64 and the colours meet at y = 32. Rows 8 and 56 lie
      // well inside each half, and the limit of 200 instead of 255 leaves room for JPEG loss.
      const RGBQUAD bottom = PixelAt(item->SourcePath(), 16, 56);
      EXPECT_GT((redAt == 0 ? top : bottom).rgbRed, 200);
      EXPECT_GT((redAt == 0 ? bottom : top).rgbBlue, 200);
      // A second edit reads and writes the same copy.
      ASSERT_TRUE(item->Edit(operation, ""));
      // Two quarter turns bring back 64 x 32. Had the second edit started from the user's file
      // again, the size would still be 32 x 64.
      EXPECT_EQ(SizeOf(item->SourcePath()), std::make_pair(64u, 32u));
    }
  }
}

TEST_F(AlbumMediaTest, CropAndResize) {
  DrawPicture(m_dir.path() + "/c.png", 400, 200);
  DrawPicture(m_dir.path() + "/c.jpg", 400, 200);
  DrawPicture(m_dir.path() + "/t.png", 200, 400);
  DrawPicture(m_dir.path() + "/s.png", 300, 300);
  struct Case {
    const char* file;
    const char* operation;
    const char* parameter;
    bool ok;
    std::pair<unsigned, unsigned> size;
  };
  // RESIZE gives the longer side: 200 x 400 at 100 becomes 50 x 100. CROP2 takes left, top, right
  // and bottom; empty fields are skipped and extra ones ignored, so "1;;2;30;40;5" gives 30 - 1 =
  // 29 by 40 - 2 = 38. For the JPEG, 20 moves down to 16, which gives 100 - 16 = 84 by 60 - 16 =
  // 44. A right edge of 900 lies outside the 400-pixel width and is refused.
  const Case cases[] = {
      {"c.png", "RESIZE", "100", true, {100, 50}},
      {"t.png", "RESIZE", "100", true, {50, 100}},
      {"s.png", "RESIZE", "100", true, {100, 100}},
      {"c.png", "RESIZE", "0", false, {}},
      {"c.png", "RESIZE", "abc", false, {}},
      {"c.png", "RESIZE", "5000", false, {}},  // above the longest side allowed
      {"c.jpg", "RESIZE", "100", true, {100, 50}},  // decoded: no lossless resize
      {"c.jpg", "RESIZE", "5000", false, {}},
      {"c.png", "CROP2", "1;2;3", false, {}},
      {"c.png", "CROP2", "1;;2;30;40;5", true, {29, 38}},
      // Lossless: left and top move down to the 16-pixel MCU grid.
      {"c.jpg", "CROP2", "20;20;100;60", true, {84, 44}},
      {"c.jpg", "CROP2", "0;0;900;60", false, {}},
      {"c.png", "SHRINK", "", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.operation + " " + c.parameter);
    MediaFolder folder("edit", m_dir.path());
    auto item = folder.AddItem(m_dir.path() + "/" + c.file, true, 80);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->Edit(c.operation, c.parameter), c.ok);
    if (c.ok) {
      EXPECT_EQ(SizeOf(item->SourcePath()), c.size);
    } else {
      // A refused edit must leave the item on the user's file, not on a half-made copy.
      EXPECT_TRUE(item->IsOriginal());
    }
    // Each case uses the album name "edit" again, so the copies and thumbnails of one case are
    // cleared before the next begins.
    folder.DeleteAll();
  }
}

TEST_F(AlbumMediaTest, RemovingAnEditedItemDeletesItsCopyButNeverTheUsersFile) {
  const std::string source = m_dir.path() + "/keep.png";
  DrawPicture(source, 40, 20);
  auto item = m_folder.AddItem(source, true, 80);
  ASSERT_TRUE(item && item->Edit("RROT", ""));
  // Both paths are noted after the edit, when SourcePath names the copy, and before the removal,
  // after which the item is no longer in the folder.
  const std::string copy = item->SourcePath();
  const std::string thumb = item->GetCachePath();
  ASSERT_TRUE(m_folder.RemoveItem(item->GetName()));
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_FALSE(std::filesystem::exists(thumb));
  EXPECT_TRUE(std::filesystem::exists(source));
}

TEST_F(AlbumMediaTest, HostilePicturesAreRefusedWithoutACrash) {
  DrawPicture(m_dir.path() + "/whole.jpg", 64, 64);
  std::ifstream in(m_dir.path() + "/whole.jpg", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A baseline JPEG header claiming 60,000 x 60,000.
  std::string huge = bytes;
  // The search starts at 2 to pass the start-of-image marker. After FF C0 come two bytes of length
  // and one of precision, so the height is at offsets 5 and 6 and the width at 7 and 8, high byte
  // first: 60000 is EA 60.
  const std::size_t sof = huge.find("\xFF\xC0", 2);
  ASSERT_NE(sof, std::string::npos);
  huge[sof + 5] = static_cast<char>(60000 >> 8);
  huge[sof + 6] = static_cast<char>(60000 & 0xff);
  huge[sof + 7] = static_cast<char>(60000 >> 8);
  huge[sof + 8] = static_cast<char>(60000 & 0xff);
  const std::pair<const char*, std::string> files[] = {
      {"truncated.jpg", bytes.substr(0, bytes.size() / 3)},
      {"text.jpg", "this is not a picture\n"},
      {"huge.jpg", huge},
      {"empty.png", ""},
  };
  for (const auto& [name, content] : files) {
    SCOPED_TRACE(name);
    std::ofstream(m_dir.path() + "/" + name, std::ios::binary) << content;
    auto item = Item(name);
    if (!item) continue;
    // The result is left unchecked because a JPEG cut to a third may still decode in part; for
    // that file the test asks only that nothing crashes. The other three must yield neither a
    // thumbnail nor an edit.
    item->MakeThumbnail(80, true);
    if (std::string(name) != "truncated.jpg") {
      EXPECT_EQ(item->GetCachePath(), "");
      EXPECT_FALSE(item->Edit("LROT", ""));
      EXPECT_FALSE(item->Edit("RESIZE", "10"));
    }
  }
}

// FreeImage reads no GIF's size without decoding it: the size comes from the
// file's own header, and a first picture larger than the bound is refused
// before it is decoded, however small the screen it claims to fit.
TEST_F(AlbumMediaTest, AGifGetsItsSizeAndThumbnailWithinTheBound) {
  // A 1 x 1 GIF: header, logical screen, a two-colour table, one picture.
  const std::string pixel("GIF89a\x01\x00\x01\x00\x80\x00\x00\xFF\xFF\xFF\x00\x00\x00"
                          "\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3B",
                          35);
  // The width and height at `at` both set to side.
  const auto withSize = [&](std::size_t at, unsigned side) {
    std::string bytes = pixel;
    // GIF stores numbers low byte first, so 60000 becomes 60 EA. The height follows the width
    // directly, both for the logical screen at offset 6 and for the picture at offset 24.
    for (std::size_t field : {at, at + 2}) {
      bytes[field] = static_cast<char>(side & 0xFF);
      bytes[field + 1] = static_cast<char>(side >> 8);
    }
    return bytes;
  };
  std::string comment = pixel;
  // Offset 19 is where the picture's descriptor starts: 13 bytes of header and screen plus 6 of
  // colour table. The length of 9 is given so that the closing zero byte is kept.
  comment.insert(19, std::string("\x21\xFE\x05hello\x00", 9));
  struct Case {
    const char* name;
    std::string bytes;
    bool read;
  };
  const Case cases[] = {
      {"one pixel", pixel, true},
      {"a comment before the picture", comment, true},
      {"a picture larger than the bound on a small screen", withSize(24, 60000), false},
      {"a screen larger than the bound", withSize(6, 60000), false},
      {"cut before its picture", pixel.substr(0, 19), false},
      {"no picture at all", pixel.substr(0, 19) + "\x3B", false},
  };
  MediaLimits limits = GetMediaLimits();
  // One million pixels: 60000 x 60000 is far above it, while the 1 x 1 picture passes. The limits
  // hold for the whole process, so they are put back after the loop.
  limits.maxPixels = 1000 * 1000;
  SetMediaLimits(limits);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = m_dir.path() + "/p.gif";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    unsigned width = 0;
    unsigned height = 0;
    EXPECT_EQ(ReadImageSize(path, FIF_GIF, width, height), c.read);
    if (c.read) {
      EXPECT_EQ(std::make_pair(width, height), std::make_pair(1u, 1u));
      PhotoItem item(path, m_dir.path());
      item.SetTemporary(true);
      ASSERT_TRUE(item.ReadFileTimeAndSize());
      EXPECT_TRUE(item.MakeThumbnail(80, true));
      // A picture smaller than the 80 asked for is not enlarged.
      EXPECT_EQ(SizeOf(item.GetCachePath()), std::make_pair(1u, 1u));
    } else {
      EXPECT_FALSE(LoadImageBounded(path, FIF_GIF));
    }
  }
  SetMediaLimits(MediaLimits{});
}

// Only JPEG, PNG, BMP, GIF and TIFF are decoded, whatever the file's name:
// FreeImage's icon reader writes past its buffer on an icon that claims 22
// bits per pixel, and its other readers are not trusted either.
TEST_F(AlbumMediaTest, PicturesOfOtherFormatsAreNeverDecoded) {
  // An 8 x 8 icon: header, one directory entry, its bitmap header, pixels and mask.
  const auto icon = [](std::uint16_t bitsPerPixel) {
    // Appends the lowest `bytes` bytes of value, low byte first: 22 in 4 bytes becomes 16 00 00
    // 00.
    const auto le = [](std::string& out, std::uint32_t value, int bytes) {
      for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    std::string image;
    // The height is given as 16 for an 8 x 8 icon because the format counts the pixels and the
    // mask together. The fields add up to the 40 bytes that the first one states.
    for (const auto& [value, bytes] : std::vector<std::pair<std::uint32_t, int>>{
             {40, 4}, {8, 4}, {16, 4}, {1, 2}, {bitsPerPixel, 2}, {0, 4}, {0, 4}, {0, 4}, {0, 4}, {0, 4}, {0, 4}}) {
      le(image, value, bytes);
    }
    // Four bytes per pixel whatever bitsPerPixel claims, then a mask of one bit per pixel whose
    // rows are padded to 4 bytes.
    image += std::string(8 * 8 * 4, '\x40') + std::string(8 * 4, '\0');
    std::string bytes;
    for (const auto& [value, size] : std::vector<std::pair<std::uint32_t, int>>{
             {0, 2}, {1, 2}, {1, 2}, {8, 1}, {8, 1}, {0, 1}, {0, 1}, {1, 2}, {32, 2}}) {
      le(bytes, value, size);
    }
    le(bytes, static_cast<std::uint32_t>(image.size()), 4);
    // The offset of the image: 6 bytes of header plus one directory entry of 16. It has nothing to
    // do with the 22 bits per pixel of the odd icon.
    le(bytes, 22, 4);
    return bytes + image;
  };
  const std::string targa = m_dir.path() + "/targa.tga";
  BitmapPtr bitmap(FreeImage_Allocate(8, 8, 24));
  ASSERT_TRUE(FreeImage_Save(FIF_TARGA, bitmap.get(), targa.c_str(), 0));
  std::ifstream in(targa, std::ios::binary);
  const std::string targaBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::pair<const char*, std::string> files[] = {
      {"icon.jpg", icon(32)},
      {"odd-icon.jpg", icon(22)},
      {"targa.jpg", targaBytes},
  };
  for (const auto& [name, content] : files) {
    SCOPED_TRACE(name);
    const std::string path = m_dir.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    // The content decides: a .jpg name gets the file into the album as an item, but not to a
    // decoder.
    EXPECT_EQ(GetImageFormat(path), FIF_UNKNOWN);
    auto item = Item(name);
    if (!item) continue;
    EXPECT_FALSE(item->MakeThumbnail(80, true));
    EXPECT_EQ(item->GetCachePath(), "");
    EXPECT_FALSE(item->Edit("LROT", ""));
  }
}

TEST_F(AlbumMediaTest, TheMediaCacheMakesNothingWithoutAFolderAndStaysWithinItsBounds) {
  DrawPicture(m_dir.path() + "/a.png", 40, 20);
  SetMediaCacheFolder("");
  EXPECT_FALSE(GetCachedMedia(m_dir.path() + "/a.png", 80));

  SetMediaCacheFolder(m_dir.path());
  MediaLimits limits;
  limits.cacheEntries = 2;
  SetMediaLimits(limits);
  std::vector<std::string> thumbs;
  // Three pictures for a cache of two entries: p2 pushes out p0, the one used longest ago.
  for (int i = 0; i < 3; ++i) {
    const std::string path = m_dir.path() + "/p" + std::to_string(i) + ".png";
    DrawPicture(path, 40, 20);
    auto item = GetCachedMedia(path, 80);
    ASSERT_TRUE(item && !item->GetCachePath().empty());
    thumbs.push_back(item->GetCachePath());
  }
  EXPECT_FALSE(std::filesystem::exists(thumbs[0])) << "the least recently used is dropped with its files";
  EXPECT_TRUE(std::filesystem::exists(thumbs[2]));
  EXPECT_FALSE(GetCachedMedia(m_dir.path() + "/none.png", 80));
  // The cache, its limits and its folder belong to the process and not to the fixture, so they are
  // reset before m_dir goes away and other tests run.
  ClearMediaCache();
  SetMediaLimits(MediaLimits());
  SetMediaCacheFolder("");
}

TEST_F(AlbumMediaTest, AFrameAtOneSecondOfAClipBecomesItsThumbnail) {
  const std::string clip = m_dir.path() + "/clip.avi";
  ASSERT_TRUE(tiny_clip::WriteClip(clip));
  const std::string frame = m_dir.path() + "/frame.bmp";
  ASSERT_TRUE(GrabVideoFrame(clip, frame));
  EXPECT_EQ(SizeOf(frame), std::make_pair(64u, 48u));
  // The clip turns from red to blue at one second.
  const RGBQUAD color = PixelAt(frame, 32, 24);
  // A frame from before the turn would be red. The limits are loose because the colours pass
  // through video decoding and conversion.
  EXPECT_GT(color.rgbBlue, 180);
  EXPECT_LT(color.rgbRed, 80);

  auto item = Item("clip.avi");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->GetKind(), kMediaVideo);
  ASSERT_TRUE(item->MakeThumbnail(32, false));
  EXPECT_EQ(SizeOf(item->GetCachePath()), std::make_pair(32u, 24u));
  EXPECT_EQ(item->GetWidth(), 64u);
}

TEST_F(AlbumMediaTest, AFrameOfSomethingThatIsNoVideoIsNotGrabbed) {
  std::ofstream(m_dir.path() + "/fake.avi") << "not a video";
  EXPECT_FALSE(GrabVideoFrame(m_dir.path() + "/fake.avi", m_dir.path() + "/frame.bmp"));
  EXPECT_FALSE(std::filesystem::exists(m_dir.path() + "/frame.bmp"));
  // The extension alone makes this an item, so the bad content shows only when a frame is wanted.
  auto clip = Item("fake.avi");
  ASSERT_TRUE(clip);
  EXPECT_FALSE(clip->MakeThumbnail(80, false));
  EXPECT_FALSE(clip->Edit("LROT", ""));
}

}  // namespace
