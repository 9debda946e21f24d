// Device and application facts: tLogInfo, whose published properties are the facts of this machine and program,
// turned into name=value lines through their persisted JSON text; and the device information block that the logger
// sends to the broker and the WebSocket client sends on connect.
//
// Writing the JSON needs the persistence library, which sits above logging: the library hands its writer in
// (tLogTest::SetInfoWriter, at its start-up). Without one the facts are not gathered and the block has its four head
// lines only.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtl/core/Object.h"
#include "rtl/core/Strings.h"
#include "rtl/os/Screens.h"

namespace logging {

class tLogTest;

// Writes an object as persisted JSON text.
using TObjectJson = std::function<std::string(rtl::TObject* aObject)>;

// Each property is computed from its source when it is read: the network, release and DMI facts as the last
// GetInfo found them, the rest live. Not locked itself: the logger gathers and reads it under InfoLock().
class tLogInfo : public rtl::TObject {
  RTL_CLASS(tLogInfo, rtl::TObject, "liblogtest")

 public:
  // Refreshes the facts, writes Json with toJson and SL from it. Never throws: a failure leaves gotinfo false,
  // its message in ParseError and SL with the lines made so far.
  void GetInfo(const TObjectJson& toJson);
  // GetInfo while gotinfo is false, so a failed gathering is tried again on the next call.
  void GetInfoIf(const TObjectJson& toJson);
  rtl::TDisplay GetPrimaryDisplay() const;
  // The IPv4 addresses as GetInfo found them; the list is the caller's.
  std::unique_ptr<rtl::TStringList> IPsAsList() const;

  bool gotinfo() const { return FGotInfo; }
  const std::string& Json() const { return FJson; }
  // The name=value lines; nullptr before the first GetInfo.
  const rtl::TStringList* SL() const { return FSL.get(); }
  const std::string& ParseError() const { return FParseError; }

  std::string DeviceID() const { return ""; }
  std::string DeviceHostName() const;
  // The first MAC address; the list's index-error message when there is none.
  std::string DeviceMAC() const;
  std::string DeviceName() const;
  std::string DeviceOS() const { return "Linux"; }
  // Release name - edition - version.
  std::string DeviceOSVersion() const;
  std::string DevPlatform() const { return "VCL"; }
  // The first IPv4 address; the list's index-error message when there is none.
  std::string DeviceIP() const;
  // The IPv4 addresses as comma text.
  std::string DeviceIPs() const;
  std::string DeviceBattery() const { return ""; }
  // System model - board model.
  std::string DeviceModel() const;
  std::string DeviceVendor() const;
  std::string DeviceUser() const;
  std::string AppName() const;
  std::string AppEXE() const;
  // Build - version: an executable carries no version information here, so both are empty.
  std::string AppVer() const { return " - "; }
  std::int32_t DeviceScreenCount() const;
  std::string DeviceScreenSize() const;
  std::string DeviceScale() const;
  std::int32_t DeviceWidth() const;
  std::int32_t DeviceHeight() const;

  static void Describe(rtl::TClassBuilder<tLogInfo>& b);

 private:
  struct TFacts {
    std::vector<std::string> IPs;
    std::vector<std::string> MACs;
    std::string User;
    std::string OSName, OSEdition, OSVersion;
    std::string Vendor, Model, Board;
  };

  TFacts FFacts;
  bool FGotInfo = false;
  std::string FJson;
  std::unique_ptr<rtl::TStringList> FSL;
  std::string FParseError;
};

// The process-wide facts, made on first use; they live until exit.
tLogInfo& logInfo();
// Serialises the gathering of the facts and the building and storing of the device information block, which the
// main thread and the broker client's thread both reach. Recursive, so a log hook that reads the block while it is
// being built does not deadlock.
std::recursive_mutex& InfoLock();

// The device information block: the timer lines of "GetInfoIf" through logger around logInfo().GetInfoIf(toJson),
// then "!n=<computer> (<user>)", "cpu=<computer>", "user=<user>", "exe=<executable path>" and the lines of
// logInfo().SL, each line ending in CR LF.
std::string DeviceInfoBlock(tLogTest& logger, const TObjectJson& toJson);

// Appends the name=value lines of a JSON object's pairs to lines, in order: a string's content, a number as
// written, true, false or null; an object or an array gives an empty value. Double quotes are removed from every
// line. Throws EConvertError when the text is not one JSON object; the lines made before the fault stay.
void JsonPairLines(const std::string& json, rtl::TStrings& lines);

}  // namespace logging
