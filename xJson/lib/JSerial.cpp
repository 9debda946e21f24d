#include "xJson/lib/JSerial.h"

#include <mutex>

#include "logging/LogTest.h"
#include "rtl/core/SysUtils.h"
#include "rtl/http/HttpClient.h"
#include "rtl/os/Files.h"
#include "xJson/lib/LogConfigFile.h"

namespace xjson {

using namespace rtl;

// ---- white space
// -------------------------------------------------------------------------------------------------------

namespace {

// Blank, TAB, LF, VT, FF and CR; other spaces, the Unicode ones among them, stay.
bool IsWhiteSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Reads the string literal whose opening quote is at open: the index of its closing quote, or of where the reading
// stopped without one (a backslash before a line break or at the end of the text, or the end of the text).
std::size_t LiteralEnd(std::string_view text, std::size_t open) {
  std::size_t at = open + 1;
  while (at < text.size() && text[at] != '"') {
    if (text[at] == '\\') {
      if (at + 1 == text.size() || text[at + 1] == '\n') return at;
      ++at;
    }
    ++at;
  }
  return at;
}

}  // namespace

std::string StripJsonWhiteSpace(std::string_view text) {
  // One scan from left to right: a string literal stands for itself, white space elsewhere for nothing. A quote
  // whose literal never closes is an ordinary character, and so is every quote before the point where its reading
  // stopped: each of them is escaped in that reading, so a literal read from there takes the same steps and stops
  // at the same point. Each character is thus read at most twice.
  std::string out;
  out.reserve(text.size());
  std::size_t noLiteralBefore = 0;
  const auto opensLiteral = [&](std::size_t at) { return text[at] == '"' && at >= noLiteralBefore; };
  for (std::size_t at = 0; at < text.size();) {
    if (IsWhiteSpace(text[at])) {
      ++at;
      continue;
    }
    if (opensLiteral(at)) {
      const std::size_t end = LiteralEnd(text, at);
      if (end < text.size() && text[end] == '"') {
        out.append(text.substr(at, end + 1 - at));
        at = end + 1;
        continue;
      }
      noLiteralBefore = end;
    }
    // A run of characters that are kept as they are, copied in one piece.
    std::size_t runEnd = at + 1;
    while (runEnd < text.size() && !IsWhiteSpace(text[runEnd]) && !opensLiteral(runEnd)) ++runEnd;
    out.append(text.substr(at, runEnd - at));
    at = runEnd;
  }
  return out;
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
  // Read here rather than through StringFromFile: a file that is there but cannot be read is not a missing one, and
  // the caller gets the reason.
  return StripJsonWhiteSpace(ReadAllText(fn));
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
