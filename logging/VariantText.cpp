/*
 * Turns variants into log-line text: VariantToStr picks a text by the value's type and can append
 * the type name that VarTypeToString builds. VarTypeToString maps a type word through
 * VarTypeToPsVarDataType onto the SPsVarDataTypes names. Array elements are written through
 * VariantToStr without a type, so nested values format the same way as single ones.
 */
#include "logging/VariantText.h"

#include "rtl/core/DateUtils.h"
#include "rtl/core/SysUtils.h"

namespace logging {

using namespace rtl;

const char* const SPsVarDataTypes[22] = {"Default", "Null",      "Smallint", "Integer",   "Single",  "Double",
                                         "Currency", "Date",     "OleStr",   "Dispatch",  "Error",   "Boolean",
                                         "Variant", "Unknown",   "Decimal",  "Undefined", "Shortint", "Byte",
                                         "Word",    "LongWord",  "Int64",    "Unsupported"};

namespace {

std::string Utf8Of(char16_t c) { return Utf16ToUtf8(std::u16string(1, c)); }

// The date text of a log line: the en-US short date and long time patterns with milliseconds, written with the
// user's separators and names.
std::string DateText(TDateTime v) {
  const TFormatSettings us = TFormatSettings::EnUS();
  return FormatDateTime(us.ShortDateFormat + " " + us.LongTimeFormat + ".zzz", v);
}

std::string ElementText(const Variant& v, std::vector<int> indices) { return VariantToStr(v.GetElement(indices), false); }

}  // namespace

int VarTypeToPsVarDataType(std::uint16_t AVarType) {
  const int base = AVarType & varTypeMask;
  // A base type below 21 indexes the table directly; any other base type except varString gets 21,
  // for which VarTypeToString writes the number instead of a name.
  if (base < 21) return base;
  // Reached by varString with array or reference flags set, since VarTypeToString answers "string"
  // for the bare word first.
  if (base == varString) return 8;
  return 21;
}

std::string VarTypeToString(std::int32_t AVarType) {
  if (AVarType == varString) return "string";
  if (AVarType < 0 || AVarType > 0xFFFF) throw ERangeError("Range check error");
  const auto type = static_cast<std::uint16_t>(AVarType);
  const int index = VarTypeToPsVarDataType(type);
  // With index 21 the base type's number is the name, e.g. base 258 gives "258".
  std::string name = index == 21 ? IntToStr(type & varTypeMask) : SPsVarDataTypes[index];
  if (type & varArray) name = "Array of " + name;
  if (type & varByRef) name += " (Reference)";
  return name;
}

std::string VarArrayToStr(const Variant& v, char16_t ADelim, char16_t ALineDelim) {
  if (!v.IsArray()) return VarToStr(v);
  // Character 0 selects ",", so VariantToStr's 0 gives comma-joined elements.
  const std::string delim = ADelim == 0 ? "," : Utf8Of(ADelim);
  const std::string lineDelim = ALineDelim == 0 ? "," : Utf8Of(ALineDelim);
  std::string text;
  switch (v.VarArrayDimCount()) {
    case 1:
      for (int i = v.VarArrayLowBound(1); i <= v.VarArrayHighBound(1); ++i) {
        if (i != v.VarArrayLowBound(1)) text += delim;
        text += ElementText(v, {i});
      }
      break;
    case 2:
      // An empty dimension leaves the text empty, giving "[]".
      if (v.VarArrayHighBound(1) < v.VarArrayLowBound(1) || v.VarArrayHighBound(2) < v.VarArrayLowBound(2)) break;
      for (int i = v.VarArrayLowBound(1); i <= v.VarArrayHighBound(1); ++i) {
        std::string row;
        for (int j = v.VarArrayLowBound(2); j <= v.VarArrayHighBound(2); ++j) {
          if (j != v.VarArrayLowBound(2)) row += delim;
          row += ElementText(v, {i, j});
        }
        // Every row, the first included, is led by lineDelim: a 2×2 array of 1..4 through
        // VariantToStr gives "[<CR>[1,2]<CR>[3,4]]".
        text += lineDelim + "[" + row + "]";
      }
      break;
    default:
      text = "Array Dim=" + IntToStr(v.VarArrayDimCount());
  }
  return "[" + text + "]";
}

std::string VariantToStr(const Variant& v, bool withType) {
  std::string text;
  const std::uint16_t type = v.VarType();
  // Line delimiter 13 is a carriage return, which starts each row of a two-dimensional array.
  if (v.IsArray()) text = VarArrayToStr(v, 0, 13);
  else if (type == varEmpty) text = "#EMPTY";
  else if (type == varNull) text = "#NULL";
  else if (type == varDate) text = DateText(v.AsDouble());
  else if (type == varError) text = Format("Error($%x)", {v.ErrorCode()});
  else text = VarToStr(v);
  if (withType) text += "{" + VarTypeToString(type) + "}";
  return text;
}

}  // namespace logging
