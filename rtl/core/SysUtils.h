// SHIM - not committed
#pragma once
#include <string>
#include <string_view>
#include <initializer_list>
#include <cstdint>
#include "rtl/core/Types.h"
namespace rtl {
std::string IntToStr(std::int64_t);
std::string UIntToStr(std::uint64_t);
std::string FloatToStr(double);
std::string BoolToStr(bool, bool useBoolStrs);
bool TryStrToFloat(std::string_view, double&);
bool TryStrToInt64(std::string_view, std::int64_t&);
std::string LowerCase(std::string_view);
std::string UpperCase(std::string_view);
bool SameText(std::string_view, std::string_view);
int AnsiCompareText(std::string_view, std::string_view);
std::string Trim(std::string_view);
std::string Utf16ToUtf8(std::u16string_view);
std::string GUIDToString(const TGUID&);
struct TFormatArg { const void* p; TFormatArg(const void* v):p(v){} };
std::string Format(std::string_view, std::initializer_list<TFormatArg>);
}
