// The serializer facade: loads and saves whole objects as JSON files and text with a fresh reflection serializer per
// operation, strips white space outside string literals before reading, writes files in one step, and downloads a
// file over HTTP. GSZ is the process-wide facade.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "rtl/core/Classes.h"
#include "xJson/lib/JsonSerializer.h"
#include "xJson/lib/SerializerOptions.h"

namespace xjson {

class TJSerial : public rtl::TPersistent {
  RTL_CLASS(TJSerial, rtl::TPersistent, "x.JSerial")

 public:
  TJSerial() = default;

  // Fills aobject from the JSON file fn; gives the text used (white space removed). A missing, empty or blank file
  // logs "Could not load" with the file name and gives "" (aobject untouched); reading errors reach the caller, a
  // file that exists but cannot be read (LoadJSFile) among them. Running out of memory raises std::bad_alloc.
  std::string Loadobject(rtl::TObject* aobject, const std::string& fn, tSerializeroptions* aSerialOptions = nullptr);
  // The same from JSON text; "" for empty text, without a log line.
  std::string LoadobjectJS(rtl::TObject* aobject, const std::string& J, tSerializeroptions* aSerialOptions = nullptr);
  // Writes aobject as compact JSON (characters above 127 as they are) to fn; true when the file was written. An
  // error of the serializer (running out of memory raises std::bad_alloc) reaches the caller and writes nothing.
  bool SaveObject(rtl::TObject* aobject, const std::string& fn, tSerializeroptions* aSerialOptions = nullptr);
  // Writes aobject as indented JSON to fn and gives that text in aJS.
  bool SaveObjectGetJS(rtl::TObject* aobject, const std::string& fn, std::string& aJS,
                       tSerializeroptions* aSerialOptions = nullptr);
  // aobject as indented escaped JSON text; "" when the serializer fails.
  std::string GetJS(rtl::TObject* aobject, tSerializeroptions* aSerialOptions = nullptr);
  // aobject as compact plain JSON text (what SaveObject writes); "" when the serializer fails.
  std::string GetJSRaw(rtl::TObject* aobject, tSerializeroptions* aSerialOptions = nullptr);
  // The file's text with white space outside string literals removed; "" when there is no such file. A file that
  // exists but cannot be read (no rights, no descriptor free) raises EFOpenError or EReadError.
  std::string LoadJSFile(const std::string& fn);
  // New options, owned by the caller, whose aObject is aobject.
  std::unique_ptr<tSerializeroptions> makeso(rtl::TObject* aobject);
  // s without any double quote.
  static std::string Clean(std::string_view s);
  // GET aURL; on status 200 the body replaces the file afn in one step and the result is true. Any other status,
  // or a failure (no connection, a scheme other than http or https, a body over DownloadMaxBytes, a server that
  // stops sending for DownloadStallSeconds, a file that cannot be written), gives false and leaves afn untouched.
  bool downloadfile(const std::string& aURL, const std::string& afn);

  const std::string& WebRoot() const { return fwebroot; }
  void SetWebRoot(std::string v) { fwebroot = std::move(v); }
  bool UseWebLoad() const { return fUseWebLoad; }
  void SetUseWebLoad(bool v) { fUseWebLoad = v; }

  // The property level used when an operation gets no options.
  TSerializeLevel soLevel = slPublishedProperty;
  // The options used when an operation gets none; not owned.
  tSerializeroptions* so = nullptr;
  std::size_t DownloadMaxBytes = std::size_t{64} << 20;
  int DownloadStallSeconds = 30;

  static void Describe(rtl::TClassBuilder<TJSerial>& b);

 private:
  // The serializer for one operation: the level of the options given (public when their LevelPublic is on), else
  // soLevel; enumerations by name; the options given, else so, else its own.
  std::unique_ptr<TJsonSerializer> GetSz(tSerializeroptions* aSerialOptions) const;

  std::string fwebroot;
  bool fUseWebLoad = false;
};

// The process-wide facade.
TJSerial& GSZ();

// Writes s to fn (UTF-8, no byte-order mark, nothing added) in one step, creating fn's folder first. 0, or -1 when
// the folder or the file cannot be written (logged as "Stringtofile" on the process-wide logger). A name without a
// folder part has no folder that could be created and is never written.
int StringtoFile(const std::string& s, const std::string& fn);
// Reads the whole file into s, decoded by its byte-order mark (UTF-8 without one). 0, -1 when the file does not
// exist, 2 when it cannot be read; s keeps its value in both cases.
int StringFromFile(std::string& s, const std::string& fn);
// Every run of white space (blank, TAB, LF, VT, FF, CR) outside a JSON string literal removed, in time linear in
// the text. A literal is a double quote, characters that are neither a double quote nor a backslash or are a
// backslash and any character but LF, and a double quote; a quote that closes no literal is an ordinary character.
std::string StripJsonWhiteSpace(std::string_view text);

// The module's start-up step: the facade GSZ, and the reader and writer of the logger's configuration file.
void InitializeJSerialModule();

}  // namespace xjson
