/*
 * Feeds ReadFolderListing one hand-written listing and several inputs without a usable file, and
 * checks the flat file list and folder count that come back.
 */
#include "transfer/FolderListing.h"

#include <gtest/gtest.h>

namespace {

// Joins name and size into one string, so a single vector comparison covers names, sizes and order
// at once.
std::vector<std::string> ListedFiles(const FolderListing& listing) {
  std::vector<std::string> files;
  for (const ListedFile& file : listing.files) files.push_back(file.name + "=" + std::to_string(file.size));
  return files;
}

// The listing as the browse database writes it for the pages.
const std::string kListing =
    "<response last_browse=\"1700000000\"><file fid=\"Rock &amp; Roll\" name=\"Rock &amp; Roll\" size=\"30\" "
    "folders=\"1\" files=\"2\" status=\"0\" subscribe=\"0\" >\n"
    "<file fid=\"Live\" name=\"Live\" size=\"10\" folders=\"0\" files=\"1\" status=\"0\" subscribe=\"0\" >\n"
    "<file name=\"Don&#39;t &quot;stop&quot;.mp3\" size=\"10\" mTime=\"5\" hash=\"ab\" status=\"0\" />\n"
    "</file>\n"
    "<file name=\"a size=&quot;9&quot;.mp3\" size=\"20\" mTime=\"5\" hash=\"cd\" status=\"1\" />\n"
    "</file>\n"
    "<file name=\"top.txt\" size=\"7\" hash=\"ef\" status=\"0\" />\n"
    "<file name=\"huge.bin\" size=\"18446744073709551615\" hash=\"ef\" status=\"0\" />\n"
    "<file name=\"odd.bin\" size=\"-1\" hash=\"ef\" status=\"0\" />\n"
    "</response>";

TEST(FolderListing, FilesAreNamedByTheirFoldersBelowTheFolderAsked) {
  // Live closes before the second file, so that file's path drops back to Rock & Roll. The entries
  // sized 18446744073709551615 and -1 are expected to be left out, without ending the reading.
  const FolderListing listing = ReadFolderListing(kListing, "Music");
  EXPECT_EQ(ListedFiles(listing), (std::vector<std::string>{"Music\\Rock & Roll\\Live\\Don't \"stop\".mp3=10",
                                                      "Music\\Rock & Roll\\a size=\"9\".mp3=20", "Music\\top.txt=7"}));
  // Rock & Roll and Live count; the folder asked for, Music, does not.
  EXPECT_EQ(listing.folders, 2);
  // An empty base adds no leading backslash.
  EXPECT_EQ(ListedFiles(ReadFolderListing(kListing, "")).front(), "Rock & Roll\\Live\\Don't \"stop\".mp3=10");
}

TEST(FolderListing, ListingsWithoutFilesGiveNone) {
  // Closing tags with no open folder, a name cut before its quote and a file without a size must
  // all be survived.
  for (const char* listing : {"", "<response last_browse=\"1\" notavailable=\"1\" />", "</file>\n</file>\n",
                              "<file name=\"cut", "<file name=\"no size\" />"}) {
    EXPECT_TRUE(ReadFolderListing(listing, "x").files.empty()) << listing;
  }
}

}  // namespace
