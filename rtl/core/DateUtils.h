// SHIM - not committed
#pragma once
#include <string>
#include "rtl/core/Types.h"
namespace rtl {
std::string DateTimeToStr(TDateTime);
std::string DateToStr(TDateTime);
std::string TimeToStr(TDateTime);
}
