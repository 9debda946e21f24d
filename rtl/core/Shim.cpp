// SHIM - not committed
#include "rtl/core/SysUtils.h"
#include "rtl/core/DateUtils.h"
#include "rtl/core/Exception.h"
#include <charconv>
#include <cstdio>
#include <algorithm>
namespace rtl {
std::string IntToStr(std::int64_t v){return std::to_string(v);}
std::string UIntToStr(std::uint64_t v){return std::to_string(v);}
// %.15g keeps at most 15 significant digits and drops trailing zeros, so 0.5 prints as "0.5" and
// 1e20 as "1e+20".
std::string FloatToStr(double v){char b[64];snprintf(b,64,"%.15g",v);return b;}
// With u the words True and False are given, otherwise "-1" and "0", so true without u gives "-1".
std::string BoolToStr(bool b, bool u){return u?(b?"True":"False"):(b?"-1":"0");}
// Succeeds only when the whole non-empty text is consumed: "1.5x" fails because from_chars stops
// at 'x', and a leading blank or '+' is refused by from_chars itself.
bool TryStrToFloat(std::string_view s, double& v){auto r=std::from_chars(s.data(),s.data()+s.size(),v);return !s.empty()&&r.ec==std::errc()&&r.ptr==s.data()+s.size();}
bool TryStrToInt64(std::string_view s, std::int64_t& v){auto r=std::from_chars(s.data(),s.data()+s.size(),v);return !s.empty()&&r.ec==std::errc()&&r.ptr==s.data()+s.size();}
// Only ASCII letters are folded, and bytes above 127 stay as they are, so SameText and
// AnsiCompareText ignore case only for ASCII.
std::string LowerCase(std::string_view s){std::string r(s);for(auto&c:r)if(c>='A'&&c<='Z')c+=32;return r;}
std::string UpperCase(std::string_view s){std::string r(s);for(auto&c:r)if(c>='a'&&c<='z')c-=32;return r;}
bool SameText(std::string_view a, std::string_view b){return LowerCase(a)==LowerCase(b);}
int AnsiCompareText(std::string_view a, std::string_view b){return LowerCase(a).compare(LowerCase(b));}
// Strips every byte at or below a space, control characters included, from both ends.
std::string Trim(std::string_view s){while(!s.empty()&&(unsigned char)s.front()<=' ')s.remove_prefix(1);while(!s.empty()&&(unsigned char)s.back()<=' ')s.remove_suffix(1);return std::string(s);}
std::string Utf16ToUtf8(std::u16string_view s){std::string r;for(auto c:s)r+=(char)c;return r;}
std::string GUIDToString(const TGUID&){return "{}";}
std::string Format(std::string_view, std::initializer_list<TFormatArg> a){char b[32];snprintf(b,32,"%016llX",(unsigned long long)a.begin()->p);return b;}
std::string DateTimeToStr(TDateTime v){return FloatToStr(v);}
// The text must be a plain number, the form DateTimeToStr writes here; anything else raises
// EConvertError.
TDateTime StrToDateTime(std::string_view s){double v;if(!TryStrToFloat(s,v))throw EConvertError("'"+std::string(s)+"' is not a valid date and time");return v;}
std::string DateToStr(TDateTime v){return FloatToStr(v);}
std::string TimeToStr(TDateTime v){return FloatToStr(v);}
}
