/*
 * Fixes the protobuf-style wire format the broker peer shares with its clients. DecodeLogRecord
 * fills a TLogRecord and lists each field number it meets in TagsPresent; on malformed input it
 * returns false, with a reason naming the byte offset. EncodeCommand and EncodeHandleArray build
 * outgoing messages, and DecodeLiveWatches and DecodeMemoryUsage read two kinds of reply.
 * GoldenFields is the shared fixture: joined, its strings give the full record, and their sizes
 * give the cut points of the truncation test. Reasons are matched by substring, so each case fixes
 * only the part it quotes.
 */
#include "peers/broker/RecordCodec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../common/TestSupport.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using testsupport::AllByteValues;
using testsupport::Bytes;
using peers::DecodeLogRecord;
using peers::EncodeCommand;
using peers::TLogRecord;
using testing::ElementsAre;
using testing::HasSubstr;

// Every field once, in field order, one string per field, as the client writes a full record.
std::vector<std::string> GoldenFields() {
  // Each string opens with a key byte, field number times 8 plus wire type: 0x0A is field 1
  // length-delimited, 0x10 field 2 varint, 0x1D field 3 fixed32, 0x31 field 6 fixed64. Fixed
  // values are little-endian, hence 04 03 02 01 for 0x01020304. The Data length 300 is the varint
  // AC 02, that is 0x2C + 2*128.
  return {
      Bytes({0x0A, 0x05}) + "Hello",
      Bytes({0x10, 0x06}),                                            // Level Error
      Bytes({0x1D, 0x04, 0x03, 0x02, 0x01}),                          // ProcessId 0x01020304
      Bytes({0x25, 0x0D, 0x0C, 0x0B, 0x0A}),                          // ThreadId 0x0A0B0C0D
      Bytes({0x2A, 0x04}) + "vorn",                                   // AppName
      Bytes({0x31, 0x00, 0x00, 0x00, 0x00, 0x10, 0xF9, 0xE5, 0x40}),  // TimeStamp 45000.5
      Bytes({0x38, 0x06}),                                            // DataFormat 3
      Bytes({0x42, 0xAC, 0x02}) + AllByteValues(300),                 // Data
      Bytes({0x4A, 0x05}) + "TMain",                                  // LogClass
      Bytes({0x51, 0x00, 0x00, 0x00, 0x00, 0x00, 0x49, 0x93, 0x40}),  // ClientID 1234.25
      Bytes({0x5A, 0x02}) + "md",                                     // MessageData
  };
}

// The truncation test counts on this being exactly the GoldenFields strings back to back, with
// nothing between them.
std::string GoldenRecord() {
  std::string record;
  for (const std::string& field : GoldenFields()) record += field;
  return record;
}

TEST(RecordCodec, DecodesEveryFieldOfAFullRecord) {
  TLogRecord record;
  std::string error;
  ASSERT_TRUE(DecodeLogRecord(GoldenRecord(), record, &error)) << error;
  EXPECT_EQ(record.MessageText, "Hello");
  // The Level byte 0x06 is ZigZag for 3, so reading it as a plain varint would give 6 and fail
  // here.
  EXPECT_EQ(record.Level, 3);
  EXPECT_EQ(record.ProcessId, 0x01020304u);
  EXPECT_EQ(record.ThreadId, 0x0A0B0C0Du);
  EXPECT_EQ(record.AppName, "vorn");
  EXPECT_EQ(record.TimeStamp, 45000.5);
  EXPECT_EQ(record.DataFormat, 3);
  EXPECT_EQ(record.Data, AllByteValues(300));
  EXPECT_EQ(record.LogClass, "TMain");
  EXPECT_EQ(record.ClientID, 1234.25);
  EXPECT_EQ(record.MessageData, "md");
  // Field numbers are listed in the order met, so 1 through 11 shows every field was read in
  // sequence.
  EXPECT_THAT(record.TagsPresent, ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11));
}

TEST(RecordCodec, AnEmptyTextAtInfoIsPresentNotAbsent) {
  TLogRecord record;
  // An empty text and a ZigZag zero decode to "" and 0, so only TagsPresent shows that both fields
  // were sent.
  ASSERT_TRUE(DecodeLogRecord(Bytes({0x0A, 0x00, 0x10, 0x00}), record, nullptr));
  EXPECT_EQ(record.MessageText, "");
  EXPECT_EQ(record.Level, 0);
  EXPECT_THAT(record.TagsPresent, ElementsAre(1, 2));
}

TEST(RecordCodec, LevelAndDataFormatAreZigZagEncoded) {
  struct TCase {
    const char* Name;
    int Key;
    std::string Varint;
    int32_t Expected;
  };
  const int level = 0x10;
  const int format = 0x38;
  // ZigZag maps n to 2n for n >= 0 and to -2n-1 below zero, so 0x06 is 3 and 0x01 is -1. FE FF FF
  // FF 0F is 2^32-2, which halves to 2^31-1; FF FF FF FF 0F is 2^32-1, giving -2^31. In the
  // non-minimal case the padding bytes 80 00 add nothing to 6, which is still 3.
  const std::vector<TCase> cases = {
      {"level Info", level, Bytes({0x00}), 0},
      {"level FYI", level, Bytes({0x02}), 1},
      {"level Warning", level, Bytes({0x04}), 2},
      {"level Error", level, Bytes({0x06}), 3},
      {"level method enter", level, Bytes({0x08}), 4},
      {"level method exit", level, Bytes({0x0A}), 5},
      {"level in a non-minimal varint", level, Bytes({0x86, 0x80, 0x00}), 3},
      {"level int32 max", level, Bytes({0xFE, 0xFF, 0xFF, 0xFF, 0x0F}), std::numeric_limits<int32_t>::max()},
      {"level int32 min", level, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), std::numeric_limits<int32_t>::min()},
      {"format text", format, Bytes({0x00}), 0},
      {"format string list", format, Bytes({0x02}), 1},
      {"format memory", format, Bytes({0x04}), 2},
      {"format object dump", format, Bytes({0x06}), 3},
      {"format connected", format, Bytes({0x01}), -1},
      {"format memory usage", format, Bytes({0x03}), -2},
      {"format live watches", format, Bytes({0x05}), -3},
      {"format text-command reply", format, Bytes({0x07}), -4},
      {"format info block", format, Bytes({0x09}), -5},
      {"format alive", format, Bytes({0x0B}), -6},
  };
  for (const TCase& c : cases) {
    TLogRecord record;
    std::string error;
    // Each case starts with an empty MessageText (0A 00), because a record without field 1 is
    // rejected.
    ASSERT_TRUE(DecodeLogRecord(Bytes({0x0A, 0x00, c.Key}) + c.Varint, record, &error)) << c.Name << ": " << error;
    EXPECT_EQ(c.Key == level ? record.Level : record.DataFormat, c.Expected) << c.Name;
  }
}

TEST(RecordCodec, UnknownFieldsAreSkippedByWireType) {
  struct TCase {
    const char* Name;
    std::string Field;
    int Tag;
  };
  // To find where each field ends, the skipper must go by its wire type: 0x7D is 15*8+5, a fixed32
  // of four bytes. C0 3E is 0x40 + 0x3E*128 = 8000, which is field 1000 as a varint. F8 FF FF FF
  // 0F is 2^32-8, which is field 2^29-1. The payload 10 08 would be a Level of 4 if parsed, so
  // Level 3 afterwards proves it was jumped over.
  const std::vector<TCase> cases = {
      {"varint", Bytes({0x60, 0x96, 0x01}), 12},
      {"fixed64", Bytes({0x69, 1, 2, 3, 4, 5, 6, 7, 8}), 13},
      {"length-delimited", Bytes({0x72, 0x03}) + "abc", 14},
      {"length-delimited holding what looks like a Level", Bytes({0x72, 0x02, 0x10, 0x08}), 14},
      {"fixed32", Bytes({0x7D, 1, 2, 3, 4}), 15},
      {"two-byte key", Bytes({0xC0, 0x3E, 0x01}), 1000},
      {"largest field number", Bytes({0xF8, 0xFF, 0xFF, 0xFF, 0x0F, 0x00}), (1 << 29) - 1},
  };
  for (const TCase& c : cases) {
    TLogRecord record;
    std::string error;
    const std::string bytes = Bytes({0x0A, 0x02}) + "hi" + c.Field + Bytes({0x10, 0x06});
    ASSERT_TRUE(DecodeLogRecord(bytes, record, &error)) << c.Name << ": " << error;
    EXPECT_EQ(record.MessageText, "hi") << c.Name;
    EXPECT_EQ(record.Level, 3) << c.Name;
    // Unknown fields still appear in TagsPresent, in place between the known ones.
    EXPECT_THAT(record.TagsPresent, ElementsAre(1, c.Tag, 2)) << c.Name;
  }
}

TEST(RecordCodec, MalformedRecordsAreRejectedWithTheReason) {
  struct TCase {
    const char* Name;
    std::string Bytes;
    const char* Reason;
  };
  const std::string text = Bytes({0x0A, 0x00});
  // text is the two-byte empty MessageText, so a key right after it sits at offset 2, and a value
  // after a one-byte key at offset 3. The length case near 2^64 must report running past the end
  // rather than wrap the offset. Ten varint bytes carry 63 bits plus one, so a tenth byte above
  // 0x01 is too wide. Wire types 3 and 4 are protobuf groups, and 6 and 7 are undefined. 80 80 80
  // 80 10 is 2^32, field number 2^29. A negative plain int32 is sign-extended to ten bytes,
  // 2^64-1, which is outside the ZigZag 32-bit range.
  const std::vector<TCase> cases = {
      {"empty record", "", "field 1 (MessageText) is missing"},
      {"no MessageText", Bytes({0x10, 0x06}), "field 1 (MessageText) is missing"},
      {"key ends inside its varint", text + Bytes({0x80}), "truncated varint at offset 2"},
      {"length missing", Bytes({0x0A}), "truncated varint at offset 1"},
      {"value ends inside its varint", text + Bytes({0x10, 0x80}), "truncated varint at offset 3"},
      {"length past the end", Bytes({0x0A, 0x05}) + "ab", "length 5 at offset 1 runs past the end (2 bytes left)"},
      {"length past the end in an unknown field", text + Bytes({0x72, 0x03}) + "a", "runs past the end"},
      {"length near 2^32", Bytes({0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), "runs past the end"},
      {"length near 2^64", Bytes({0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
       "runs past the end"},
      {"varint of eleven bytes", text + Bytes({0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
       "varint wider than 64 bits at offset 3"},
      {"tenth varint byte past 64 bits",
       text + Bytes({0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}), "varint wider than 64 bits"},
      {"truncated fixed32", text + Bytes({0x1D, 0x01, 0x02}), "truncated fixed32 at offset 3 (2 bytes left)"},
      {"truncated fixed64", text + Bytes({0x31, 0x01}), "truncated fixed64 at offset 3 (1 bytes left)"},
      {"wire type 3", text + Bytes({0x63}), "group wire type 3"},
      {"wire type 4", text + Bytes({0x64}), "group wire type 4"},
      {"wire type 6", text + Bytes({0x66}), "invalid wire type 6"},
      {"wire type 7", text + Bytes({0x67}), "invalid wire type 7"},
      {"field number 0", text + Bytes({0x00, 0x00}), "invalid field number 0 at offset 2"},
      {"field number past 2^29-1", text + Bytes({0x80, 0x80, 0x80, 0x80, 0x10, 0x00}), "invalid field number"},
      {"MessageText as a varint", Bytes({0x08, 0x01}), "field 1 (MessageText) at offset 0 has wire type 0, expected 2"},
      {"Level as fixed32", text + Bytes({0x15, 0, 0, 0, 0}), "field 2 (Level) at offset 2 has wire type 5, expected 0"},
      {"ProcessId as a varint", text + Bytes({0x18, 0x01}), "field 3 (ProcessId)"},
      {"TimeStamp as fixed32", text + Bytes({0x35, 0, 0, 0, 0}), "field 6 (TimeStamp)"},
      {"Data as a varint", text + Bytes({0x40, 0x01}), "field 8 (Data)"},
      {"negative Level written as plain int32",
       text + Bytes({0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
       "field 2 (Level) at offset 2 holds 18446744073709551615, wider than a ZigZag-encoded 32-bit value"},
      {"DataFormat past 32 bits", text + Bytes({0x38, 0x80, 0x80, 0x80, 0x80, 0x10}), "field 7 (DataFormat)"},
  };
  for (const TCase& c : cases) {
    TLogRecord record;
    std::string error;
    EXPECT_FALSE(DecodeLogRecord(c.Bytes, record, &error)) << c.Name;
    EXPECT_THAT(error, HasSubstr(c.Reason)) << c.Name;
    // A null error pointer must give the same false result, so asking for the reason doesn't
    // change the outcome.
    EXPECT_FALSE(DecodeLogRecord(c.Bytes, record, nullptr)) << c.Name << " without an error string";
  }
}

// A record cut anywhere decodes only where a field ends, so no truncation passes for a shorter valid record by
// accident and none reads past the end (the sanitizer build checks the latter).
TEST(RecordCodec, ARecordCutShortDecodesOnlyAtFieldBoundaries) {
  const std::string record = GoldenRecord();
  std::vector<std::size_t> boundaries;
  std::size_t end = 0;
  // boundaries holds running totals of the field sizes, e.g. 7 after "Hello" with its key and
  // length bytes.
  for (const std::string& field : GoldenFields()) boundaries.push_back(end += field.size());

  // Size 0 and every cut inside field 1 fail because MessageText is missing. Every other cut fails
  // only if it ends inside a field.
  for (std::size_t size = 0; size <= record.size(); ++size) {
    TLogRecord decoded;
    const bool atBoundary = std::find(boundaries.begin(), boundaries.end(), size) != boundaries.end();
    EXPECT_EQ(DecodeLogRecord(std::string_view(record).substr(0, size), decoded, nullptr), atBoundary)
        << "cut at " << size;
  }
}

TEST(RecordCodec, EncodesCommandsWithArgsOnlyWhenGiven) {
  struct TCase {
    const char* Name;
    int32_t Command;
    std::string Args;
    std::string Expected;
  };
  const std::string longArgs(200, 'x');
  // The command goes in field 1 as a ZigZag varint, so 3 becomes 0x06 and int32 min becomes the
  // five bytes FF FF FF FF 0F. Field 2 (0x12) carries Args and is written only when Args is
  // non-empty. A length of 200 needs the two bytes C8 01, that is 0x48 + 128.
  const std::vector<TCase> cases = {
      {"alive", peers::lcAlive, "", Bytes({0x08, 0x0B})},
      {"info block", peers::lcInfo, "", Bytes({0x08, 0x09})},
      {"text command", peers::lcTextCommand, "abc", Bytes({0x08, 0x07, 0x12, 0x03}) + "abc"},
      {"live watches", peers::lcLiveWatches, "", Bytes({0x08, 0x05})},
      {"memory usage", peers::lcMemoryUsage, "", Bytes({0x08, 0x03})},
      {"zero", 0, "", Bytes({0x08, 0x00})},
      {"positive", 3, "", Bytes({0x08, 0x06})},
      {"int32 min", std::numeric_limits<int32_t>::min(), "", Bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
      {"args longer than one length byte", peers::lcTextCommand, longArgs,
       Bytes({0x08, 0x07, 0x12, 0xC8, 0x01}) + longArgs},
      {"binary args", peers::lcTextCommand, Bytes({0x00, 0xFF}), Bytes({0x08, 0x07, 0x12, 0x02, 0x00, 0xFF})},
  };
  for (const TCase& c : cases) EXPECT_EQ(EncodeCommand(c.Command, c.Args), c.Expected) << c.Name;
}

TEST(RecordCodec, EncodesClassHandlesPacked) {
  EXPECT_EQ(peers::EncodeHandleArray({}), "");
  // The handles form one packed field 1: key 0x0A, the byte length, then plain varints, not ZigZag
  // ones. So 1 and 300 take 1 + 2 = 3 bytes, an empty array writes nothing, and the 64-bit maximum
  // takes ten bytes.
  EXPECT_EQ(peers::EncodeHandleArray({1, 300}), Bytes({0x0A, 0x03, 0x01, 0xAC, 0x02}));
  EXPECT_EQ(peers::EncodeHandleArray({~uint64_t{0}}),
            Bytes({0x0A, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}));
}

TEST(RecordCodec, DecodesTheRepliesOfLiveWatchesAndMemoryUsage) {
  const std::string watch1 = Bytes({0x0A, 0x03}) + "a.b" + Bytes({0x12, 0x01}) + "1" + Bytes({0x18, 0x00});
  const std::string watch2 = Bytes({0x0A, 0x01}) + "c" + Bytes({0x12, 0x00, 0x18, 0x02});
  std::vector<peers::TLiveWatch> watches;
  std::string error;
  // Each watch is a nested message in a repeated field 1. Its length is written as a single byte,
  // which holds only because both watches are under 128 bytes.
  ASSERT_TRUE(peers::DecodeLiveWatches(
      Bytes({0x0A, static_cast<int>(watch1.size())}) + watch1 + Bytes({0x0A, static_cast<int>(watch2.size())}) + watch2,
      watches, &error))
      << error;
  // ValueAlign, field 3, is a plain varint: 0x02 gives 2. The second watch's value comes from a
  // zero-length field 2.
  EXPECT_THAT(watches, ElementsAre(peers::TLiveWatch{"a.b", "1", 0}, peers::TLiveWatch{"c", "", 2}));
  // An empty reply decodes and leaves the vector empty, so decoding replaces the two earlier
  // watches rather than appending.
  ASSERT_TRUE(peers::DecodeLiveWatches("", watches, &error));
  EXPECT_TRUE(watches.empty());

  const std::string instance = Bytes({0x0A, 0x02}) + "i1";
  // The second member's AC 02 is plain 300, InstanceCount 0x03 is ZigZag -2, and field 4 holds a
  // nested instance message with the name "i1".
  const std::string entry = Bytes({0x0A, 0x02}) + "TA" + Bytes({0x10, 0xAC, 0x02, 0x18, 0x03, 0x22, 0x04}) + instance;
  peers::TMemoryUsage usage;
  ASSERT_TRUE(peers::DecodeMemoryUsage(
      Bytes({0x0A, static_cast<int>(entry.size())}) + entry + Bytes({0x10, 0x80, 0x80, 0x80, 0x80, 0x10}), usage,
      &error))
      << error;
  ASSERT_EQ(usage.Entries.size(), 1u);
  EXPECT_EQ(usage.Entries[0], (peers::TMemoryUsage::TEntry{"TA", 300, -2, {"i1"}}));
  // 80 80 80 80 10 is 2^32, which ZigZag halves to 2^31, a value beyond 32 bits.
  EXPECT_EQ(usage.AllocatedBytes, int64_t{1} << 31) << "ZigZag over 64 bits";

  struct TCase {
    const char* Name;
    std::string Bytes;
    const char* Reason;
  };
  // A fault inside a nested message is prefixed with the enclosing field and its offset. Inner
  // offsets count from the start of the nested message, which is why ValueAlign is at offset 0.
  const std::vector<TCase> watchFaults = {
      {"a watch cut short", Bytes({0x0A, 0x03, 0x0A, 0x05, 'x'}), "field 1 (Watches) at offset 0: length 5"},
      {"a watch as a varint", Bytes({0x08, 0x01}), "field 1 (Watches) at offset 0 has wire type 0, expected 2"},
      {"an alignment as text", Bytes({0x0A, 0x03, 0x1A, 0x01, 'x'}),
       "field 3 (ValueAlign) at offset 0 has wire type 2"},
  };
  for (const TCase& c : watchFaults) {
    EXPECT_FALSE(peers::DecodeLiveWatches(c.Bytes, watches, &error)) << c.Name;
    EXPECT_THAT(error, HasSubstr(c.Reason)) << c.Name;
  }
  const std::vector<TCase> memoryFaults = {
      {"bytes as fixed32", Bytes({0x15, 0, 0, 0, 0}), "field 2 (AllocatedBytes) at offset 0 has wire type 5"},
      {"an instance count past 32 bits", Bytes({0x0A, 0x06, 0x18, 0x80, 0x80, 0x80, 0x80, 0x10}),
       "field 3 (InstanceCount)"},
      {"an instance cut short", Bytes({0x0A, 0x04, 0x22, 0x02, 0x0A, 0x05}), "field 4 (Instances) at offset 0"},
  };
  for (const TCase& c : memoryFaults) {
    EXPECT_FALSE(peers::DecodeMemoryUsage(c.Bytes, usage, &error)) << c.Name;
    EXPECT_THAT(error, HasSubstr(c.Reason)) << c.Name;
  }
}

}  // namespace
