// Delimited path strings: split, drop a part, and the dotted prefixes of paths ("root.Font.Size" gives
// "root.Font" and "root"), with which the inclusion mode reaches nested properties.
#pragma once

#include <memory>
#include <string>

#include "rtl/core/Strings.h"

namespace xjson {

class txStr {
 public:
  txStr() = delete;
  // The parts of s, split at delim (and, the list's non-strict rule, at blanks and control characters).
  static std::unique_ptr<rtl::TStringList> sep(const std::string& s, char delim);
  // Deletes part aIndex (-1: the last) and gives the list joined again; EListError for an index outside it.
  static std::string chop(rtl::TStringList& sl, int aIndex);
  static std::string chop(const std::string& s, char delim, int aIndex);
  // Every shorter dotted prefix of every entry, in order.
  static std::unique_ptr<rtl::TStringList> Spider(const rtl::TStringList& sl);
};

}  // namespace xjson
