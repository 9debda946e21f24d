#include "rtl/core/ZLib.h"

#include <zlib.h>

namespace rtl {

TBytes ZCompress(std::string_view data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  TBytes out(size);
  if (compress2(out.data(), &size, reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK)
    throw EZCompressionError("Compression error");
  out.resize(size);
  return out;
}

std::string ZDecompress(std::string_view data, std::size_t maxSize) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw EZDecompressionError("Decompression error");
  struct TEnd {
    z_stream& Z;
    ~TEnd() { inflateEnd(&Z); }
  } end{z};
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char chunk[16384];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof(chunk);
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) throw EZDecompressionError("Decompression error");
    out.append(chunk, sizeof(chunk) - z.avail_out);
    if (out.size() > maxSize) throw EZDecompressionError("Decompressed data exceeds " + std::to_string(maxSize) + " bytes");
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) throw EZDecompressionError("Decompression error");
  }
  return out;
}

}  // namespace rtl
