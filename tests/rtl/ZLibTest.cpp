/*
 * These tests pin down the zlib helpers. ZCompressText must match the bytes of another zlib writer
 * exactly and round-trip any input through TryZDecompress. TryZDecompress returns nullopt for
 * anything but one complete stream whose output fits the limit. ZDecompress throws
 * EZDecompressionError instead, and ZCompress yields the same bytes as TBytes.
 */
#include "rtl/core/ZLib.h"

#include <gtest/gtest.h>

#include <vector>

#include "../common/TestSupport.h"

using testsupport::AllByteValues;
using testsupport::Bytes;
using namespace rtl;

TEST(ZLib, CompressWritesAZlibStreamAtTheDefaultLevel) {
  // The same bytes another zlib writer produces for "All Good" at the default level.
  const std::string allGood =
      Bytes({0x78, 0x9C, 0x73, 0xCC, 0xC9, 0x51, 0x70, 0xCF, 0xCF, 0x4F, 0x01, 0x00, 0x0B, 0xD7, 0x02, 0xC3});
  EXPECT_EQ(ZCompressText("All Good"), allGood);
  EXPECT_EQ(TryZDecompress(allGood), "All Good");
}

TEST(ZLib, RoundTripsAnyBytes) {
  std::string repetitive;
  while (repetitive.size() < 1024 * 1024) repetitive += "memory usage report line; ";
  // The empty string is included, so even an empty input must round-trip, and the input of over 1
  // MiB must fit under kZDecompressLimit.
  const std::vector<std::string> inputs = {"", "All Good", AllByteValues(256), repetitive};
  for (const std::string& input : inputs) {
    EXPECT_EQ(TryZDecompress(ZCompressText(input)), input) << input.size() << " bytes";
  }
}

TEST(ZLib, DecompressRejectsAnythingButOneWholeStreamWithinTheLimit) {
  const std::string stream = ZCompressText(std::string(1000, 'a'));
  struct TCase {
    const char* Name;
    std::string Data;
    std::size_t Limit;
  };
  const std::vector<TCase> cases = {
      {"empty input", "", kZDecompressLimit},
      {"not zlib", "All Good", kZDecompressLimit},
      {"checksum cut off", stream.substr(0, stream.size() - 4), kZDecompressLimit},
      {"cut in the middle", stream.substr(0, stream.size() / 2), kZDecompressLimit},
      {"bytes after the stream", stream + "x", kZDecompressLimit},
      {"inflates past the limit", stream, 999},
  };
  for (const TCase& c : cases) EXPECT_EQ(TryZDecompress(c.Data, c.Limit), std::nullopt) << c.Name;
  EXPECT_EQ(TryZDecompress(stream, 1000), std::string(1000, 'a')) << "exactly at the limit";
}

TEST(ZLib, TheRaisingFormNamesTheFailure) {
  EXPECT_EQ(ZDecompress(ZCompressText("x")), "x");
  EXPECT_THROW(ZDecompress("All Good"), EZDecompressionError);
  // ZCompress returns TBytes, compared element by element with the text form.
  const TBytes bytes = ZCompress("All Good");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), ZCompressText("All Good"));
}
