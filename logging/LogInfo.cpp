/*
 * Gathers device and application facts, turns them into JSON through a writer the caller supplies,
 * and flattens the JSON's top-level pairs into "key=value" lines. GetInfo fills FFacts and the
 * displays, calls the writer, then runs the text through a SAX handler into FSL. A failure is
 * stored in FParseError instead of being raised. DeviceInfoBlock holds InfoLock, gathers through
 * GetInfoIf and joins a header with those lines, CRLF-separated. logInfo and InfoLock live on the
 * heap and are never freed.
 */
#include "logging/LogInfo.h"

#include <nlohmann/json.hpp>

#include <cmath>

#include "logging/LogTest.h"
#include "rtl/core/Exception.h"
#include "rtl/core/SysUtils.h"
#include "rtl/json/JsonText.h"
#include "rtl/os/Files.h"
#include "rtl/os/Network.h"
#include "rtl/os/OSInfo.h"

namespace logging {

using namespace rtl;

namespace {

// Copies the items into a TStringList so that list methods such as Strings and CommaText can be
// used on them.
std::unique_ptr<TStringList> ListOf(const std::vector<std::string>& items) {
  auto list = std::make_unique<TStringList>();
  for (const std::string& item : items) list->Add(item);
  return list;
}

// The first item of a list, or the message of the list's index error when it has none.
std::string FirstOf(const std::vector<std::string>& items) {
  // With no items, Strings(0) raises EListError. DeviceMAC and DeviceIP then report that error's
  // text as their value instead of raising.
  try {
    return ListOf(items)->Strings(0);
  } catch (const EListError& e) {
    return e.Message();
  }
}

constexpr const char* kNotAnObject = "The device facts are not a JSON object";

// Collects the pairs of the top-level object as lines; nested objects and arrays give an empty value.
class TPairLines : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit TPairLines(TStrings& lines) : FLines(lines) {}
  std::string Error;

  bool null() override { return Value("null"); }
  bool boolean(bool val) override { return Value(val ? "true" : "false"); }
  bool number_integer(number_integer_t val) override { return Value(IntToStr(val)); }
  bool number_unsigned(number_unsigned_t val) override { return Value(UIntToStr(val)); }
  // Keeps the number's text as the JSON wrote it, not the parsed double.
  bool number_float(number_float_t, const string_t& s) override { return Value(JsonNumberAsWritten(s)); }
  bool string(string_t& val) override { return Value(val); }
  bool binary(binary_t&) override { return Value(""); }
  bool start_object(std::size_t) override { return Open(true); }
  bool start_array(std::size_t) override { return Open(false); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }
  // Only keys at depth 1 are kept. Keys inside nested containers would otherwise overwrite the
  // pair's name.
  bool key(string_t& val) override {
    if (FDepth == 1) FKey = val;
    return true;
  }
  // Stores the parser's message so that JsonPairLines raises with it.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    Error = ex.what();
    return false;
  }

 private:
  // Depth 0 means the top-level value is a scalar, so the text is not an object. Values deeper
  // than 1 are dropped: {"a":1,"b":{"c":2}} gives "a=1" and "b=".
  bool Value(const std::string& text) {
    if (FDepth == 0) return Fail();
    if (FDepth == 1) Add(FKey + "=" + text);
    return true;
  }
  bool Open(bool isObject) {
    // A top-level array is rejected; arrays nested under a key are accepted.
    if (FDepth == 0 && !isObject) return Fail();
    if (FDepth == 1) Add(FKey + "=");
    ++FDepth;
    return true;
  }
  bool Close() {
    --FDepth;
    return true;
  }
  bool Fail() {
    Error = kNotAnObject;
    return false;
  }
  void Add(std::string line) {
    // Removes every double quote from key and value alike, so the value say "hi" becomes say hi.
    std::erase(line, '"');
    FLines.Add(std::move(line));
  }

  TStrings& FLines;
  int FDepth = 0;
  std::string FKey;
};

}  // namespace

void JsonPairLines(const std::string& json, TStrings& lines) {
  TPairLines handler(lines);
  // Lines go into `lines` as parsing goes, so a failed parse leaves the lines before the failure
  // there.
  if (!nlohmann::json::sax_parse(json, &handler))
    throw EConvertError(handler.Error.empty() ? kNotAnObject : handler.Error);
}

// ---- tLogInfo -----------------------------------------------------------------------------------------------------

void tLogInfo::GetInfo(const TObjectJson& toJson) {
  FParseError.clear();
  try {
    const TOSRelease release = OSRelease();
    const TDmiInfo dmi = DmiInfo();
    FFacts = {IPAddresses(),   MacAddresses(), UserName(), release.Name, release.Edition,
              release.Version, dmi.Vendor,     dmi.Model,  dmi.Board};
    RefreshDisplays();
    // Raising here skips FGotInfo, so the next GetInfoIf tries again.
    if (!toJson) throw Exception("No JSON writer is installed");
    FJson = toJson(this);
    if (!FSL) FSL = std::make_unique<TStringList>();
    // Cleared first so that a repeated GetInfo does not append to the last result. After a parse
    // failure, FSL keeps the partial lines.
    FSL->Clear();
    JsonPairLines(FJson, *FSL);
    // Set only after every step has succeeded.
    FGotInfo = true;
  } catch (const std::exception& e) {
    FParseError = e.what();
  }
}

void tLogInfo::GetInfoIf(const TObjectJson& toJson) {
  if (!FGotInfo) GetInfo(toJson);
}

TDisplay tLogInfo::GetPrimaryDisplay() const {
  return PrimaryDisplay(Displays());
}

std::unique_ptr<TStringList> tLogInfo::IPsAsList() const {
  return ListOf(FFacts.IPs);
}

std::string tLogInfo::DeviceHostName() const {
  return tnw::GetHostName();
}
std::string tLogInfo::DeviceMAC() const {
  return FirstOf(FFacts.MACs);
}
std::string tLogInfo::DeviceName() const {
  return rtl::DeviceName();
}
std::string tLogInfo::DeviceOSVersion() const {
  // Empty parts keep their separators: "Linux", "" and "6" give "Linux -  - 6".
  return FFacts.OSName + " - " + FFacts.OSEdition + " - " + FFacts.OSVersion;
}
std::string tLogInfo::DeviceIP() const {
  return FirstOf(FFacts.IPs);
}
std::string tLogInfo::DeviceIPs() const {
  return ListOf(FFacts.IPs)->CommaText();
}
std::string tLogInfo::DeviceModel() const {
  return FFacts.Model + " - " + FFacts.Board;
}
std::string tLogInfo::DeviceVendor() const {
  return FFacts.Vendor;
}
std::string tLogInfo::DeviceUser() const {
  return FFacts.User;
}
std::string tLogInfo::AppName() const {
  // Drops the directory and the extension: "/opt/app/tool.bin" gives "tool".
  return ChangeFileExt(ExtractFileName(ProgramFileName()), "");
}
std::string tLogInfo::AppEXE() const {
  return ExtractFileName(ProgramFileName());
}
std::int32_t tLogInfo::DeviceScreenCount() const {
  return static_cast<std::int32_t>(Displays().size());
}
std::string tLogInfo::DeviceScreenSize() const {
  const TDisplay d = GetPrimaryDisplay();
  return FloatToStr(d.Width) + "x" + FloatToStr(d.Height);
}
std::string tLogInfo::DeviceScale() const {
  return FloatToStr(GetPrimaryDisplay().Scale);
}
std::int32_t tLogInfo::DeviceWidth() const {
  // Truncates toward zero, so a width of 1440.75 gives 1440.
  return static_cast<std::int32_t>(std::trunc(GetPrimaryDisplay().Width));
}
std::int32_t tLogInfo::DeviceHeight() const {
  return static_cast<std::int32_t>(std::trunc(GetPrimaryDisplay().Height));
}

void tLogInfo::Describe(TClassBuilder<tLogInfo>& b) {
  b.published("DeviceID", &tLogInfo::DeviceID)
      .published("DeviceHostName", &tLogInfo::DeviceHostName)
      .published("DeviceMAC", &tLogInfo::DeviceMAC)
      .published("DeviceName", &tLogInfo::DeviceName)
      .published("DeviceOS", &tLogInfo::DeviceOS)
      .published("DeviceOSVersion", &tLogInfo::DeviceOSVersion)
      .published("DevPlatform", &tLogInfo::DevPlatform)
      .published("DeviceIP", &tLogInfo::DeviceIP)
      .published("DeviceIPs", &tLogInfo::DeviceIPs)
      .published("DeviceBattery", &tLogInfo::DeviceBattery)
      .published("DeviceModel", &tLogInfo::DeviceModel)
      .published("DeviceVendor", &tLogInfo::DeviceVendor)
      .published("DeviceUser", &tLogInfo::DeviceUser)
      .published("AppName", &tLogInfo::AppName)
      .published("AppEXE", &tLogInfo::AppEXE)
      .published("AppVer", &tLogInfo::AppVer)
      .published("DeviceScreenCount", &tLogInfo::DeviceScreenCount)
      .published("DeviceScreenSize", &tLogInfo::DeviceScreenSize)
      .published("DeviceScale", &tLogInfo::DeviceScale)
      .published("DeviceWidth", &tLogInfo::DeviceWidth)
      .published("DeviceHeight", &tLogInfo::DeviceHeight);
}

tLogInfo& logInfo() {
  static auto* info = new tLogInfo();  // read by the broker client's thread, which may outlive main()
  return *info;
}

std::recursive_mutex& InfoLock() {
  // Never destroyed, like the info object, so the lock stays usable by a thread that runs after
  // main() returns.
  static auto* lock = new std::recursive_mutex();
  return *lock;
}

std::string DeviceInfoBlock(tLogTest& logger, const TObjectJson& toJson) {
  // Recursive, so a thread that already holds it can call in again. It keeps gathering and the
  // reading of SL from overlapping.
  std::lock_guard lock(InfoLock());
  logger.StartTimer("GetInfoIf");
  logInfo().GetInfoIf(toJson);
  logger.EndTimer("GetInfoIf");
  const std::string computer = rtl::DeviceName();
  const std::string user = UserName();
  // With computer "pc1" and user "ann", the header is "!n=pc1 (ann)", "cpu=pc1", "user=ann" and
  // "exe=" plus the program path, each ending in CRLF.
  std::string block = "!n=" + computer + " (" + user + ")\r\ncpu=" + computer + "\r\nuser=" + user +
                      "\r\nexe=" + ProgramFileName() + "\r\n";
  // SL is null until a GetInfo has got past its writer. The block then holds only the header.
  if (const TStringList* lines = logInfo().SL())
    for (int i = 0; i < lines->Count(); ++i) block += lines->Strings(i) + "\r\n";
  return block;
}

}  // namespace logging
