// RecordCodec: the log broker's own reading of the client's log records (TclLogMessageProtocol) and of the data of
// its replies (live watches, memory usage), and writing of its commands (TclLogCommandProtocol, TclHandleArray) in
// the Protocol Buffers wire encoding, done by hand and strictly, so that a fault in the client's encoder shows up
// here instead of being read back by the same library that wrote it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace peers {

// Commands the broker sends (TclLogCommandProtocol.Command); the client answers each with a record whose
// DataFormat equals the command.
constexpr int32_t lcAlive = -6;
constexpr int32_t lcInfo = -5;
constexpr int32_t lcTextCommand = -4;
constexpr int32_t lcLiveWatches = -3;
constexpr int32_t lcMemoryUsage = -2;

// One log record as the client wrote it. Fields the record did not carry keep these defaults.
struct TLogRecord {
  std::string MessageText;
  int32_t Level = 0;
  uint32_t ProcessId = 0;
  uint32_t ThreadId = 0;
  std::string AppName;
  double TimeStamp = 0;
  int32_t DataFormat = 0;
  std::string Data;
  std::string LogClass;
  double ClientID = 0;
  std::string MessageData;
  // The field number of every field read, in wire order, repeats and unknown fields included, so a test can tell
  // "absent" from "present and empty" and catch stray fields.
  std::vector<int> TagsPresent;
};

// Decodes one record. Unknown fields are skipped by their wire type. Fails, with a reason naming the byte offset in
// *error (when error is not null), on a truncated or over-long varint, a length past the end, a truncated fixed
// value, wire types 3, 4, 6 and 7, field number 0, a known field with the wrong wire type, a ZigZag value wider than
// 32 bits, or a record without MessageText. On failure out holds the fields read before the fault.
bool DecodeLogRecord(std::string_view bytes, TLogRecord& out, std::string* error);

// Encodes a command record: Command always, Args only when not empty.
std::string EncodeCommand(int32_t command, std::string_view args);
// Encodes the Args of a memory-usage command: the class handles, packed; nothing for none.
std::string EncodeHandleArray(const std::vector<uint64_t>& handles);

// One entry of a live-watches reply (TclLiveWatch); Align is 0 Left, 1 Center, 2 Right.
struct TLiveWatch {
  std::string Name;
  std::string Value;
  int32_t Align = 0;
  bool operator==(const TLiveWatch&) const = default;
};

// The memory-usage reply (TclLogMemoryUsageProtocol).
struct TMemoryUsage {
  struct TEntry {
    std::string ClassName;
    uint64_t ClassHandle = 0;
    int32_t InstanceCount = 0;
    std::vector<std::string> Instances;  // their captions
    bool operator==(const TEntry&) const = default;
  };
  std::vector<TEntry> Entries;
  int64_t AllocatedBytes = 0;
};

// Decode the data of a live-watches (-3) and a memory-usage (-2) reply, as strictly as DecodeLogRecord (no field is
// required); on failure the reason, naming the byte offset within the record that holds the fault, is in *error.
bool DecodeLiveWatches(std::string_view bytes, std::vector<TLiveWatch>& out, std::string* error);
bool DecodeMemoryUsage(std::string_view bytes, TMemoryUsage& out, std::string* error);

}  // namespace peers
