// The client's limit of open files: a soft limit below the hard one is
// raised to it; one already there stays.
#include "platform/OpenFileLimit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>

namespace {

// Puts the process's limit back as it found it, whatever the test did.
class SavedOpenFileLimit {
 public:
  SavedOpenFileLimit() { EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &m_saved), 0); }
  ~SavedOpenFileLimit() { setrlimit(RLIMIT_NOFILE, &m_saved); }
  SavedOpenFileLimit(const SavedOpenFileLimit&) = delete;
  SavedOpenFileLimit& operator=(const SavedOpenFileLimit&) = delete;
  const rlimit& Saved() const { return m_saved; }

 private:
  rlimit m_saved{};
};

rlim_t SoftLimit() {
  rlimit limit{};
  EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  return limit.rlim_cur;
}

TEST(OpenFileLimit, ASoftLimitBelowTheHardOneIsRaisedToItAndOneAtItStays) {
  SavedOpenFileLimit saved;
  const rlim_t hard = saved.Saved().rlim_max;
  if (hard < 256) GTEST_SKIP() << "the hard limit leaves no room to lower the soft one";
  rlimit lowered = saved.Saved();
  lowered.rlim_cur = std::min<rlim_t>(hard - 1, 200);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

  const platform::OpenFileLimit raised = platform::RaiseOpenFileLimit();
  EXPECT_TRUE(raised.ok) << raised.error;
  EXPECT_EQ(raised.before, lowered.rlim_cur);
  EXPECT_EQ(raised.after, hard);
  EXPECT_EQ(raised.hard, hard);
  EXPECT_EQ(SoftLimit(), hard);

  const platform::OpenFileLimit again = platform::RaiseOpenFileLimit();
  EXPECT_TRUE(again.ok) << again.error;
  EXPECT_EQ(again.before, hard);
  EXPECT_EQ(again.after, hard);
  EXPECT_EQ(SoftLimit(), hard);
}

}  // namespace
