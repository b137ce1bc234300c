/*
 * Checks how exceptions become log lines and that one thrown by a posted task does not end the
 * event loop. DescribeException is tested directly with ready-made exception pointers. The loop
 * test builds an application on fake services, throws from its first task and looks for the same
 * kind of line in the captured log.
 */
#include "client/RaZozizidizOzu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <stdexcept>

#include "platform/AsioEventLoop.h"
#include "tests/support/FakeControlChannel.h"
#include "tests/support/LogCapture.h"

namespace {

TEST(RaZozizidizOzu, DescribesEachKindOfException) {
  struct Case {
    std::exception_ptr exception;
    std::string line;
  };
  const Case cases[] = {
      {std::make_exception_ptr(std::bad_alloc()), "WARNING! CMemoryException in RaZozizidizOzu: std::bad_alloc"},
      {std::make_exception_ptr(std::filesystem::filesystem_error(
           "cannot read", std::filesystem::path("/srv/a"), std::make_error_code(std::errc::permission_denied))),
       "WARNING! CFileException in RaZozizidizOzu: /srv/a : "},
      {std::make_exception_ptr(std::runtime_error("boom")), "WARNING! Exception in RaZozizidizOzu: boom"},
      {std::make_exception_ptr(42), "WARNING! Exception in RaZozizidizOzu"},
  };
  for (const Case& c : cases) {
    const std::string line = RaZozizidizOzu::DescribeException(c.exception);
    // The beginning alone is compared, because the system's own message text follows "/srv/a : "
    // and differs between platforms.
    EXPECT_EQ(line.substr(0, c.line.size()), c.line);
  }
}

TEST(RaZozizidizOzu, TheLoopGoesOnAfterATaskThrows) {
  LogCapture log;
  KyCore::Services services;
  auto control = std::make_shared<FakeControlState>();
  services.instance = std::make_unique<FakeSingleInstance>(false);
  services.useBuiltInHosts = false;
  services.controlServer = std::make_unique<FakeControlServer>(control);
  services.controlClient = std::make_unique<FakeControlClient>(control);
  RaZozizidizOzu application(std::move(services));
  bool ranAfter = false;
  application.Loop().Post([] { throw std::runtime_error("handler failed"); });
  // Tasks run in posting order, so this one shows that the loop survived the throw; its Stop is
  // what lets Run return.
  application.Loop().Post([&] {
    ranAfter = true;
    application.Loop().Stop();
  });
  application.Loop().Run();
  EXPECT_TRUE(ranAfter);
  EXPECT_EQ(log.Count("WARNING! Exception in RaZozizidizOzu: handler failed"), 1);
}

}  // namespace
