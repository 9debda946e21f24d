// zlib helpers: data compressed in the zlib format at the default level, and inflated back with a size cap so that
// a hostile input cannot exhaust memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "rtl/core/Exception.h"
#include "rtl/core/Types.h"

namespace rtl {

RTL_EXCEPTION(EZCompressionError, Exception);
RTL_EXCEPTION(EZDecompressionError, Exception);

TBytes ZCompress(std::string_view data);
// Raises EZDecompressionError for data that is not zlib data, is cut short, or inflates beyond maxSize bytes.
std::string ZDecompress(std::string_view data, std::size_t maxSize = 64u << 20);

}  // namespace rtl
