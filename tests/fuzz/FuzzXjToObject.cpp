// Loads arbitrary text into objects of every kind the persisted format carries.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../xjson/Fixtures.h"
#include "FuzzSetup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = fuzz::StartJsonLayer();
  (void)started;
  const std::string text(reinterpret_cast<const char*>(data), size);
  xfixture::TAllKinds all;
  xjson::xjtoObject(text, &all);
  xfixture::TRich rich;
  xjson::xjtoObject(text, &rich);
  xfixture::TMessage message;
  xjson::xjtoObject(text, &message);
  return 0;
}
