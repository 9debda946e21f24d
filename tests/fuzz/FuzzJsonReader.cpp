// Pulls every token of arbitrary text through the JSON reader, in every way a caller may read it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSetup.h"
#include "rtl/core/Streams.h"
#include "xJson/lib/JSONReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = fuzz::StartJsonLayer();
  (void)started;
  rtl::TStringStream stream(std::string(reinterpret_cast<const char*>(data), size));
  xjson::XJSONReader reader(&stream);
  std::size_t choice = size;
  try {
    for (int step = 0; step < 100000; ++step) {
      choice = choice * 31 + static_cast<std::size_t>(step);
      switch (reader.Peek()) {
        case xjson::XJSONReader::jstoBeginObject:
          reader.ReadBeginObject();
          break;
        case xjson::XJSONReader::jstoEndObject:
          reader.ReadEndObject();
          break;
        case xjson::XJSONReader::jstoBeginArray:
          if (choice % 7 == 0) reader.SkipValue();
          else reader.ReadBeginArray();
          break;
        case xjson::XJSONReader::jstoEndArray:
          reader.ReadEndArray();
          break;
        case xjson::XJSONReader::jstoName:
          if (choice % 3 == 0) reader.PeekName();
          reader.ReadName();
          break;
        case xjson::XJSONReader::jstoBoolean:
          reader.ReadBoolean();
          break;
        case xjson::XJSONReader::jstoNull:
          reader.ReadNull();
          break;
        case xjson::XJSONReader::jstoText:
        case xjson::XJSONReader::jstoNumber:
          switch (choice % 4) {
            case 0: reader.ReadInteger(); break;
            case 1: reader.ReadInt64(); break;
            case 2: reader.ReadDouble(); break;
            default: reader.ReadString();
          }
          break;
        case xjson::XJSONReader::jstoEOF:
          return 0;
      }
    }
  } catch (const std::exception&) {
    // Every malformed input ends in an exception; anything else (a crash, a hang) is what the fuzzer looks for.
  }
  return 0;
}
