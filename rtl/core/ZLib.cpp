/*
 * Compresses text into the zlib format at the default level and inflates it back with a cap on the
 * output. TryZDecompress does the reading and reports any failure as an empty result. ZDecompress
 * turns that empty result into an exception, and ZCompress copies the compressed text into bytes.
 */
#include "rtl/core/ZLib.h"

#include <zlib.h>

#include <array>
#include <limits>

namespace rtl {

std::string ZCompressText(std::string_view data) {
  // compressBound gives the largest output any input of this size can need, so compress2 cannot
  // run out of room; compress2 then sets size to the bytes really written, and the resize keeps
  // only those.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
    throw EZCompressionError("Compression error");
  out.resize(size);
  return out;
}

TBytes ZCompress(std::string_view data) {
  const std::string text = ZCompressText(data);
  return TBytes(text.begin(), text.end());
}

std::optional<std::string> TryZDecompress(std::string_view data, std::size_t maxSize) {
  // avail_in holds a uInt, so a longer input could not be handed to inflate in one piece.
  if (data.size() > std::numeric_limits<uInt>::max()) return std::nullopt;
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  // The stream's one owner: inflateEnd runs on every path out.
  struct TInflateEnd {
    z_stream& Stream;
    ~TInflateEnd() { inflateEnd(&Stream); }
  } streamOwner{stream};

  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  std::array<char, 64 * 1024> chunk;
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
    stream.avail_out = static_cast<uInt>(chunk.size());
    result = inflate(&stream, Z_NO_FLUSH);
    // Z_BUF_ERROR here means the input ended before the stream did.
    if (result != Z_OK && result != Z_STREAM_END) return std::nullopt;
    const std::size_t produced = chunk.size() - stream.avail_out;
    // The cap is checked before appending: with maxSize 100, 90 bytes kept and a chunk of 20, the
    // result is refused.
    if (out.size() + produced > maxSize) return std::nullopt;
    out.append(chunk.data(), produced);
  }
  // Input left over after Z_STREAM_END means more bytes follow the stream.
  if (stream.avail_in != 0) return std::nullopt;
  return out;
}

std::string ZDecompress(std::string_view data, std::size_t maxSize) {
  std::optional<std::string> out = TryZDecompress(data, maxSize);
  if (!out) throw EZDecompressionError("Invalid compressed data");
  return *std::move(out);
}

}  // namespace rtl
