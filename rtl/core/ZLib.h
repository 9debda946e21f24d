// zlib helpers: data compressed in the zlib format at the default level, and inflated back with a size cap so that
// a hostile input cannot exhaust memory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "rtl/core/Exception.h"
#include "rtl/core/Types.h"

namespace rtl {

RTL_EXCEPTION(EZCompressionError, Exception);
RTL_EXCEPTION(EZDecompressionError, Exception);

inline constexpr std::size_t kZDecompressLimit = 64u << 20;

std::string ZCompressText(std::string_view data);
TBytes ZCompress(std::string_view data);
// The content of exactly one whole zlib stream; empty when data is anything else (not zlib, cut short, followed by
// more bytes) or inflates beyond maxSize bytes.
std::optional<std::string> TryZDecompress(std::string_view data, std::size_t maxSize = kZDecompressLimit);
// As TryZDecompress, raising EZDecompressionError instead of giving nothing.
std::string ZDecompress(std::string_view data, std::size_t maxSize = kZDecompressLimit);

}  // namespace rtl
