/*
 * Checks the sealing of short secrets with Protect and Unprotect under a 32-byte key kept in a
 * file. Objects built on the same path share a key only through that file, so a new object on an
 * old path plays a restart and one on another path plays a stranger. Each test works in its own
 * TempDir, where no key exists until an object makes one or the test plants one.
 */
#include "platform/AesDataProtection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/TempDir.h"

namespace {

// Gives the permission bits alone. A failed stat gives 0, so a missing key file fails the
// comparison with 0600 instead of slipping through.
mode_t FileMode(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

TEST(AesDataProtection, RoundTripsWithAPrivateKeyFileAndRandomNonces) {
  TempDir dir;
  std::string keyFile = dir.path() + "/config/data-protection.key";
  platform::AesDataProtection protection(keyFile);

  for (const std::string& secret : {std::string(), std::string("session-1234"), std::string(300, '\n')}) {
    std::optional<std::string> blob = protection.Protect(secret);
    ASSERT_TRUE(blob.has_value());
    // find("") matches at position 0 of any string, so the check for clear text would fail for the
    // empty secret whatever the blob holds.
    if (!secret.empty()) {
      EXPECT_EQ(blob->find(secret), std::string::npos) << "stored in clear";
    }
    std::optional<std::string> back = protection.Unprotect(*blob);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, secret);
  }
  EXPECT_EQ(FileMode(keyFile), 0600u);
  EXPECT_EQ(ReadFileBytes(keyFile).size(), 32u);
  // Same secret, fresh nonce: two blobs differ.
  EXPECT_NE(protection.Protect("x"), protection.Protect("x"));
}

TEST(AesDataProtection, ASecondObjectUsesTheStoredKeyAndAnotherKeyCannotOpen) {
  TempDir dir;
  platform::AesDataProtection first(dir.File("key"));
  std::string blob = first.Protect("token").value();

  platform::AesDataProtection again(dir.File("key"));
  EXPECT_EQ(again.Unprotect(blob), std::optional<std::string>("token"));

  platform::AesDataProtection stranger(dir.File("other-key"));
  EXPECT_FALSE(stranger.Unprotect(blob).has_value());
}

TEST(AesDataProtection, RefusesAlteredOrMalformedBlobs) {
  TempDir dir;
  platform::AesDataProtection protection(dir.File("key"));
  std::string blob = protection.Protect("token").value();

  std::vector<std::string> bad = {"", "\x01", blob.substr(0, blob.size() - 1), "clear-text-session-id"};
  // Makes one altered copy for each of the offsets 0, 7, 14 and so on. Each keeps the length of
  // the good blob and differs in a single bit, so a length check alone cannot refuse it.
  for (size_t i = 0; i < blob.size(); i += 7) {
    std::string flipped = blob;
    flipped[i] = static_cast<char>(flipped[i] ^ 0x40);
    bad.push_back(flipped);
  }
  for (const std::string& candidate : bad) {
    EXPECT_FALSE(protection.Unprotect(candidate).has_value()) << candidate.size();
  }
}

TEST(AesDataProtection, KeepsADamagedKeyFileAndFailsInsteadOfReplacingIt) {
  TempDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.File("key"), "short"));
  platform::AesDataProtection protection(dir.File("key"));
  EXPECT_FALSE(protection.Protect("token").has_value());
  // Blobs sealed under the lost key could never be opened again if a new key took its place, so
  // the damaged file must stay as it was.
  EXPECT_EQ(ReadFileBytes(dir.File("key")), "short");
}

TEST(AesDataProtection, TightensAKeyFileOthersCouldRead) {
  TempDir dir;
  { platform::AesDataProtection(dir.File("key")).Protect("x"); }
  ASSERT_EQ(chmod(dir.File("key").c_str(), 0644), 0);
  platform::AesDataProtection protection(dir.File("key"));
  EXPECT_TRUE(protection.Protect("x").has_value());
  EXPECT_EQ(FileMode(dir.File("key")), 0600u);
}

}  // namespace

namespace {

TEST(AesDataProtection, ObjectsRacingToMakeTheKeyAgreeOnOne) {
  TempDir dir;
  constexpr int kThreads = 6;
  // Sized before the threads start: each thread writes only its own element and the vector never
  // grows, so no lock is needed.
  std::vector<std::string> blobs(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      platform::AesDataProtection protection(dir.File("key"));
      // The count holds all six threads back until every object exists, so the calls to Protect
      // start close together. A failed Protect leaves an empty blob, which the loop after the join
      // reports by its index.
      ++ready;
      while (ready < kThreads) std::this_thread::yield();
      blobs[i] = protection.Protect("secret-" + std::to_string(i)).value_or("");
    });
  }
  for (std::thread& thread : threads) thread.join();
  // This object takes the key left on disk. A thread that had gone on with a different key would
  // have made a blob that it cannot open.
  platform::AesDataProtection reader(dir.File("key"));
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(reader.Unprotect(blobs[i]), std::optional<std::string>("secret-" + std::to_string(i))) << i;
  }
}

}  // namespace
