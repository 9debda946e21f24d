// SHIM - not committed
#pragma once
#include <string>
#include <string_view>
#include "rtl/core/Types.h"
namespace rtl {
std::string DateTimeToStr(TDateTime);
TDateTime StrToDateTime(std::string_view);
std::string DateToStr(TDateTime);
std::string TimeToStr(TDateTime);
}
