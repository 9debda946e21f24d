#include "xJson/lib/JSerial.h"

#include <mutex>

#include "logging/LogTest.h"
#include "rtl/core/RegularExpressions.h"
#include "rtl/core/SysUtils.h"
#include "rtl/http/HttpClient.h"
#include "rtl/os/Files.h"
#include "xJson/lib/LogConfigFile.h"

namespace xjson {

using namespace rtl;

// ---- white space
// -------------------------------------------------------------------------------------------------------

std::string StripJsonWhiteSpace(std::string_view text) {
  // A string literal (group 1) stands for itself, white space elsewhere for nothing. The possessive loop keeps a
  // long literal from piling up backtracking state; the alternatives inside it never overlap, so it matches what
  // the plain loop would.
  static const TRegEx pattern(R"(("(?:[^"\\]|\\.)*+")|\s+)");
  return pattern.Replace(text, "$1");
}

// ---- files
// -------------------------------------------------------------------------------------------------------------

int StringtoFile(const std::string& s, const std::string& fn) {
  try {
    const std::string folder = ExtractFilePath(fn);
    if (!DirectoryExists(folder) && (folder.empty() || !ForceDirectories(folder)))
      throw EInOutError("Unable to create directory \"" + folder + "\"");
    WriteAllTextAtomic(fn, s);
    return 0;
  } catch (const Exception& e) {
    logging::vorn().error("Stringtofile", Variant(e.Message()), logging::xError);
    return -1;
  }
}

int StringFromFile(std::string& s, const std::string& fn) {
  if (!FileExists(fn)) return -1;
  try {
    s = ReadAllText(fn);
    return 0;
  } catch (const Exception&) {
    return 2;
  }
}

// ---- the facade
// --------------------------------------------------------------------------------------------------------

std::unique_ptr<TJsonSerializer> TJSerial::GetSz(tSerializeroptions* aSerialOptions) const {
  const TSerializeLevel level =
      aSerialOptions ? (aSerialOptions->LevelPublic() ? slPublicProperty : slPublishedProperty) : soLevel;
  auto serializer = New<TJsonSerializer>(level, true);
  if (aSerialOptions)
    serializer->SetO(aSerialOptions);
  else if (so)
    serializer->SetO(so);
  return serializer;
}

std::string TJSerial::LoadJSFile(const std::string& fn) {
  if (!FileExists(fn)) return "";
  std::string text;
  StringFromFile(text, fn);
  return StripJsonWhiteSpace(text);
}

std::string TJSerial::Loadobject(TObject* aobject, const std::string& fn, tSerializeroptions* aSerialOptions) {
  const std::string text = LoadJSFile(fn);
  if (text.empty()) {
    logging::vorn(this).error("Could not load", Variant(fn), logging::xError);
    return "";
  }
  GetSz(aSerialOptions)->JsonToObject(aobject, text);
  return text;
}

std::string TJSerial::LoadobjectJS(TObject* aobject, const std::string& J, tSerializeroptions* aSerialOptions) {
  if (J.empty()) return "";
  const std::string text = StripJsonWhiteSpace(J);
  GetSz(aSerialOptions)->JsonToObject(aobject, text);
  return text;
}

bool TJSerial::SaveObject(TObject* aobject, const std::string& fn, tSerializeroptions* aSerialOptions) {
  const std::string text = GetSz(aSerialOptions)->ObjectToJsonString(aobject, false);
  return StringtoFile(text, fn) == 0;
}

bool TJSerial::SaveObjectGetJS(TObject* aobject, const std::string& fn, std::string& aJS,
                               tSerializeroptions* aSerialOptions) {
  aJS = GetSz(aSerialOptions)->ObjectToJsonString(aobject, true);
  return StringtoFile(aJS, fn) == 0;
}

std::string TJSerial::GetJS(TObject* aobject, tSerializeroptions* aSerialOptions) {
  try {
    return GetSz(aSerialOptions)->ObjectToJson(aobject, true);
  } catch (const std::exception&) {
    return "";
  }
}

std::string TJSerial::GetJSRaw(TObject* aobject, tSerializeroptions* aSerialOptions) {
  try {
    return GetSz(aSerialOptions)->ObjectToJsonString(aobject, false);
  } catch (const std::exception&) {
    return "";
  }
}

std::unique_ptr<tSerializeroptions> TJSerial::makeso(TObject* aobject) {
  auto options = New<tSerializeroptions>();
  options->SetaObject(aobject);
  return options;
}

std::string TJSerial::Clean(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '"') out += c;
  return out;
}

bool TJSerial::downloadfile(const std::string& aURL, const std::string& afn) {
  try {
    THTTPClient client;
    client.MaxBodyBytes = DownloadMaxBytes;
    client.StallTimeoutSeconds = DownloadStallSeconds;
    const THTTPResponse response = client.Get(aURL);
    if (response.StatusCode != 200) {
      logging::vorn(this).error(Variant("Failed to download " + aURL), logging::xError);
      return false;
    }
    WriteAllTextAtomic(afn, response.Body);
    logging::vorn(this).Send(Variant("Downloaded " + aURL), logging::xNormal);
    return true;
  } catch (const std::exception& e) {
    logging::vorn(this).Send(Variant("Error downloading " + std::string(e.what())), logging::xNormal);
    return false;
  }
}

void TJSerial::Describe(TClassBuilder<TJSerial>& b) {
  b.published("WebRoot", &TJSerial::fwebroot)
      .published("UseWebLoad", &TJSerial::fUseWebLoad)
      .public_("soLevel", &TJSerial::soLevel);
}

namespace {
std::mutex gFacadeLock;
std::unique_ptr<TJSerial> gFacade;
}  // namespace

TJSerial& GSZ() {
  std::lock_guard lock(gFacadeLock);
  if (!gFacade) gFacade = New<TJSerial>();
  return *gFacade;
}

void InitializeJSerialModule() {
  GSZ();
  InstallLogConfigFile();
}

}  // namespace xjson
