/*
 * Decodes log records and the live-watch and memory-usage reply payloads from the Protocol Buffers
 * wire format, and encodes command records. TWireReader walks the bytes and keeps the text of the
 * latest fault. ReadField decodes one key and its value against a table of known fields, rejecting
 * a wrong wire type or an over-wide ZigZag value. ReadRecord runs ReadField over a whole record
 * and prefixes each callback failure with the field and its offset. Nested messages are decoded by
 * calling ReadRecord again on a length-delimited field's bytes, so each enclosing level wraps the
 * inner fault text.
 */
#include "peers/broker/RecordCodec.h"


#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <span>
#include <stdexcept>

namespace peers {

namespace {

// Wire type values as they sit in the low three bits of a field key; TWireReader::Value rejects 3
// and 4 (groups).
enum TWireType : int { wtVarint = 0, wtFixed64 = 1, wtLengthDelimited = 2, wtFixed32 = 5 };

// How a known field is written; it fixes the field's wire type and how its value is read.
enum class TFieldKind { Text, ZigZag32, Fixed32, Double, Varint, ZigZag64, Message };

// One row of a record's field table: its field number, the name quoted in fault text, and its
// encoding.
struct TFieldInfo {
  int Tag;
  const char* Name;
  TFieldKind Kind;
};

// Field table of a log record; ReadField looks tags up here, and Store handles the same tag
// numbers.
constexpr std::array<TFieldInfo, 11> kLogRecordFields = {{
    {1, "MessageText", TFieldKind::Text},
    {2, "Level", TFieldKind::ZigZag32},
    {3, "ProcessId", TFieldKind::Fixed32},
    {4, "ThreadId", TFieldKind::Fixed32},
    {5, "AppName", TFieldKind::Text},
    {6, "TimeStamp", TFieldKind::Double},
    {7, "DataFormat", TFieldKind::ZigZag32},
    {8, "Data", TFieldKind::Text},
    {9, "LogClass", TFieldKind::Text},
    {10, "ClientID", TFieldKind::Double},
    {11, "MessageData", TFieldKind::Text},
}};

// The largest field number the wire format allows (536870911); ReadField rejects any key whose
// number is above it or is 0.
constexpr uint64_t kMaxFieldNumber = (uint64_t{1} << 29) - 1;

// The live-watches reply holds repeated Watches submessages, each decoded with kLiveWatchFields.
constexpr std::array<TFieldInfo, 1> kLiveWatchesFields = {{{1, "Watches", TFieldKind::Message}}};
constexpr std::array<TFieldInfo, 3> kLiveWatchFields = {{
    {1, "Name", TFieldKind::Text},
    {2, "Value", TFieldKind::Text},
    {3, "ValueAlign", TFieldKind::Varint},
}};
// Memory-usage reply: repeated Entries, read with kMemoryEntryFields, whose Instances are read
// with kInstanceFields, plus one ZigZag 64-bit total.
constexpr std::array<TFieldInfo, 2> kMemoryUsageFields = {{
    {1, "Entries", TFieldKind::Message},
    {2, "AllocatedBytes", TFieldKind::ZigZag64},
}};
constexpr std::array<TFieldInfo, 4> kMemoryEntryFields = {{
    {1, "ClassName", TFieldKind::Text},
    {2, "ClassHandle", TFieldKind::Varint},
    {3, "InstanceCount", TFieldKind::ZigZag32},
    {4, "Instances", TFieldKind::Message},
}};
constexpr std::array<TFieldInfo, 1> kInstanceFields = {{{1, "Caption", TFieldKind::Text}}};

// Maps a field's kind to the wire type its key must carry, e.g. Double to 1 and Fixed32 to 5;
// ReadField compares the key's low three bits against this.
int WireTypeOf(TFieldKind kind) {
  switch (kind) {
    case TFieldKind::Text:
    case TFieldKind::Message:
      return wtLengthDelimited;
    case TFieldKind::ZigZag32:
    case TFieldKind::Varint:
    case TFieldKind::ZigZag64:
      return wtVarint;
    case TFieldKind::Fixed32:
      return wtFixed32;
    case TFieldKind::Double:
      return wtFixed64;
  }
  return -1;
}

// Linear search over a small table; nullptr marks an unknown field, which callers skip rather than
// reject.
const TFieldInfo* FindField(std::span<const TFieldInfo> fields, uint64_t tag) {
  for (const TFieldInfo& field : fields) {
    if (static_cast<uint64_t>(field.Tag) == tag) return &field;
  }
  return nullptr;
}

// A field's payload: the number of a varint or fixed value, or the bytes of a length-delimited one.
struct TWireValue {
  // Number holds varint and fixed values as raw bits; Bytes is a view into the record being read
  // and stays empty for values that are not length-delimited.
  uint64_t Number = 0;
  std::string_view Bytes;
};

// Reads wire-format values front to back; each read either succeeds or leaves a reason in Fault().
class TWireReader {
 public:
  // The reader only views bytes, so the caller's buffer must live as long as the reader and any
  // TWireValue it produced.
  explicit TWireReader(std::string_view bytes) : FBytes(bytes) {}

  bool AtEnd() const { return FOffset == FBytes.size(); }
  std::size_t Offset() const { return FOffset; }
  const std::string& Fault() const { return FFault; }

  // Seven payload bits per byte, low group first, with the high bit meaning more bytes follow. For
  // bytes AC 02 the first gives 0x2C and the second gives 2 << 7 = 256, so the value is 300. A
  // fault names the offset where the varint started.
  bool Varint(uint64_t& value) {
    const std::size_t start = FOffset;
    value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (FOffset == FBytes.size()) return Fail("truncated varint at offset " + std::to_string(start));
      const auto byte = static_cast<uint8_t>(FBytes[FOffset++]);
      // The tenth byte may only carry the 64th bit.
      if (shift == 63 && byte > 1) return Fail("varint wider than 64 bits at offset " + std::to_string(start));
      value |= uint64_t{byte & 0x7Fu} << shift;
      if ((byte & 0x80) == 0) return true;
    }
    return Fail("varint wider than 64 bits at offset " + std::to_string(start));
  }

  // Reads the payload for the key's wire type: a varint, 8 or 4 little-endian bytes, or a
  // length-prefixed view; wire types 3, 4 and anything above 5 end the read with a fault.
  bool Value(int wireType, TWireValue& value) {
    switch (wireType) {
      case wtVarint:
        return Varint(value.Number);
      case wtFixed64:
        return Fixed(8, value.Number);
      case wtFixed32:
        return Fixed(4, value.Number);
      case wtLengthDelimited:
        return LengthDelimited(value.Bytes);
      case 3:
      case 4:
        return Fail("group wire type " + std::to_string(wireType) + " is not used by this record");
      default:
        return Fail("invalid wire type " + std::to_string(wireType));
    }
  }

  // Always returns false so callers can write return Fail(...); a later fault replaces the text of
  // an earlier one.
  bool Fail(std::string reason) {
    FFault = std::move(reason);
    return false;
  }

 private:
  // Bytes are assembled little-endian, byte i shifted by 8*i; the size check runs before any byte
  // is read, and since FOffset never exceeds the buffer size the subtraction cannot wrap.
  bool Fixed(std::size_t size, uint64_t& value) {
    if (FBytes.size() - FOffset < size) {
      return Fail("truncated fixed" + std::to_string(size * 8) + " at offset " + std::to_string(FOffset) + " (" +
                  std::to_string(FBytes.size() - FOffset) + " bytes left)");
    }
    value = 0;
    for (std::size_t i = 0; i < size; ++i) value |= uint64_t{static_cast<uint8_t>(FBytes[FOffset + i])} << (8 * i);
    FOffset += size;
    return true;
  }

  // The fault offset names the start of the length prefix; comparing length with the bytes left,
  // rather than adding it to FOffset, keeps a huge length from overflowing.
  bool LengthDelimited(std::string_view& bytes) {
    const std::size_t start = FOffset;
    uint64_t length = 0;
    if (!Varint(length)) return false;
    const std::size_t left = FBytes.size() - FOffset;
    if (length > left) {
      return Fail("length " + std::to_string(length) + " at offset " + std::to_string(start) + " runs past the end (" +
                  std::to_string(left) + " bytes left)");
    }
    bytes = FBytes.substr(FOffset, length);
    FOffset += length;
    return true;
  }

  std::string_view FBytes;
  std::size_t FOffset = 0;
  std::string FFault;
};

// Undoes ZigZag: ~(value & 1) + 1 is 0 for even values and all ones for odd, so 4 gives 2 and 3
// gives 1 ^ all ones = -2.
int32_t ZigZagDecode(uint32_t value) {
  return static_cast<int32_t>((value >> 1) ^ (~(value & 1) + 1));
}

int64_t ZigZagDecode64(uint64_t value) {
  return static_cast<int64_t>((value >> 1) ^ (~(value & 1) + 1));
}

// Shifts left and XORs with the sign spread across all bits, so -6 becomes 0xFFFFFFF4 ^ 0xFFFFFFFF
// = 11 and 6 becomes 12.
uint32_t ZigZagEncode(int32_t value) {
  return (static_cast<uint32_t>(value) << 1) ^ static_cast<uint32_t>(value >> 31);
}

// Base-128, low group first, as TWireReader::Varint reads it; 300 is written as AC 02, and 0 as a
// single zero byte.
void AppendVarint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// Copies a known log-record field into out by tag; a repeated tag overwrites the earlier value.
// The 32-bit casts of ZigZag fields lose nothing because ReadField has already rejected wider
// values.
void Store(TLogRecord& out, int tag, const TWireValue& value) {
  switch (tag) {
    case 1:
      out.MessageText = value.Bytes;
      break;
    case 2:
      out.Level = ZigZagDecode(static_cast<uint32_t>(value.Number));
      break;
    case 3:
      out.ProcessId = static_cast<uint32_t>(value.Number);
      break;
    case 4:
      out.ThreadId = static_cast<uint32_t>(value.Number);
      break;
    case 5:
      out.AppName = value.Bytes;
      break;
    case 6:
      // The fixed64 bits are reinterpreted as an IEEE double, not converted numerically.
      out.TimeStamp = std::bit_cast<double>(value.Number);
      break;
    case 7:
      out.DataFormat = ZigZagDecode(static_cast<uint32_t>(value.Number));
      break;
    case 8:
      out.Data = value.Bytes;
      break;
    case 9:
      out.LogClass = value.Bytes;
      break;
    case 10:
      out.ClientID = std::bit_cast<double>(value.Number);
      break;
    case 11:
      out.MessageData = value.Bytes;
      break;
  }
}

// Reads one field of a record whose known fields are fields, checking a known field's wire type and the width of
// a ZigZag 32-bit value, and hands it to keep(field or nullptr for an unknown one, tag, value, offset of its key).
template <class Keep>
bool ReadField(TWireReader& reader, std::span<const TFieldInfo> fields, Keep keep) {
  // The offset is taken before the key is read, so every fault and the callback name where the
  // field's key starts.
  const std::size_t start = reader.Offset();
  uint64_t key = 0;
  if (!reader.Varint(key)) return false;
  // A key is the field number shifted left by 3, ORed with the wire type; key 0x0A is field 1 with
  // wire type 2.
  const uint64_t tag = key >> 3;
  const int wireType = static_cast<int>(key & 7);
  if (tag == 0 || tag > kMaxFieldNumber) {
    return reader.Fail("invalid field number " + std::to_string(tag) + " at offset " + std::to_string(start));
  }
  const TFieldInfo* field = FindField(fields, tag);
  // Only known fields are checked; an unknown field is read with whatever valid wire type its key
  // names and is passed on with field nullptr.
  if (field != nullptr && wireType != WireTypeOf(field->Kind)) {
    return reader.Fail("field " + std::to_string(tag) + " (" + field->Name + ") at offset " + std::to_string(start) +
                       " has wire type " + std::to_string(wireType) + ", expected " +
                       std::to_string(WireTypeOf(field->Kind)));
  }
  TWireValue value;
  if (!reader.Value(wireType, value)) return false;
  // A plain int32 or a 64-bit value where sint32 belongs: the usual encoder slip for negative levels and formats.
  if (field != nullptr && field->Kind == TFieldKind::ZigZag32 && value.Number > std::numeric_limits<uint32_t>::max()) {
    return reader.Fail("field " + std::to_string(tag) + " (" + field->Name + ") at offset " + std::to_string(start) +
                       " holds " + std::to_string(value.Number) + ", wider than a ZigZag-encoded 32-bit value");
  }
  // keep's result becomes ReadField's; a keep that returns false must set the reader's fault
  // itself, as ReadRecord's wrapper does.
  return keep(field, tag, value, start);
}

// Reads a whole record; false, with the reason in *error, at the first fault.
template <class Keep>
bool ReadRecord(std::string_view bytes, std::span<const TFieldInfo> fields, Keep keep, std::string* error) {
  // Offsets in fault text are relative to bytes, so in a nested record they count from the start
  // of that submessage.
  TWireReader reader(bytes);
  bool ok = true;
  while (ok && !reader.AtEnd()) {
    // The wrapper gives keep a scratch string; when keep returns false, the reason left there is
    // prefixed with the field and its key's offset, so nested faults read as a chain.
    ok = ReadField(reader, fields, [&](const TFieldInfo* field, uint64_t tag, const TWireValue& value, std::size_t at) {
      std::string inner;
      if (keep(field, tag, value, inner)) return true;
      return reader.Fail("field " + std::to_string(tag) + " (" + (field ? field->Name : "unknown") + ") at offset " +
                         std::to_string(at) + ": " + inner);
    });
  }
  // error is left untouched on success.
  if (!ok && error != nullptr) *error = reader.Fault();
  return ok;
}

}  // namespace

// Uses ReadField directly rather than ReadRecord so that every tag, unknown ones and repeats
// included, lands in TagsPresent before Store runs.
bool DecodeLogRecord(std::string_view bytes, TLogRecord& out, std::string* error) {
  // Reset first so that fields absent from this record keep their defaults rather than a previous
  // call's values.
  out = TLogRecord{};
  TWireReader reader(bytes);
  bool ok = true;
  while (ok && !reader.AtEnd()) {
    ok = ReadField(reader, kLogRecordFields, [&](const TFieldInfo* field, uint64_t tag, const TWireValue& value, auto) {
      out.TagsPresent.push_back(static_cast<int>(tag));
      if (field != nullptr) Store(out, field->Tag, value);
      return true;
    });
  }
  // The MessageText check runs only after a clean read, so a wire fault is reported in preference
  // to the missing field.
  if (ok && std::find(out.TagsPresent.begin(), out.TagsPresent.end(), 1) == out.TagsPresent.end()) {
    ok = reader.Fail("field 1 (MessageText) is missing");
  }
  if (!ok && error != nullptr) *error = reader.Fault();
  return ok;
}

// Each Watches field is decoded as its own record; the inner fault text goes into fault, so an
// inner error comes out prefixed by the Watches field and its offset.
bool DecodeLiveWatches(std::string_view bytes, std::vector<TLiveWatch>& out, std::string* error) {
  out.clear();
  return ReadRecord(
      bytes, kLiveWatchesFields,
      [&](const TFieldInfo* field, uint64_t, const TWireValue& value, std::string& fault) {
        if (field == nullptr) return true;
        TLiveWatch watch;
        const bool read = ReadRecord(
            value.Bytes, kLiveWatchFields,
            [&](const TFieldInfo* inner, uint64_t, const TWireValue& v, std::string&) {
              if (inner == nullptr) return true;
              if (inner->Tag == 1) watch.Name = v.Bytes;
              if (inner->Tag == 2) watch.Value = v.Bytes;
              // ValueAlign is a plain varint, cast to 32 bits without ZigZag decoding.
              if (inner->Tag == 3) watch.Align = static_cast<int32_t>(v.Number);
              return true;
            },
            &fault);
        // The watch is appended even when its inner read failed, so out ends with the partly
        // filled entry alongside the fault.
        out.push_back(std::move(watch));
        return read;
      },
      error);
}

// Three levels deep: the reply's Entries, each entry's Instances and each instance's Caption,
// every level read through ReadRecord so that faults nest.
bool DecodeMemoryUsage(std::string_view bytes, TMemoryUsage& out, std::string* error) {
  out = TMemoryUsage{};
  const auto readEntry = [](std::string_view entryBytes, TMemoryUsage::TEntry& entry, std::string& fault) {
    return ReadRecord(
        entryBytes, kMemoryEntryFields,
        [&](const TFieldInfo* field, uint64_t, const TWireValue& v, std::string& inner) {
          if (field == nullptr) return true;
          switch (field->Tag) {
            case 1:
              entry.ClassName = v.Bytes;
              return true;
            case 2:
              entry.ClassHandle = v.Number;
              return true;
            case 3:
              entry.InstanceCount = ZigZagDecode(static_cast<uint32_t>(v.Number));
              return true;
            // Tag 4, Instances, is the only known tag left; each occurrence adds a caption, which
            // is empty when the instance record has no Caption field, and the last Caption field
            // wins.
            default: {
              std::string caption;
              const bool read = ReadRecord(
                  v.Bytes, kInstanceFields,
                  [&](const TFieldInfo* f, uint64_t, const TWireValue& c, std::string&) {
                    if (f != nullptr) caption = c.Bytes;
                    return true;
                  },
                  &inner);
              entry.Instances.push_back(std::move(caption));
              return read;
            }
          }
        },
        &fault);
  };
  return ReadRecord(
      bytes, kMemoryUsageFields,
      [&](const TFieldInfo* field, uint64_t, const TWireValue& value, std::string& fault) {
        if (field == nullptr) return true;
        if (field->Tag == 2) {
          // AllocatedBytes is ZigZag-decoded at full 64-bit width; ReadField's width check applies
          // only to ZigZag32 fields.
          out.AllocatedBytes = ZigZagDecode64(value.Number);
          return true;
        }
        TMemoryUsage::TEntry entry;
        // As with watches, the entry is kept even when readEntry fails.
        const bool read = readEntry(value.Bytes, entry, fault);
        out.Entries.push_back(std::move(entry));
        return read;
      },
      error);
}

// Field 1's key is 0x08, followed by the ZigZag command, so lcAlive (-6) encodes as 08 0B; Args
// goes in field 2 behind its length.
std::string EncodeCommand(int32_t command, std::string_view args) {
  std::string out;
  AppendVarint(out, (1 << 3) | wtVarint);
  AppendVarint(out, ZigZagEncode(command));
  if (!args.empty()) {
    AppendVarint(out, (2 << 3) | wtLengthDelimited);
    AppendVarint(out, args.size());
    out.append(args);
  }
  return out;
}

// The handles are packed, with field 1 holding one length-delimited run of varints, so handles 1
// and 300 give 0A 03 01 AC 02.
std::string EncodeHandleArray(const std::vector<uint64_t>& handles) {
  if (handles.empty()) return {};
  std::string packed;
  for (const uint64_t handle : handles) AppendVarint(packed, handle);
  std::string out;
  AppendVarint(out, (1 << 3) | wtLengthDelimited);
  AppendVarint(out, packed.size());
  return out + packed;
}

}  // namespace peers
