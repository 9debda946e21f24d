/*
 * Splits delimited text into a list, drops one part and joins the rest again, and builds path
 * prefixes by chopping off last parts.
 */
#include "xJson/lib/TextUtils.h"

namespace xjson {

using namespace rtl;

std::unique_ptr<TStringList> txStr::sep(const std::string& s, char delim) {
  auto list = std::make_unique<TStringList>();
  list->SetDelimiter(delim);
  list->SetDelimitedText(s);
  return list;
}

std::string txStr::chop(TStringList& sl, int aIndex) {
  sl.Delete(aIndex == -1 ? sl.Count() - 1 : aIndex);
  return sl.DelimitedText();
}

std::string txStr::chop(const std::string& s, char delim, int aIndex) {
  std::unique_ptr<TStringList> list = sep(s, delim);
  return chop(*list, aIndex);
}

std::unique_ptr<TStringList> txStr::Spider(const TStringList& sl) {
  auto result = std::make_unique<TStringList>();
  for (int i = 0; i < sl.Count(); ++i) {
    std::string text = sl.Strings(i);
    // Each entry loses its last part until no delimiter remains, and every shorter text is added:
    // "root.a.b.c" gives "root.a.b", "root.a", "root".
    while (text.find(sl.Delimiter()) != std::string::npos) {
      text = chop(text, sl.Delimiter(), -1);
      result->Add(text);
    }
  }
  return result;
}

}  // namespace xjson
