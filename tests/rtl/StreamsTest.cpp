/*
 * Tests the stream classes: memory, bytes and string streams, file streams, and handle streams
 * over pipes. Helpers read and write text, build byte patterns and report either a call's result
 * or its exception. StreamsHolding gives a factory for each kind of stream holding the same
 * content at position 0, so one test body runs against every kind. The tests cover growth,
 * seeking, zero-filled gaps, SetSize, exact-count helpers, CopyFrom and open modes. They also
 * cover open error messages with full paths, who closes a descriptor, and refusal of counts or
 * positions beyond what the stream or a signed 64-bit number holds.
 */
#include "rtl/core/Streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../common/TestSupport.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rtl/core/Exception.h"

namespace {

namespace fs = std::filesystem;
using rtl::TSeekOrigin;
using testing::ElementsAre;

// Reads up to count bytes and cuts the string to the count Read returned, so a short read at the
// end gives a shorter text rather than trailing zeros.
std::string ReadPosition(rtl::TStream& stream, std::int64_t count) {
  std::string text(static_cast<std::size_t>(count), '\0');
  text.resize(static_cast<std::size_t>(stream.Read(text.data(), count)));
  return text;
}

void WriteText(rtl::TStream& stream, std::string_view text) {
  // WriteBuffer raises EWriteError when not every byte is written, unlike Write, so a short write
  // shows up as an exception.
  stream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

rtl::TBytes Pattern(std::size_t size) {
  rtl::TBytes bytes(size);
  // Values cycle through 0..250, a period that does not divide 4096 or 65536. A block copied to a
  // wrong offset therefore fails the comparison.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
  return bytes;
}

// The text the bytes hold.
std::string Text(const rtl::TBytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// What a call gave back, or the class and message of the exception it raised.
std::string Outcome(const std::function<std::int64_t()>& call) {
  // Gives "gave N" or the exception's class name and message, so both kinds of outcome compare as
  // one string. Exceptions that are not rtl::Exception pass through.
  try {
    return "gave " + std::to_string(call());
  } catch (const rtl::Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
}

// A stream over the read end of a pipe that holds a text and whose write end is closed: it has no size and no
// position.
class TPipeStream : public rtl::THandleStream {
 public:
  // Writes the text into a new pipe, and the write end closes when writeEnd leaves scope, so a
  // reader gets the text and then end of file. The text must fit in the pipe's buffer, because
  // nothing reads while it is written. Returns null if the pipe or the write fails.
  static std::unique_ptr<TPipeStream> Holding(std::string_view text) {
    int ends[2];
    if (::pipe(ends) != 0) return nullptr;
    const rtl::TFileHandle writeEnd(ends[1]);
    if (::write(writeEnd.Get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) return nullptr;
    return std::unique_ptr<TPipeStream>(new TPipeStream(rtl::TFileHandle(ends[0])));
  }

 private:
  explicit TPipeStream(rtl::TFileHandle readEnd) : THandleStream(std::move(readEnd)) {}
};

using TMakeStream = std::function<std::unique_ptr<rtl::TStream>()>;

// A stream of each kind that holds content at position 0: the memory streams, a file stream over path (a file that
// holds content) and a pipe.
std::vector<std::pair<std::string, TMakeStream>> StreamsHolding(const std::string& content, const std::string& path) {
  // The lambdas capture content and path by value, so each stays usable after this call returns
  // and builds a new stream each time it runs.
  return {
      {"memory stream",
       [=]() -> std::unique_ptr<rtl::TStream> {
         auto stream = std::make_unique<rtl::TMemoryStream>();
         WriteText(*stream, content);
         // Writing left the position at the end, so it goes back to 0 like the other kinds.
         stream->SetPosition(0);
         return stream;
       }},
      {"bytes stream",
       [=] { return std::make_unique<rtl::TBytesStream>(rtl::TBytes(content.begin(), content.end())); }},
      {"string stream", [=] { return std::make_unique<rtl::TStringStream>(content); }},
      {"file stream", [=] { return std::make_unique<rtl::TFileStream>(path, rtl::fmOpenReadWrite); }},
      {"pipe", [=] { return TPipeStream::Holding(content); }},
  };
}

// ---- memory streams ------------------------------------------------------------------------------------------------

TEST(StreamsMemory, WriteGrowsAndReadStopsAtTheEnd) {
  rtl::TMemoryStream stream;
  WriteText(stream, "hello world");
  EXPECT_EQ(stream.Size(), 11);
  EXPECT_EQ(stream.Position(), 11);
  // After the write the position is at the end, so a read there gives nothing.
  EXPECT_EQ(ReadPosition(stream, 4), "");
  stream.SetPosition(6);
  EXPECT_EQ(ReadPosition(stream, 100), "world");
  EXPECT_EQ(std::string(static_cast<const char*>(stream.Memory()), 11), "hello world");
}

TEST(StreamsMemory, SeekFromEachOrigin) {
  struct TCase {
    std::int64_t offset;
    TSeekOrigin origin;
    std::int64_t expected;
  };
  // Each case starts at position 4 of the 11-byte "hello world". -4 from the current position
  // lands at 0, -1 from the end at 10, and 5 from the end at 16, past the end, which Seek allows.
  const std::vector<TCase> cases = {
      {0, TSeekOrigin::soCurrent, 4},   {3, TSeekOrigin::soCurrent, 7}, {-4, TSeekOrigin::soCurrent, 0},
      {2, TSeekOrigin::soBeginning, 2}, {-1, TSeekOrigin::soEnd, 10},   {5, TSeekOrigin::soEnd, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " from origin " << static_cast<int>(c.origin));
    rtl::TStringStream stream("hello world");
    stream.SetPosition(4);
    EXPECT_EQ(stream.Seek(c.offset, c.origin), c.expected);
    EXPECT_EQ(stream.Position(), c.expected);
  }
}

TEST(StreamsMemory, WritingBeyondTheEndZeroFillsTheGap) {
  rtl::TMemoryStream stream;
  WriteText(stream, "ab");
  // Seeking 2 past the end of "ab" puts the position at 4. The write there fills bytes 2 and 3
  // with zeros.
  stream.Seek(2, TSeekOrigin::soEnd);
  WriteText(stream, "cd");
  EXPECT_EQ(stream.Size(), 6);
  stream.SetPosition(0);
  EXPECT_EQ(ReadPosition(stream, 6), std::string("ab\0\0cd", 6));
}

TEST(StreamsMemory, SetSizeKeepsThePositionWithinTheNewSize) {
  rtl::TMemoryStream stream;
  WriteText(stream, "abcdef");
  stream.SetPosition(2);
  // Shrinking to 4 keeps position 2, while shrinking to 1 pulls it to the new end. Growing to 3
  // then adds zero bytes.
  stream.SetSize(4);
  EXPECT_EQ(stream.Position(), 2);
  stream.SetSize(1);
  EXPECT_EQ(stream.Position(), 1);
  stream.SetSize(3);
  stream.SetPosition(0);
  EXPECT_EQ(ReadPosition(stream, 10), std::string("a\0\0", 3));
  stream.Clear();
  EXPECT_EQ(stream.Size(), 0);
  EXPECT_EQ(stream.Position(), 0);
}

TEST(StreamsMemory, ExactCountHelpersRaiseOnShortTransfers) {
  rtl::TStringStream stream("abc");
  char buffer[8] = {};
  try {
    // Only 3 bytes are there, so ReadBuffer's exact count of 4 fails. ReadBytes(3) from position 1
    // fails the same way.
    stream.ReadBuffer(buffer, 4);
    ADD_FAILURE() << "no EReadError";
  } catch (const rtl::EReadError& e) {
    EXPECT_EQ(e.Message(), "Stream read error");
  }
  stream.SetPosition(1);
  EXPECT_THROW(stream.ReadBytes(3), rtl::EReadError);
  // SetPosition accepts -1, but a write there cannot happen, so WriteBuffer raises.
  stream.SetPosition(-1);
  try {
    stream.WriteBuffer("x", 1);
    ADD_FAILURE() << "no EWriteError";
  } catch (const rtl::EWriteError& e) {
    EXPECT_EQ(e.Message(), "Stream write error");
  }
}

TEST(StreamsMemory, BytesHelpersRoundTrip) {
  rtl::TMemoryStream stream;
  stream.WriteBytes({1, 2, 0, 255});
  stream.WriteBytes({});
  stream.SetPosition(1);
  EXPECT_THAT(stream.ReadBytes(3), ElementsAre(2, 0, 255));
  EXPECT_TRUE(stream.ReadBytes(0).empty());
}

TEST(StreamsMemory, CopyFromZeroCopiesTheWholeSourceFromItsStart) {
  const rtl::TBytes data = Pattern(200'000);
  rtl::TBytesStream source(data);
  source.SetPosition(12'345);
  rtl::TBytesStream target;
  WriteText(target, "head");
  // A count of 0 copies the whole source from position 0, whatever its position was. The bytes
  // land after "head" at the target's position 4, for 200004 bytes in all.
  EXPECT_EQ(target.CopyFrom(source, 0), 200'000);
  EXPECT_EQ(source.Position(), 200'000);
  EXPECT_EQ(target.Size(), 200'004);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), target.Bytes().begin() + 4));
}

TEST(StreamsMemory, CopyFromACountCopiesFromTheSourcePosition) {
  const rtl::TBytes data = Pattern(150'000);
  rtl::TBytesStream source(data);
  source.SetPosition(100);
  rtl::TBytesStream target;
  // A nonzero count copies from the source's position 100 and leaves it at 140100. Only 9900 bytes
  // then remain, so asking for 10000 raises EReadError.
  EXPECT_EQ(target.CopyFrom(source, 140'000), 140'000);
  EXPECT_EQ(source.Position(), 140'100);
  EXPECT_TRUE(std::equal(target.Bytes().begin(), target.Bytes().end(), data.begin() + 100));
  EXPECT_THROW(target.CopyFrom(source, 10'000), rtl::EReadError);
}

TEST(StreamsMemory, BytesStreamShowsExactlyItsContent) {
  rtl::TBytesStream stream({'a', 'b', 'c'});
  EXPECT_EQ(stream.Position(), 0);
  EXPECT_EQ(stream.Size(), 3);
  // Writing at the end grows Bytes, and SetSize shrinks it to match, with no spare bytes shown.
  stream.Seek(0, TSeekOrigin::soEnd);
  WriteText(stream, "de");
  EXPECT_THAT(stream.Bytes(), ElementsAre('a', 'b', 'c', 'd', 'e'));
  stream.SetSize(2);
  EXPECT_THAT(stream.Bytes(), ElementsAre('a', 'b'));
}

TEST(StreamsMemory, StringStreamHoldsUtf8Bytes) {
  rtl::TStringStream stream("grüße");
  // "ü" and "ß" take two bytes each in UTF-8, so "grüße" is 7 bytes and ReadString(4) takes "grü".
  EXPECT_EQ(stream.Size(), 7);
  EXPECT_EQ(stream.Position(), 0);
  EXPECT_EQ(stream.ReadString(4), "grü");
  EXPECT_EQ(stream.ReadString(100), "ße");
  // At the end ReadString gives an empty string and raises nothing.
  EXPECT_EQ(stream.ReadString(5), "");
  stream.WriteString("!");
  stream.SetPosition(0);
  // Writing at 0 overwrites one byte rather than inserting, which turns the text into "Grüße!".
  stream.WriteString("G");
  EXPECT_EQ(stream.Position(), 1);
  EXPECT_EQ(stream.DataString(), "Grüße!");
}

// ---- files ---------------------------------------------------------------------------------------------------------

using StreamsFile = testsupport::TTempFolderTest;

TEST_F(StreamsFile, CreateWriteThenOpenAndRead) {
  const std::string path = Path("data.bin");
  {
    rtl::TFileStream file(path, rtl::fmCreate);
    EXPECT_EQ(file.FileName(), path);
    WriteText(file, "hello file");
    EXPECT_EQ(file.Size(), 10);
    file.SetPosition(6);
    // The same stream reads what it just wrote: from position 6 only "file" is left.
    EXPECT_EQ(ReadPosition(file, 10), "file");
  }
  rtl::TFileStream file(path, rtl::fmOpenRead | rtl::fmShareDenyNone);
  EXPECT_EQ(file.Size(), 10);
  // -4 from the end of 10 bytes is position 6.
  EXPECT_EQ(file.Seek(-4, TSeekOrigin::soEnd), 6);
  EXPECT_EQ(ReadPosition(file, 10), "file");
}

TEST_F(StreamsFile, ModesDecideTruncationAndAccess) {
  const std::string path = Path("modes.txt");
  std::ofstream(path) << "0123456789";
  {
    // fmOpenWrite keeps the existing bytes and writes from 0, overwriting "01".
    rtl::TFileStream file(path, rtl::fmOpenWrite);
    WriteText(file, "ab");
  }
  EXPECT_EQ(Content(path), "ab23456789");
  {
    rtl::TFileStream file(path, rtl::fmOpenReadWrite);
    file.Seek(0, TSeekOrigin::soEnd);
    WriteText(file, "!");
    file.SetPosition(0);
    EXPECT_EQ(ReadPosition(file, 3), "ab2");
  }
  EXPECT_EQ(Content(path), "ab23456789!");
  {
    rtl::TFileStream file(path, rtl::fmOpenRead);
    // A read-only file refuses the write, and WriteBuffer raises EWriteError.
    EXPECT_THROW(WriteText(file, "x"), rtl::EWriteError);
  }
  {
    // fmCreate truncates an existing file to 0 bytes.
    rtl::TFileStream file(path, rtl::fmCreate);
    EXPECT_EQ(file.Size(), 0);
  }
  EXPECT_EQ(Content(path), "");
}

TEST_F(StreamsFile, SetSizeTruncatesAndMovesToTheNewEnd) {
  const std::string path = Path("size.txt");
  rtl::TFileStream file(path, rtl::fmCreate);
  WriteText(file, "0123456789");
  // The position was 10 and now sits at the new end, 4, so "x" becomes the fifth byte.
  file.SetSize(4);
  EXPECT_EQ(file.Position(), 4);
  WriteText(file, "x");
  EXPECT_EQ(Content(path), "0123x");
}

TEST_F(StreamsFile, OpenFailuresNameTheFileAndTheOsError) {
  fs::create_directories(Path("folder"));
  struct TCase {
    const char* name;
    std::string path;
    std::uint16_t mode;
    bool create;
    std::string message;
  };
  // Create failures raise EFCreateError and open failures EFOpenError. The message carries the
  // path made absolute and normalised, as the ./ and .. of the last row show, followed by the OS
  // error text.
  const std::vector<TCase> cases = {
      {"missing file", Path("missing.txt"), rtl::fmOpenRead, false,
       "Cannot open file \"" + Path("missing.txt") + "\". No such file or directory"},
      {"missing folder", Path("nofolder/new.txt"), rtl::fmCreate, true,
       "Cannot create file \"" + Path("nofolder/new.txt") + "\". No such file or directory"},
      {"folder for reading", Path("folder"), rtl::fmOpenRead, false,
       "Cannot open file \"" + Path("folder") + "\". Is a directory"},
      {"folder for writing", Path("folder"), rtl::fmOpenReadWrite, false,
       "Cannot open file \"" + Path("folder") + "\". Is a directory"},
      {"folder to create", Path("folder"), rtl::fmCreate, true,
       "Cannot create file \"" + Path("folder") + "\". Is a directory"},
      {"name shown in full", FDir + "/./folder/../missing.txt", rtl::fmOpenRead, false,
       "Cannot open file \"" + Path("missing.txt") + "\". No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      rtl::TFileStream file(c.path, c.mode);
      ADD_FAILURE() << "no exception";
    } catch (const rtl::EStreamError& e) {
      // Both classes are EStreamError, so one catch takes either, and ClassName tells them apart.
      EXPECT_STREQ(e.ClassName(), c.create ? "EFCreateError" : "EFOpenError");
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST_F(StreamsFile, RelativeNamesAreShownAsFullPaths) {
  // The process id keeps the name from matching a file already in the working folder.
  const std::string name = "vorn-missing-" + std::to_string(::getpid()) + ".txt";
  try {
    rtl::TFileStream file(name, rtl::fmOpenRead);
    ADD_FAILURE() << "no exception";
  } catch (const rtl::EFOpenError& e) {
    EXPECT_EQ(e.Message(),
              "Cannot open file \"" + (fs::current_path() / name).string() + "\". No such file or directory");
  }
}

TEST_F(StreamsFile, FileStreamClosesItsDescriptorAndHandleStreamLeavesItOpen) {
  int fd = -1;
  {
    rtl::TFileStream file(Path("closed.txt"), rtl::fmCreate);
    // F_GETFD succeeds on an open descriptor and gives -1 once the file stream has closed it.
    fd = file.Handle();
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);
  }
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);

  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  rtl::TFileHandle readEnd(ends[0]);
  rtl::TFileHandle writeEnd(ends[1]);
  {
    // The handle stream only borrows the descriptor: writeEnd stays open after writer is
    // destroyed, and the TFileHandle objects close both ends at the end of the test.
    rtl::THandleStream writer(writeEnd.Get());
    WriteText(writer, "through a pipe");
  }
  rtl::THandleStream reader(readEnd.Get());
  EXPECT_EQ(ReadPosition(reader, 100), "through a pipe");
  EXPECT_NE(::fcntl(writeEnd.Get(), F_GETFD), -1);
}

// A count read from damaged data may be far beyond what the stream holds: ReadBytes reads what there is and raises
// EReadError, as any short read does, without making room for the whole count first, and the stream reads on as
// before. Before, the plain build raised std::bad_alloc for the huge counts, and ASan ended the process (out of
// memory).
TEST_F(StreamsFile, ReadBytesOfMoreThanTheStreamHoldsRaisesEReadErrorWithoutMakingRoomForThem) {
  const std::string content = "0123456789";
  Put(Path("ten.bin"), content);
  for (const auto& [kind, make] : StreamsHolding(content, Path("ten.bin"))) {
    // From position 2 only 8 bytes remain, so each count, from 11 up to INT64_MAX, is short.
    for (const std::int64_t count : {std::int64_t{11}, std::int64_t{1} << 41, INT64_MAX}) {
      SCOPED_TRACE(testing::Message() << kind << ", " << count << " bytes");
      std::unique_ptr<rtl::TStream> stream = make();
      ASSERT_NE(stream, nullptr);
      stream->SetPosition(2);
      EXPECT_THROW(stream->ReadBytes(count), rtl::EReadError);
      if (stream->Position() < 0) continue;  // a pipe has no position to keep
      EXPECT_EQ(stream->Position(), 10) << "the bytes there were are read";
      // After the failure the stream still seeks and reads normally.
      stream->SetPosition(1);
      EXPECT_EQ(Text(stream->ReadBytes(9)), content.substr(1));
    }
  }
}

// A position that a signed 64-bit number cannot hold is refused with the stream's own error, and the stream stays
// where it was, with its bytes: a memory stream's Seek raises EStreamError, a write whose end would lie beyond the
// largest position moves nothing (so WriteBuffer raises EWriteError), ReadString before the start raises EReadError,
// and a file stream's Seek gives the OS's -1. Before, the memory streams wrapped round to a negative position in the
// plain build (and ReadString gave ""), and UBSan reported the overflow.
TEST_F(StreamsFile, PositionsBeyondTheLargestNumberAreRefusedAndTheStreamStaysAsItWas) {
  const std::string content = "0123456789";
  Put(Path("ten.bin"), content);
  using TCall = std::function<std::int64_t(rtl::TStream&)>;
  // From position 10, INT64_MAX more would exceed the largest int64, since 10 +
  // 9223372036854775807 is out of range.
  const TCall seekFromPosition = [](rtl::TStream& s) { return s.Seek(INT64_MAX, TSeekOrigin::soCurrent); };
  const TCall seekFromEnd = [](rtl::TStream& s) { return s.Seek(INT64_MAX, TSeekOrigin::soEnd); };
  const TCall seekBelow = [](rtl::TStream& s) { return s.Seek(INT64_MIN, TSeekOrigin::soCurrent); };
  const TCall write = [](rtl::TStream& s) { return s.Write("abcd", 4); };
  // WriteBuffer gives no count, so the lambda returns 0 and only an exception changes the outcome.
  const TCall writeBuffer = [](rtl::TStream& s) {
    WriteText(s, "abcd");
    return std::int64_t{0};
  };
  const TCall readString = [](rtl::TStream& s) {
    return static_cast<std::int64_t>(dynamic_cast<rtl::TStringStream&>(s).ReadString(4).size());
  };
  struct TCase {
    std::string name;
    TMakeStream make;
    std::int64_t start;
    TCall call;
    std::string outcome;
  };
  std::vector<TCase> cases;
  for (const auto& [kind, make] : StreamsHolding(content, Path("ten.bin"))) {
    // A pipe cannot seek, so it is left out of these cases.
    if (kind == "pipe") continue;
    if (kind == "file stream") {
      // The file stream hands the seek to the OS, which answers -1 without raising.
      cases.push_back({kind + ", seek from the position", make, 10, seekFromPosition, "gave -1"});
      cases.push_back({kind + ", seek from the end", make, 3, seekFromEnd, "gave -1"});
      cases.push_back({kind + ", seek below the smallest position", make, 10, seekBelow, "gave -1"});
      continue;
    }
    cases.push_back({kind + ", seek from the position", make, 10, seekFromPosition,
                     "EStreamError: Invalid stream position (10 + 9223372036854775807)"});
    // Seeking from the end of a 10-byte stream sums 10 + INT64_MAX, whatever the start, so the
    // message matches the first case.
    cases.push_back({kind + ", seek from the end", make, 3, seekFromEnd,
                     "EStreamError: Invalid stream position (10 + 9223372036854775807)"});
    // The start is -10, so -10 + INT64_MIN falls below the smallest int64.
    cases.push_back({kind + ", seek below the smallest position", make, -10, seekBelow,
                     "EStreamError: Invalid stream position (-10 + -9223372036854775808)"});
    // At INT64_MAX - 2 a 4-byte write would end past INT64_MAX, so Write writes 0 bytes and
    // WriteBuffer raises.
    cases.push_back({kind + ", write past the largest position", make, INT64_MAX - 2, write, "gave 0"});
    cases.push_back({kind + ", exact write past the largest position", make, INT64_MAX - 2, writeBuffer,
                     "EWriteError: Stream write error"});
    if (kind == "string stream")
      cases.push_back({kind + ", read a string at the smallest position", make, INT64_MIN, readString,
                       "EReadError: Stream read error"});
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<rtl::TStream> stream = c.make();
    stream->SetPosition(c.start);
    const std::int64_t before = stream->Position();
    EXPECT_EQ(Outcome([&] { return c.call(*stream); }), c.outcome);
    // After every refusal the position, size and bytes are as before the call.
    EXPECT_EQ(stream->Position(), before) << "the stream stays where it was";
    EXPECT_EQ(stream->Size(), 10);
    stream->SetPosition(0);
    EXPECT_EQ(Text(stream->ReadBytes(10)), content);
  }
  rtl::TMemoryStream largest;
  WriteText(largest, content);
  // INT64_MAX - 10 from the end of 10 bytes sums to exactly INT64_MAX, which is still accepted.
  EXPECT_EQ(largest.Seek(INT64_MAX - 10, TSeekOrigin::soEnd), INT64_MAX) << "the largest position is still taken";
}

TEST_F(StreamsFile, MemoryStreamSavesAndLoadsFiles) {
  const std::string path = Path("memory.bin");
  const rtl::TBytes data = Pattern(70'000);
  rtl::TBytesStream source(data);
  source.SetPosition(500);
  // SaveToFile writes all 70000 bytes even though the position is 500.
  source.SaveToFile(path);
  EXPECT_EQ(fs::file_size(path), 70'000u);

  rtl::TMemoryStream loaded;
  loaded.LoadFromFile(path);
  EXPECT_EQ(loaded.Size(), 70'000);
  // LoadFromFile replaces the content and rewinds to position 0.
  EXPECT_EQ(loaded.Position(), 0);
  rtl::TBytesStream copy;
  copy.CopyFrom(loaded, 0);
  EXPECT_EQ(copy.Bytes(), data);
  // A missing file makes LoadFromFile raise EFOpenError.
  EXPECT_THROW(loaded.LoadFromFile(Path("missing.bin")), rtl::EFOpenError);
}

}  // namespace
