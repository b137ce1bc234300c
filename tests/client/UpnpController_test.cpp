// The client's port mappings against a fake gateway on loopback: map,
// check, unmap; another host's mapping left alone; scripted faults.
#include "client/UpnpController.h"

#include <gtest/gtest.h>

#include "tests/support/FakeGateway.h"
#include "tests/support/LogCapture.h"

namespace {

using Fault = FakeGateway::Fault;

constexpr int kPort = 47100;

class UpnpControllerTest : public ::testing::Test {
 protected:
  // Points a controller straight at the fake gateway's description, so no discovery is needed. The
  // attempts are the total number of tries when no usable answer comes, and the 1 ms delay keeps
  // the retries quick.
  UpnpController Controller(int attempts = 3) {
    UpnpController::Options options;
    options.descriptionUrl = m_gateway.DescriptionUrl();
    options.discovery = false;
    options.attempts = attempts;
    options.retryDelay = std::chrono::milliseconds(1);
    return UpnpController(options);
  }

  // Members are built in this order and destroyed in reverse, so the capture spans the gateway's
  // whole life.
  LogCapture m_log;
  FakeGateway m_gateway;
};

TEST_F(UpnpControllerTest, MapsChecksAndUnmapsThisMachinesPort) {
  UpnpController upnp = Controller();
  ASSERT_TRUE(upnp.Discover());
  EXPECT_EQ(upnp.GetLocalIp(), "127.0.0.1");  // as miniupnpc saw its own end of the connection
  EXPECT_NE(upnp.GetGatewayText().find(m_gateway.DescriptionUrl()), std::string::npos);
  EXPECT_EQ(upnp.GetPortState(kPort), UpnpController::kNotMapped);

  // Despite its name this call also maps the port: it adds a mapping when there is none and
  // reports whether the port is now this machine's. Here the state goes from kNotMapped to
  // kMappedActive.
  EXPECT_TRUE(upnp.IsValidIGDAvailable(kPort));
  FakeGateway::Mapping mapping;
  ASSERT_TRUE(m_gateway.HasMapping(kPort, &mapping));
  EXPECT_EQ(mapping.client, "127.0.0.1");
  EXPECT_EQ(mapping.internalPort, kPort);
  EXPECT_EQ(mapping.description, "Quorvel");
  EXPECT_EQ(upnp.GetPortState(kPort), UpnpController::kMappedActive);
  EXPECT_TRUE(upnp.IsValidIGDAvailable(kPort));  // already there: not added again
  EXPECT_EQ(m_gateway.Calls("AddPortMapping"), 1);
  EXPECT_EQ(m_log.Count("UPnP: Port 47100 is already forwarded"), 1);

  EXPECT_TRUE(upnp.UnforwardPort(kPort));
  EXPECT_FALSE(m_gateway.HasMapping(kPort));
  EXPECT_EQ(m_log.Count("UPnP: Port 47100 is not forwarded anymore"), 1);
  // Nothing left to remove: success without asking the gateway to delete.
  EXPECT_TRUE(upnp.UnforwardPort(kPort));
  EXPECT_EQ(m_gateway.Calls("DeletePortMapping"), 1);
}

TEST_F(UpnpControllerTest, AnotherHostsMappingIsNeitherReplacedNorRemoved) {
  m_gateway.SetMapping(kPort, {"192.168.1.20", kPort, true, "someone"});
  UpnpController upnp = Controller();
  ASSERT_TRUE(upnp.Discover());
  EXPECT_EQ(upnp.GetPortState(kPort), UpnpController::kTaken);
  EXPECT_FALSE(upnp.IsValidIGDAvailable(kPort));
  // True means that nothing of this machine's is left to remove, not that the port is free on the
  // router.
  EXPECT_TRUE(upnp.UnforwardPort(kPort));  // nothing of this machine's
  EXPECT_EQ(m_gateway.Calls("AddPortMapping"), 0);
  EXPECT_EQ(m_gateway.Calls("DeletePortMapping"), 0);
  FakeGateway::Mapping mapping;
  ASSERT_TRUE(m_gateway.HasMapping(kPort, &mapping));
  EXPECT_EQ(mapping.client, "192.168.1.20");
  EXPECT_EQ(m_log.Count("is already taken on router"), 1);

  // This machine's address, but another internal port: not ours either.
  m_gateway.SetMapping(kPort, {"127.0.0.1", kPort + 1, true, "Quorvel"});
  EXPECT_EQ(upnp.GetPortState(kPort), UpnpController::kTaken);
  EXPECT_TRUE(upnp.UnforwardPort(kPort));
  EXPECT_TRUE(m_gateway.HasMapping(kPort));
}

TEST_F(UpnpControllerTest, AnInactiveMappingOfThisMachineIsSetAgain) {
  m_gateway.SetMapping(kPort, {"127.0.0.1", kPort, false, "Quorvel"});
  UpnpController upnp = Controller();
  ASSERT_TRUE(upnp.Discover());
  EXPECT_EQ(upnp.GetPortState(kPort), UpnpController::kMappedInactive);
  // One AddPortMapping over the existing entry is enough to make it active.
  EXPECT_TRUE(upnp.IsValidIGDAvailable(kPort));
  EXPECT_EQ(m_gateway.Calls("AddPortMapping"), 1);
  EXPECT_EQ(upnp.GetPortState(kPort), UpnpController::kMappedActive);
}

TEST_F(UpnpControllerTest, FaultsOfTheGatewayGiveTheirStates) {
  const struct {
    const char* name;
    std::vector<Fault> getFaults;
    UpnpController::PortState state;
    // Lookups expected in all: with two attempts, one unusable answer costs a second lookup, while
    // a UPnP error is an answer and ends it after one.
    int getCalls;
  } rows[] = {
      {"no such entry", {{Fault::UpnpError, 714}}, UpnpController::kNotMapped, 1},
      {"another error", {{Fault::UpnpError, 501}}, UpnpController::kUnknown, 1},
      // No usable answer is asked again, up to the attempts.
      {"one HTTP 500 without a body", {{Fault::Http500, 0}}, UpnpController::kMappedActive, 2},
      {"HTTP 500 on every attempt", {{Fault::Http500, 0}, {Fault::Http500, 0}}, UpnpController::kUnknown, 2},
      {"one silence, then an answer", {{Fault::NoAnswer, 0}}, UpnpController::kMappedActive, 2},
  };
  UpnpController upnp = Controller(2);
  ASSERT_TRUE(upnp.Discover());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Set for each row, so that once the scripted faults run out the gateway answers with an
    // active mapping; that is where kMappedActive after a fault comes from.
    m_gateway.SetMapping(kPort, {"127.0.0.1", kPort, true, "Quorvel"});
    // The gateway's count runs on through the rows, so a row's own share is the difference.
    const int before = m_gateway.Calls("GetSpecificPortMappingEntry");
    m_gateway.Script("GetSpecificPortMappingEntry", row.getFaults);
    EXPECT_EQ(upnp.GetPortState(kPort), row.state);
    EXPECT_EQ(m_gateway.Calls("GetSpecificPortMappingEntry") - before, row.getCalls);
  }
}

TEST_F(UpnpControllerTest, AnUnknownStateMapsAnywayButNeverRemoves) {
  // With one attempt, a single scripted fault uses up the lookup and the state is kUnknown at
  // once.
  UpnpController upnp = Controller(1);
  ASSERT_TRUE(upnp.Discover());
  m_gateway.Script("GetSpecificPortMappingEntry", {{Fault::Http500, 0}});
  EXPECT_TRUE(upnp.IsValidIGDAvailable(kPort));
  EXPECT_EQ(m_log.Count("UPnP: Error occured while retrieving info about port 47100 from router"), 1);
  EXPECT_TRUE(m_gateway.HasMapping(kPort));

  // The earlier fault is used up, so the lookup has to be made to fail again. Removal then stops
  // before any delete, since the mapping might be another host's.
  m_gateway.Script("GetSpecificPortMappingEntry", {{Fault::Http500, 0}});
  EXPECT_FALSE(upnp.UnforwardPort(kPort));
  EXPECT_EQ(m_gateway.Calls("DeletePortMapping"), 0);

  // The lookup works again here and finds this machine's mapping, so the delete is sent; its error
  // makes the call return false and leaves the mapping in place.
  m_gateway.Script("DeletePortMapping", {{Fault::UpnpError, 501}});
  EXPECT_FALSE(upnp.UnforwardPort(kPort));
  EXPECT_EQ(m_log.Count("UPnP: Can't remove port 47100"), 1);
  EXPECT_TRUE(m_gateway.HasMapping(kPort));

  m_gateway.Script("AddPortMapping", {{Fault::UpnpError, 718}});
  m_gateway.Script("GetSpecificPortMappingEntry", {{Fault::UpnpError, 714}});
  // Port 47102 is reported as not mapped, so an add is tried; the gateway's error to it becomes
  // false and a log line.
  EXPECT_FALSE(upnp.IsValidIGDAvailable(kPort + 2));
  EXPECT_EQ(m_log.Count("UPnP: Can't forward port 47102"), 1);
}

TEST_F(UpnpControllerTest, WithoutAGatewayNothingIsAskedOrSent) {
  UpnpController::Options options;
  options.discovery = false;  // and no address: no discovery traffic at all
  UpnpController upnp(options);
  EXPECT_FALSE(upnp.Discover());
  EXPECT_EQ(upnp.GetPortState(kPort), UpnpController::kUnknown);
  EXPECT_FALSE(upnp.IsValidIGDAvailable(kPort));
  EXPECT_FALSE(upnp.ForwardPort(kPort));
  // With no gateway there is nothing to remove, which counts as success, whereas mapping fails.
  EXPECT_TRUE(upnp.UnforwardPort(kPort));

  options.descriptionUrl = "http://127.0.0.1:1/rootDesc.xml";  // nobody there
  UpnpController absent(options);
  EXPECT_FALSE(absent.Discover());

  // A second controller finds the same gateway; taking it over leaves the other without one.
  UpnpController first = Controller();
  UpnpController second = Controller();
  ASSERT_TRUE(first.Discover());
  ASSERT_TRUE(second.Discover());
  // Compared before Assign, while both controllers still have their gateway.
  EXPECT_TRUE(first.SameGateway(second));
  // Assign moves the gateway: upnp, which had none, gains it and second loses it, so second cannot
  // map or look up ports afterwards.
  upnp.Assign(second);
  EXPECT_TRUE(upnp.HasGateway());
  EXPECT_FALSE(second.HasGateway());
}

}  // namespace
