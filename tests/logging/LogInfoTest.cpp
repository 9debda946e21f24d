/*
 * Tests the device facts gathered by tLogInfo and the CR LF info block that loggers build from
 * them. The DeviceInfo fixture connects to the broker and starts the JSON modules. It clears the
 * display source and regathers the process-wide facts under InfoLock with xj as writer, so each
 * test sees freshly gathered facts. Those tests compare the block with what system commands report
 * and read logged texts for the timer lines. They also check NewInfo resending and builds on two
 * threads. The DeviceFacts tests need no broker and cover gathering retries, JsonPairLines
 * conversion under two locales, and display facts.
 */
#include "logging/LogInfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "../common/TestSupport.h"
#include "BrokerFixture.h"
#include "logging/LogTest.h"
#include "rtl/core/Exception.h"
#include "rtl/os/Network.h"
#include "xJson/lib/JsonGlobals.h"
#include "xJson/lib/Persistence.h"
#include "xJson/lib/XJson.h"

using namespace logging;
using namespace rtl;
using testsupport::CommandOutput;

namespace loginfotest {

// Returns the file's first line, or an empty string if the file cannot be opened, since getline on
// a failed stream leaves `line` empty.
std::string FileLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Returns the text before each CR LF. For "a\r\nb\r\n" the lines are "a" and "b" and `start` ends
// at 6, the block size. Trailing text without CR LF is dropped and makes the check fail.
std::vector<std::string> SplitCrLf(const std::string& block) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = block.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(block.substr(start, end - start));
  EXPECT_EQ(start, block.size()) << "the block ends with CR LF";
  return lines;
}

// The JSON layer as the program starts it, which also hands xj to the logger.
class DeviceInfo : public testsupport::TBrokerTest {
 protected:
  // Runs once per suite: first the broker base, then persistence, the JSON globals and the JSON
  // module.
  static void SetUpTestSuite() {
    TBrokerTest::SetUpTestSuite();
    xjson::XPersistence::InitializeModule();
    xjson::InitializeJsonGlobalsModule();
    xjson::InitializeJsonModule();
  }

  void SetUp() override {
    TBrokerTest::SetUp();
    ConnectToBroker();
    CloudLog::SetLogLevel(Info);
    // The facts are process-wide and kept once gathered: each test starts from facts gathered anew with no display,
    // as in a process of its own.
    SetDisplaySource({});
    // InfoLock guards the shared facts. GetInfo gathers even when facts exist, unlike GetInfoIf,
    // so facts from the display source of an earlier test are replaced.
    std::lock_guard lock(InfoLock());
    logInfo().GetInfo([](TObject* object) { return xjson::xj(object); });
  }
};

}  // namespace loginfotest

using namespace loginfotest;

TEST_F(DeviceInfo, TheBlockOnThisMachineHasItsLinesInOrderWithWhatTheSystemSays) {
  tLogTest& logger = vornCFG("TDeviceInfoLogger");
  const std::string block = logger.getInfoStr();
  EXPECT_EQ(LoggerInfoStr(), block);

  const std::string host = CommandOutput("hostname");
  const std::string user = CommandOutput("id -un");
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
  std::vector<std::string> ips;
  // Words containing a colon are left out, so DeviceIP and DeviceIPs hold only colon-free
  // addresses, joined by commas.
  std::istringstream words(CommandOutput("hostname -I"));
  for (std::string word; words >> word;)
    if (word.find(':') == std::string::npos) ips.push_back(word);
  std::string ipText;
  for (const std::string& ip : ips) ipText += (ipText.empty() ? "" : ",") + ip;
  const std::vector<std::string> macs = MacAddresses();
  // Expected value of a fact whose list is empty: the message of the index error from reading
  // entry 0.
  const std::string noEntry = "List index out of bounds (0)";
  // Joins NAME, VARIANT and VERSION_ID from os-release with " - ". An unset field leaves its slot
  // empty.
  const std::string release = CommandOutput(
      "sh -c 'if [ -r /etc/os-release ]; then . /etc/os-release; elif [ -r /usr/lib/os-release ]; then "
      ". /usr/lib/os-release; fi; printf \"%s - %s - %s\" \"$NAME\" \"$VARIANT\" \"$VERSION_ID\"'");
  const std::string dmi = "/sys/class/dmi/id/";

  // Four header lines come first, then the facts as name=value lines. With no displays the screen
  // facts are 0, 0x0 and scale 1.
  const std::vector<std::string> expected = {
      "!n=" + host + " (" + user + ")",
      "cpu=" + host,
      "user=" + user,
      "exe=" + exe.string(),
      "$type=tLogInfo",
      "AppEXE=" + exe.filename().string(),
      "AppName=" + exe.stem().string(),
      "AppVer= - ",
      "DeviceBattery=",
      "DeviceHeight=0",
      "DeviceHostName=" + host,
      "DeviceID=",
      "DeviceIP=" + (ips.empty() ? noEntry : ips[0]),
      "DeviceIPs=" + ipText,
      "DeviceMAC=" + (macs.empty() ? noEntry : macs[0]),
      "DeviceModel=" + FileLine(dmi + "product_name") + " - " + FileLine(dmi + "board_name"),
      "DeviceName=" + host,
      "DeviceOS=Linux",
      "DeviceOSVersion=" + release,
      "DeviceScale=1",
      "DeviceScreenCount=0",
      "DeviceScreenSize=0x0",
      "DeviceUser=" + user,
      "DeviceVendor=" + FileLine(dmi + "sys_vendor"),
      "DeviceWidth=0",
      "DevPlatform=VCL",
  };
  std::vector<std::string> lines = SplitCrLf(block);
  for (std::string& line : lines) std::erase(line, '"');  // the system's own texts lose their quotes too
  EXPECT_EQ(lines, expected);
  EXPECT_TRUE(logInfo().gotinfo());
  EXPECT_EQ(logInfo().ParseError(), "");

  EXPECT_EQ(logger.getInfoStr(), block) << "a second call gives the same lines";
  // Each of the two getInfoStr calls logged a start line and an end line for GetInfoIf, giving
  // four texts in pairs at 0 and 2.
  const std::vector<std::string> texts = TextsUpToMarker();
  ASSERT_EQ(texts.size(), 4u) << "every call writes the two timer lines";
  // Each time is printed with two decimals in milliseconds, seconds and minutes.
  const std::regex ended(R"(TIMER ENDED \[GetInfoIf\] ms: \d+\.00 s: \d+\.00 m: \d+\.00)");
  for (int i : {0, 2}) {
    EXPECT_EQ(texts[i], "Timer Started [GetInfoIf]");
    EXPECT_TRUE(std::regex_match(texts[i + 1], ended)) << texts[i + 1];
  }
}

// A block set with SetInfoStr is returned unchanged and recorded as the last block, with no
// gathering.
TEST_F(DeviceInfo, AFixedBlockIsReturnedAsItIsAndBecomesTheLastBlock) {
  tLogTest logger(true);
  logger.SetInfoStr("fixed\r\n");
  EXPECT_EQ(logger.getInfoStr(), "fixed\r\n");
  EXPECT_EQ(LoggerInfoStr(), "fixed\r\n");
  EXPECT_TRUE(TextsUpToMarker().empty()) << "no facts gathered, no timer lines";
}

TEST_F(DeviceInfo, TheDeviceSummaryLine) {
  tLogTest& logger = vornCFG("TDeviceInfoLogger");
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").stem().string();
  // The version is empty, so two spaces follow "Ver:" and nothing follows "Version:".
  const std::string expected = "Ver:  " + CommandOutput("id -un") + " " + program +
                               " Version: , Device: " + CommandOutput("hostname") + " (" + FileLine("/etc/machine-id") +
                               ")";
  EXPECT_EQ(logger.GetDeviceInfo(), expected);
  logger.SendDeviceInfo();
  EXPECT_EQ(TextsUpToMarker(), std::vector<std::string>{expected});
}

TEST_F(DeviceInfo, NewInfoSendsTheFactsGatheredAgainWhileTheBlockKeepsTheOldOnesUntilItIsBuilt) {
  tLogTest& logger = vornCFG("TDeviceInfoLogger");
  // Builds a display source of `count` identical 800x600 displays at scale 1.
  const auto displays = [](int count) {
    return [count] { return std::vector<TDisplay>(count, TDisplay{true, 800, 600, 1}); };
  };
  SetDisplaySource(displays(1));
  EXPECT_EQ(logger.NewInfo(), "");
  const std::string before = logger.getInfoStr();
  EXPECT_NE(before.find("\r\nDeviceScreenCount=1\r\n"), std::string::npos) << before;
  // Empties the broker so WaitForText below can only match the message NewInfo sends.
  FBroker->Clear();

  SetDisplaySource(displays(2));
  // getInfoStr reuses gathered facts, so the switch to two displays does not show yet.
  EXPECT_EQ(logger.getInfoStr(), before) << "the facts are not gathered again";
  EXPECT_EQ(logger.NewInfo(), "");
  // NewInfo regathered: the sent JSON has two screens and arrives at FYI. The block built after it
  // shows them too.
  const std::string json = logInfo().Json();
  EXPECT_NE(json.find("\"DeviceScreenCount\":2,"), std::string::npos) << json;
  EXPECT_EQ(WaitForText(json).Record.Level, FYI);
  const std::string after = logger.getInfoStr();
  EXPECT_NE(after.find("\r\nDeviceScreenCount=2\r\n"), std::string::npos) << after;
  EXPECT_EQ(LoggerInfoStr(), after);

  // A failing send is logged with its message at Error, and NewInfo returns as usual.
  TextsUpToMarker();
  FBroker->Clear();
  // The hook throws only for the facts message, so the error text logged afterwards still goes
  // out. Both appear, in that order.
  CloudLog::SetOnSend(tlogsendevent::FromCallable(
      [&](const std::string& msg, std::uint8_t, const std::string&, std::int32_t, const TBytes&) {
        if (msg == json) throw std::runtime_error("the hook failed");
      }));
  EXPECT_EQ(logger.NewInfo(), "");
  CloudLog::SetOnSend({});
  EXPECT_EQ(WaitForText("the hook failed").Record.Level, Error);
  EXPECT_EQ(TextsUpToMarker(), (std::vector<std::string>{json, "the hook failed"}));
  // Clears the source so later tests again see no displays.
  SetDisplaySource({});
}

// `seen` is written only by the other thread and read after join, so no lock is needed around it.
TEST_F(DeviceInfo, BlocksBuiltOnTwoThreadsAtOnceEachComeOutWhole) {
  tLogTest& logger = vornCFG("TDeviceInfoLogger");
  const std::string reference = logger.getInfoStr();
  std::vector<std::string> seen;
  std::thread other([&] {
    for (int i = 0; i < 20; ++i) seen.push_back(logger.getInfoStr());
  });
  for (int i = 0; i < 20; ++i) EXPECT_EQ(logger.getInfoStr(), reference);
  other.join();
  for (const std::string& block : seen) EXPECT_EQ(block, reference);
  EXPECT_EQ(LoggerInfoStr(), reference);
}

// A writer that throws leaves no facts, ParseError holding its message and no lines. Truncated
// JSON keeps the lines parsed before the fault. After success, GetInfoIf no longer calls the
// writer, so `calls` stays at 3. GetInfo with no writer still tries and records the error.
TEST(DeviceFacts, AFailedGatheringIsTriedAgainOnTheNextCallAndNotAfterASuccess) {
  tLogInfo info;
  int calls = 0;
  const TObjectJson failing = [&](TObject*) -> std::string {
    ++calls;
    throw std::runtime_error("writer failed");
  };
  const TObjectJson truncated = [&](TObject*) -> std::string {
    ++calls;
    return R"({"$type":"tLogInfo","A":"x","B":)";
  };
  const TObjectJson good = [&](TObject*) -> std::string {
    ++calls;
    return R"({"$type":"tLogInfo","A":"x"})";
  };
  info.GetInfoIf(failing);
  EXPECT_FALSE(info.gotinfo());
  EXPECT_EQ(info.ParseError(), "writer failed");
  EXPECT_EQ(info.SL(), nullptr);

  info.GetInfoIf(truncated);
  EXPECT_FALSE(info.gotinfo());
  EXPECT_NE(info.ParseError().find("parse error"), std::string::npos) << info.ParseError();
  ASSERT_NE(info.SL(), nullptr);
  EXPECT_EQ(info.SL()->ToStringArray(), (std::vector<std::string>{"$type=tLogInfo", "A=x"}))
      << "the lines made before the fault stay";

  info.GetInfoIf(good);
  EXPECT_TRUE(info.gotinfo());
  EXPECT_EQ(info.ParseError(), "");
  EXPECT_EQ(info.Json(), R"({"$type":"tLogInfo","A":"x"})");
  info.GetInfoIf(failing);
  EXPECT_EQ(calls, 3) << "gathered facts are not gathered again";
  EXPECT_TRUE(info.gotinfo());

  info.GetInfo({});
  EXPECT_EQ(info.ParseError(), "No JSON writer is installed") << "GetInfo itself always gathers";
}

TEST(DeviceFacts, JsonPairsBecomeNameValueLines) {
  struct Case {
    const char* name;
    std::string json;
    std::vector<std::string> lines;
    bool fails;
  };
  const std::vector<Case> cases = {
      {"strings", R"({"$type":"tLogInfo","A":"x y"})", {"$type=tLogInfo", "A=x y"}, false},
      {"quotes are removed", R"({"q":"say \"hi\"","k\"ey":"v"})", {"q=say hi", "key=v"}, false},
      {"numbers as written",
       R"({"f":1.50,"e":2E3,"i":-3,"u":18446744073709551615,"ratio":1.5,"small":-0.5e-3})",
       {"f=1.50", "e=2E3", "i=-3", "u=18446744073709551615", "ratio=1.5", "small=-0.5e-3"},
       false},
      {"literals", R"({"t":true,"f":false,"n":null})", {"t=true", "f=false", "n=null"}, false},
      {"nested values are empty", R"({"o":{"x":1,"y":[2]},"a":[1,{"z":3}],"last":2})", {"o=", "a=", "last=2"}, false},
      {"escapes", R"({"s":"a\u00e9\nb"})", {"s=a\xc3\xa9\nb"}, false},
      {"an empty object", "{}", {}, false},
      {"an array", "[1,2]", {}, true},
      {"a number", "1", {}, true},
      {"no text", "", {}, true},
      {"cut short", R"({"a":1,"b":)", {"a=1"}, true},
  };
  // Under de_DE the C locale's decimal point is a comma.
  for (const char* locale : {"C", "de_DE"}) {
    // A new optional each pass of the outer loop, so the TGermanLocale object lives only for the
    // de_DE pass.
    std::optional<testsupport::TGermanLocale> german;
    if (std::string(locale) == "de_DE") german.emplace();
    for (const Case& c : cases) {
      TStringList lines;
      bool failed = false;
      try {
        // Input that is not a JSON object, or is cut short, throws EConvertError. Lines added
        // before the fault remain, as in "cut short", which keeps a=1.
        JsonPairLines(c.json, lines);
      } catch (const EConvertError&) {
        failed = true;
      }
      EXPECT_EQ(lines.ToStringArray(), c.lines) << c.name << " under the " << locale << " locale";
      EXPECT_EQ(failed, c.fails) << c.name << " under the " << locale << " locale";
    }
  }
}

// The count covers every display. Size, scale, width and height come from the display whose first
// field is true, here the second. Width and height drop the fraction: 2560.75 gives 2560. An empty
// source gives 0 screens and "0x0".
TEST(DeviceFacts, DisplayFactsComeFromTheCachedDisplays) {
  tLogInfo info;
  SetDisplaySource([] { return std::vector<TDisplay>{{false, 1024, 768, 1}, {true, 2560.75, 1440.5, 1.5}}; });
  EXPECT_EQ(info.DeviceScreenCount(), 2);
  EXPECT_EQ(info.DeviceScreenSize(), FloatToStr(2560.75) + "x" + FloatToStr(1440.5));
  EXPECT_EQ(info.DeviceScale(), FloatToStr(1.5));
  EXPECT_EQ(info.DeviceWidth(), 2560) << "truncated";
  EXPECT_EQ(info.DeviceHeight(), 1440);
  SetDisplaySource({});
  EXPECT_EQ(info.DeviceScreenCount(), 0);
  EXPECT_EQ(info.DeviceScreenSize(), "0x0");
}
