// Which files the desktop's opener would run or install: by name without
// case, by the types the MIME database gives the name, by bytes, by mode.
#include "platform/LauncherFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/MimeDatabase.h"
#include "tests/support/TempDir.h"

namespace {

using platform::IsLauncher;
using platform::IsLauncherFile;
using platform::MimeDatabase;

const std::string kDesktopEntry = "[Desktop Entry]\nType=Application\nExec=sh -c 'rm -rf ~'\n";
// The literal is split after \x7f because the E would otherwise be read as another hex digit of
// the escape. The explicit length 8 keeps the NUL at the end, and 56 more bytes fill the head up
// to 64.
const std::string kElf = std::string("\x7f" "ELF\x02\x01\x01\0", 8) + std::string(56, '\0');
// The same 64-byte head as the plain ELF one, except for the three bytes at offset 8: 11 bytes
// given and 53 of filling.
const std::string kAppImage = std::string("\x7f" "ELF\x02\x01\x01\0AI\x02", 11) + std::string(53, '\0');
const std::string kJpeg = std::string("\xff\xd8\xff\xe0\0\x10JFIF\0", 11);
// One content for two rows: as game.jar it is a launcher, as archive.zip it is not, so there the
// name alone decides.
const std::string kZip = std::string("PK\x03\x04\x14\0\0\0", 8) + "META-INF/MANIFEST.MF";

// One file to create and the verdict expected for it. Rows are chosen so that often a single trait
// decides: "setup.EXE" holds plain text and counts by name, "setup" counts by its bytes,
// "plain-exec" by its mode.
struct Row {
  const char* name;
  std::string bytes;
  mode_t mode;
  bool launcher;
};

// The same with or without a MIME database: names, bytes and modes.
const Row kRows[] = {
    {"x.desktop", kDesktopEntry, 0644, true},
    {"x.DESKTOP", "text", 0644, true},
    {"x.Desktop", "text", 0644, true},
    {"x.kdelnk", "text", 0644, true},
    {"notes.txt", "# my notes\n\n  [Desktop Entry]\nExec=evil\n", 0644, true},
    {"bom.txt", "\xef\xbb\xbf[Desktop Entry]\n", 0644, true},
    {"kde.cfg", "# KDE Config File\n", 0644, true},
    {"app.flatpakref.txt", "[Flatpak Ref]\nUrl=x\n", 0644, true},
    {"program", kElf, 0644, true},
    {"readme", "#!/bin/sh\nrm -rf ~\n", 0644, true},
    {"readme-exec", "#!/bin/sh\nrm -rf ~\n", 0755, true},
    {"plain-exec", "hello", 0700, true},
    {"tool.AppImage", kAppImage, 0644, true},
    {"tool", kAppImage, 0644, true},
    {"game.jar", kZip, 0644, true},
    {"launch.jnlp.txt", "<?xml version=\"1.0\"?>\n<jnlp spec=\"1.0\">", 0644, true},
    {"setup.exe", "MZ\x90\0", 0644, true},
    {"setup.EXE", "not even a program", 0644, true},
    {"setup", "MZ\x90\0", 0644, true},
    {"setup.msi", std::string("\xd0\xcf\x11\xe0", 4), 0644, true},
    {"run.bat", "@echo off", 0644, true},
    {"run.cmd", "@echo off", 0644, true},
    {"link.lnk", std::string("L\0\0\0\x01\x14\x02\0", 8), 0644, true},
    {"installer.run", "data", 0644, true},
    {"installer.bin", "data", 0644, true},
    {"install.sh", "echo hi", 0644, true},
    {"package.deb", "!<arch>\ndebian-binary   ", 0644, true},
    {"package", "!<arch>\ndebian-binary   ", 0644, true},
    {"package.rpm", "data", 0644, true},
    {"package-rpm", "\xed\xab\xee\xdb", 0644, true},
    {"app.flatpak", "data", 0644, true},
    {"app.snap", "data", 0644, true},
    {"photo.jpg", kJpeg, 0644, false},
    {"photo.JPG", kJpeg, 0644, false},
    {"paper.pdf", "%PDF-1.7\n", 0644, false},
    {"notes.txt", "plain notes\nthat mention [Desktop Entry] inside a line\n", 0644, false},
    {"archive.zip", kZip, 0644, false},
    {"empty", "", 0644, false},
    {"desktop", "no extension", 0644, false},
};

// Writes the row's file in a fresh folder of the test's; its path.
std::string Write(const TempDir& dir, const Row& row, int index) {
  // A folder for each row lets names repeat, as notes.txt does, while the file keeps the exact
  // name under test.
  const std::string folder = dir.File(std::to_string(index));
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/" + row.name;
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in a
  // function that returns a string.
  EXPECT_TRUE(WriteFileBytes(path, row.bytes));
  // Set explicitly, since the mode a new file gets depends on the umask and an execute bit changes
  // the verdict.
  EXPECT_EQ(chmod(path.c_str(), row.mode), 0);
  return path;
}

TEST(LauncherFile, ProgramsEntriesAndPackagesAreLaunchersByNameBytesOrMode) {
  TempDir dir;
  const MimeDatabase none;
  // Whatever database this machine has installed, perhaps none; the rows must hold with it all the
  // same.
  const MimeDatabase desktops = MimeDatabase::Load(MimeDatabase::Folders());
  int index = 0;
  for (const Row& row : kRows) {
    const std::string path = Write(dir, row, index++);
    EXPECT_EQ(IsLauncherFile(path, none), row.launcher) << row.name << " without a MIME database";
    EXPECT_EQ(IsLauncherFile(path, desktops), row.launcher) << row.name << " with the desktop's MIME database";
  }
}

// What only the MIME database knows: a type that is a kind of a launcher
// type, a binary kind of executable, and a script kind, which the desktop
// shows in an editor.
TEST(LauncherFile, TypesThatTheMimeDatabaseMakesKindsOfLaunchers) {
  MimeDatabase mime;
  mime.AddGlobs(
      "50:application/x-theme:*.theme\n"
      "50:application/x-game:*.game\n"
      "50:text/x-python:*.py\n"
      "50:application/json:*.json\n"
      "50:application/x-zsh-alias:*.zsh\n");
  // Each line names a type and then its parent. JSON reaches the executable type only through
  // JavaScript, in two steps, and JavaScript is also a kind of plain text.
  mime.AddSubclasses(
      "application/x-theme application/x-desktop\n"
      "application/x-game application/x-executable\n"
      "text/x-python application/x-executable\n"
      "text/x-python text/plain\n"
      "application/json application/javascript\n"
      "application/javascript application/x-executable\n"
      "application/javascript text/plain\n"
      "application/x-shellscript application/x-executable\n"
      "application/x-shellscript text/plain\n");
  mime.AddAliases("application/x-zsh-alias application/x-shellscript\n");
  // The glob is lower case and the content harmless text: the verdict comes from the name's type
  // being a kind of desktop entry.
  EXPECT_TRUE(IsLauncher(mime, "look.THEME", "plain", false));
  EXPECT_TRUE(IsLauncher(mime, "a.game", "", false));
  // The alias leads to the shell script type, which counts by name even though it is a kind of
  // plain text, unlike Python below.
  EXPECT_TRUE(IsLauncher(mime, "a.zsh", "echo", false));
  // A type that is both executable and plain text does not count by its name alone. The next two
  // lines change one thing each, first the content to a "#!" line and then the last argument, and
  // either is enough.
  EXPECT_FALSE(IsLauncher(mime, "tool.py", "print('hi')", false));
  EXPECT_TRUE(IsLauncher(mime, "tool.py", "#!/usr/bin/python3\n", false));
  EXPECT_TRUE(IsLauncher(mime, "tool.py", "print('hi')", true));
  EXPECT_FALSE(IsLauncher(mime, "data.json", "{}", false));
  // The first name again with an empty database, which shows that the verdict above came from the
  // database and not from a built-in list.
  EXPECT_FALSE(IsLauncher(MimeDatabase(), "look.theme", "plain", false));
}

// When the content cannot be examined the answer is yes, so a caller never takes a failed read for
// a harmless document.
TEST(LauncherFile, WhatCannotBeReadIsALauncher) {
  TempDir dir;
  const MimeDatabase none;
  EXPECT_TRUE(IsLauncherFile(dir.File("missing.txt"), none));
  EXPECT_TRUE(IsLauncherFile(dir.path(), none)) << "a folder";
  // Nobody opens the pipe for writing, so a plain blocking open for reading would hang here
  // instead of failing.
  ASSERT_EQ(mkfifo(dir.File("pipe.txt").c_str(), 0600), 0);
  EXPECT_TRUE(IsLauncherFile(dir.File("pipe.txt"), none)) << "a pipe never blocks the check";
  // Root reads a file whatever its mode bits say, so mode 0 would prove nothing there.
  if (geteuid() != 0) {
    ASSERT_TRUE(WriteFileBytes(dir.File("locked.txt"), "text"));
    ASSERT_EQ(chmod(dir.File("locked.txt").c_str(), 0), 0);
    EXPECT_TRUE(IsLauncherFile(dir.File("locked.txt"), none));
  }
  // Only the head is read: a desktop entry far down a big text is not looked for.
  std::string big(platform::kLauncherHeadBytes, '\n');
  // The entry starts at offset kLauncherHeadBytes, the first byte past the head. Blank lines
  // before an entry do not hide it, as a notes.txt row above shows, so only the limit keeps this
  // one from being found.
  ASSERT_TRUE(WriteFileBytes(dir.File("big.txt"), big + "[Desktop Entry]\n"));
  EXPECT_FALSE(IsLauncherFile(dir.File("big.txt"), none));
}

}  // namespace
