// Parses arbitrary text into the JSON document model. Text that parses must write out (escaped and plain, compact
// and indented) as text that parses again to the same tree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "rtl/json/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<rtl::TJSONValue> tree = rtl::TJSONValue::ParseJSONValue(text);
  if (!tree) return 0;
  const std::string escaped = tree->ToJSON();
  for (const std::string& written :
       {escaped, tree->ToString(), tree->Write(rtl::TJSONOutput::Plain, 2), tree->Clone()->ToJSON()}) {
    std::unique_ptr<rtl::TJSONValue> again = rtl::TJSONValue::ParseJSONValue(written);
    if (!again || again->ToJSON() != escaped) __builtin_trap();
  }
  return 0;
}
