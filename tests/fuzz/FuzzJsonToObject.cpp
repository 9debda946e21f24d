// Reads arbitrary text with the reflection serializer into objects of every kind it converts, into a new instance
// of a class, and into the logger's configuration; whatever was read must write out again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../xjson/SerialFixtures.h"
#include "FuzzSetup.h"
#include "logging/LogConfig.h"
#include "xJson/lib/JSerial.h"
#include "xJson/lib/JsonSerializer.h"
#include "xJson/lib/SerializerOptions.h"

namespace {

template <class T>
void ReadInto(const std::string& text) {
  T target;
  try {
    xjson::TJsonSerializer serializer;
    serializer.JsonToObject(&target, text);
  } catch (const rtl::Exception&) {
    // Text the serializer refuses ends in its exception; a crash, a leak or a hang is what the fuzzer looks for.
  }
  xjson::GSZ().GetJSRaw(&target);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = [] {
    xjson::InitializeSerializerOptionsModule();
    xjson::InitializeJSerialModule();
    return fuzz::StartJsonLayer();
  }();
  (void)started;
  const std::string text(reinterpret_cast<const char*>(data), size);
  ReadInto<sfixture::TGraph>(text);
  ReadInto<sfixture::TKinds>(text);
  ReadInto<sfixture::TOuter>(text);
  ReadInto<rtl::TObjectList<sfixture::TPart>>(text);
  ReadInto<logging::tLogCFG>(text);
  try {
    xjson::TJsonSerializer serializer;
    std::unique_ptr<rtl::TObject> made = serializer.JsonToObject(sfixture::TGraph::StaticClass(), text);
    if (made) xjson::GSZ().GetJSRaw(made.get());
  } catch (const rtl::Exception&) {
  }
  return 0;
}
