// Text of variants for log lines: the value's text, arrays in brackets, and the names of type words and of
// enumeration values.
#pragma once

#include <cstdint>
#include <string>

#include "rtl/core/TypeInfo.h"
#include "rtl/core/Variant.h"

namespace logging {

// The names of the variant base types, indexed by VarTypeToPsVarDataType.
extern const char* const SPsVarDataTypes[22];

// The text of a value; with withType, followed by its type name in braces ("5{Integer}").
std::string VariantToStr(const rtl::Variant& v, bool withType);
// "[...]" of an array: one dimension as elements joined by ADelim, two as rows each led by ALineDelim,
// more as "Array Dim=n". Character 0 as a delimiter means the list separator ",".
std::string VarArrayToStr(const rtl::Variant& v, char16_t ADelim, char16_t ALineDelim);
// The name of a type word: "Integer", "string", "Array of Integer", "Double (Reference)", "258".
std::string VarTypeToString(std::int32_t AVarType);
int VarTypeToPsVarDataType(std::uint16_t AVarType);

template <class T>
struct txC {
  static std::string EnumerationToString(T Value) { return rtl::TypeOf<T>()->GetEnumName(static_cast<std::int64_t>(Value)); }
};

}  // namespace logging
