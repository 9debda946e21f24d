/*
 * Checks the rtl network facts against what the system shows: IPAddresses against hostname -I, and
 * InterfaceAddresses' order and loopback entry against /sys/class/net. MacAddresses is checked
 * against the address files there. The tnw helpers are tested on plain strings: dot0, ChopLast and
 * IsRange work on dot-separated parts, and GetRange expands a network into its 254 hosts. The
 * local lists are checked against InterfaceAddresses.
 */
#include "rtl/os/Network.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../common/TestSupport.h"
#include "rtl/core/Exception.h"
#include "rtl/os/OSInfo.h"

namespace {

using testsupport::CommandOutput;
using testsupport::MessageOf;

std::vector<std::string> Items(const rtl::TStringList& list) {
  return list.ToStringArray();
}

// Gives the first line of the file, or an empty string when it cannot be read.
std::string SysValue(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string value;
  std::getline(in, value);
  return value;
}

}  // namespace

TEST(NetworkFacts, TheAddressListIsTheIPv4AddressesTheSystemShows) {
  std::vector<std::string> shown;
  std::istringstream words(CommandOutput("hostname -I"));
  // hostname -I prints IPv4 and IPv6 addresses separated by blanks; words with a colon are IPv6
  // and are dropped. Both lists are sorted before comparing, so their order does not matter.
  for (std::string word; words >> word;)
    if (word.find(':') == std::string::npos) shown.push_back(word);
  std::vector<std::string> ours = rtl::IPAddresses();
  std::sort(shown.begin(), shown.end());
  std::sort(ours.begin(), ours.end());
  EXPECT_EQ(ours, shown);
}

TEST(NetworkFacts, InterfaceAddressesComeIPv4FirstThenByInterfaceIndex) {
  const std::vector<rtl::TInterfaceAddress> all = rtl::InterfaceAddresses();
  // Sorted means every IPv4 entry comes before any IPv6 entry, and each family is in ascending
  // interface index.
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](const auto& a, const auto& b) {
    return a.IPv6 != b.IPv6 ? !a.IPv6 : a.Index < b.Index;
  }));
  const bool hasLoopback = std::filesystem::exists("/sys/class/net/lo");
  const auto loopback = std::find_if(all.begin(), all.end(), [](const auto& a) { return a.Address == "127.0.0.1"; });
  EXPECT_EQ(loopback != all.end(), hasLoopback);
  if (loopback != all.end()) {
    EXPECT_TRUE(loopback->Loopback);
    EXPECT_EQ(loopback->Interface, "lo");
    EXPECT_EQ(std::to_string(loopback->Index), SysValue("/sys/class/net/lo/ifindex"));
  }
}

TEST(NetworkFacts, MacAddressesAreThoseOfSysClassNetUpInterfacesFirst) {
  struct TInterface {
    bool Up;
    int Index;
    std::string Mac;
  };
  std::vector<TInterface> interfaces;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net")) {
    // flags is read as hexadecimal, with bit 0x8 taken as loopback and 0x1 as up. Interfaces with
    // no MAC, or one made only of '0' and ':', are left out.
    const int flags = std::stoi(SysValue(entry.path() / "flags"), nullptr, 16);
    const std::string mac = SysValue(entry.path() / "address");
    const bool loopback = (flags & 0x8) != 0;
    if (loopback || mac.empty() || mac.find_first_not_of("0:") == std::string::npos) continue;
    interfaces.push_back({(flags & 0x1) != 0, std::stoi(SysValue(entry.path() / "ifindex")), mac});
  }
  // Up interfaces come first, each group by ascending index.
  std::sort(interfaces.begin(), interfaces.end(),
            [](const auto& a, const auto& b) { return a.Up != b.Up ? a.Up : a.Index < b.Index; });
  std::vector<std::string> expected;
  for (const auto& i : interfaces) expected.push_back(i.Mac);
  EXPECT_EQ(rtl::MacAddresses(), expected);
}

TEST(AddressHelpers, PartsOfAnAddress) {
  struct Case {
    std::string address, dot0, chopLast;
    bool isRange;
  };
  const std::vector<Case> cases = {
      {"192.168.5.17", "192.168.5.0", "192.168.5", false},
      {"10.1.2.0", "10.1.2.0", "10.1.2", true},
      {"10.1.2.10", "10.1.2.0", "10.1.2", false},
      {"1.2.3.4.5", "1.2.3.0.5", "1.2.3.5", false},
      {"a.b.c.d", "a.b.c.0", "a.b.c", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rtl::tnw::dot0(c.address), c.dot0) << c.address;
    EXPECT_EQ(rtl::tnw::ChopLast(c.address), c.chopLast) << c.address;
    EXPECT_EQ(rtl::tnw::IsRange(c.address), c.isRange) << c.address;
  }
  // Fewer than four parts throw EListError naming index 3, the missing fourth part.
  for (const std::string shortOne : {"10.1.2", "", "x"}) {
    EXPECT_EQ(MessageOf<rtl::EListError>([&] { rtl::tnw::dot0(shortOne); }), "List index out of bounds (3)")
        << shortOne;
    EXPECT_EQ(MessageOf<rtl::EListError>([&] { rtl::tnw::ChopLast(shortOne); }), "List index out of bounds (3)")
        << shortOne;
  }
  // Only the last two characters are checked for ".0", so ".0" counts and "0" does not.
  EXPECT_TRUE(rtl::tnw::IsRange(".0"));
  EXPECT_FALSE(rtl::tnw::IsRange("0"));
  EXPECT_FALSE(rtl::tnw::IsRange("10.1.2.00")) << "only the last two characters count";
}

TEST(AddressHelpers, ARangeIsThe254HostsOfItsNetwork) {
  // The hosts are .1 to .254 after the first three parts.
  const std::unique_ptr<rtl::TStringList> range = rtl::tnw::GetRange("10.1.2.0");
  ASSERT_EQ(range->Count(), 254);
  EXPECT_EQ(range->Strings(0), "10.1.2.1");
  EXPECT_EQ(range->Strings(253), "10.1.2.254");
  EXPECT_EQ(Items(*rtl::tnw::GetRange("10.1.2.77")), Items(*range)) << "only the first three parts count";
}

TEST(AddressHelpers, TheLocalListsFollowTheMachinesAddresses) {
  std::vector<std::string> ipv4, all;
  for (const auto& a : rtl::InterfaceAddresses()) {
    all.push_back(a.Address);
    if (!a.IPv6 && a.Address != "127.0.0.1" && a.Address != "0.0.0.0") ipv4.push_back(a.Address);
  }
  EXPECT_EQ(Items(*rtl::tnw::GetIPNew()), all);
  EXPECT_EQ(Items(*rtl::tnw::getips(false)), ipv4);
  std::vector<std::string> zeroed, expanded;
  for (const std::string& ip : ipv4) {
    zeroed.push_back(rtl::tnw::dot0(ip));
    for (const std::string& host : Items(*rtl::tnw::GetRange(ip))) expanded.push_back(host);
  }
  // getips(true) gives each of those addresses with its last part zeroed.
  EXPECT_EQ(Items(*rtl::tnw::getips(true)), zeroed);
  rtl::TStringList collected;
  collected.Add("kept");
  // GetAll appends to the list given and keeps what it held.
  rtl::tnw::GetAll(true, collected);
  expanded.insert(expanded.begin(), "kept");
  EXPECT_EQ(Items(collected), expanded) << "each zeroed address is a range and gives its 254 hosts";
  EXPECT_EQ(rtl::tnw::GetHostName(), CommandOutput("hostname"));
}
