/*
 * Gives the stream classes their shared algorithms and two kinds of storage. TStream builds
 * whole-buffer reads and writes, sizing and copying on top of the virtual Read, Write and Seek of
 * each subclass. TCustomMemoryStream serves those calls from a block it points to through FMemory
 * and FSize, set by SetPointer, and TMemoryStream keeps that block in FData. THandleStream maps
 * the calls onto a POSIX descriptor owned by TFileHandle. TFileStream opens that descriptor by
 * name and turns a failure into EFCreateError or EFOpenError.
 */
#include "rtl/core/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "rtl/core/Exception.h"
#include "rtl/core/SysUtils.h"

namespace rtl {

namespace {

// Large enough to copy files quickly, small enough to live briefly on the heap.
constexpr std::int64_t CopyChunkSize = 64 * 1024;

std::string OsErrorText(int error) {
  return std::generic_category().message(error);
}

// The name as an absolute path, as error messages show it.
std::string ExpandFileName(const std::string& fileName) {
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(fileName, ec);
  return ec || fileName.empty() ? fileName : absolute.lexically_normal().string();
}

}  // namespace

// ---- TStream -------------------------------------------------------------------------------------------------------

std::int64_t TStream::Size() {
  // Size is found by seeking to the end and back, so it needs a seekable stream, and the position
  // taken from soCurrent is restored afterwards.
  const std::int64_t position = Seek(0, TSeekOrigin::soCurrent);
  const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(position, TSeekOrigin::soBeginning);
  return size;
}

void TStream::SetSize(std::int64_t) {
  // The default for streams that cannot resize; ClassName puts the concrete class in the message.
  throw EStreamError("A " + ClassName() + " cannot change its size");
}

// Streams over descriptors may move fewer bytes than asked without being at the end, so both loop.
void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  for (std::int64_t done = 0; done < count;) {
    const std::int64_t n = Read(bytes + done, count - done);
    // A zero return means no more data and a negative one an error; either ends the loop with an
    // exception instead of spinning.
    if (n <= 0) throw EReadError("Stream read error");
    done += n;
  }
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  for (std::int64_t done = 0; done < count;) {
    const std::int64_t n = Write(bytes + done, count - done);
    if (n <= 0) throw EWriteError("Stream write error");
    done += n;
  }
}

// The count may come from damaged data and be far beyond what the stream holds. Beyond a chunk, the buffer is made
// only as large as the bytes left (when the stream knows them) and then grows with the bytes that arrive, doubling,
// so such a count ends in the EReadError of a short read without asking for that much memory.
TBytes TStream::ReadBytes(std::int64_t count) {
  // Example: for a count of 1,000,000 with 100 bytes left, size starts at 65536 and clamp(100,
  // 65536, 1000000) keeps it there, so the short read raises after only 64 KiB is allocated; with
  // 200,000 bytes left, size becomes 200,000 and a single pass serves.
  std::int64_t size = std::min(count, CopyChunkSize);
  if (count > size) {
    const std::int64_t position = Position();
    // A negative Position, as from an unseekable descriptor, leaves the bytes left unknown, so
    // they count as 0 and the clamp keeps the chunk size.
    size = std::clamp(position >= 0 ? Size() - position : 0, size, count);
  }
  TBytes bytes;
  // After each pass the filled part becomes done and size grows by at most itself, so 65536
  // becomes 131072, then 262144, capped at count; each ReadBuffer fills only the new tail.
  for (std::int64_t done = 0; done < count; done = size, size += std::min(size, count - size)) {
    bytes.resize(static_cast<std::size_t>(size));
    ReadBuffer(bytes.data() + done, size - done);
  }
  return bytes;
}

void TStream::WriteBytes(const TBytes& bytes) {
  WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  // A count of zero or less means the whole source: it is rewound and its full size copied.
  if (count <= 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  const std::int64_t total = count;
  // One buffer of at most a chunk is reused for every pass.
  TBytes buffer(static_cast<std::size_t>(std::min(count, CopyChunkSize)));
  while (count > 0) {
    const std::int64_t n = std::min(count, CopyChunkSize);
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    count -= n;
  }
  return total;
}

// ---- memory streams ------------------------------------------------------------------------------------------------

std::int64_t TCustomMemoryStream::Read(void* buffer, std::int64_t count) {
  // A position before the start or at or past the end reads nothing, and that 0 becomes EReadError
  // in ReadBuffer.
  if (FPosition < 0 || count <= 0) return 0;
  const std::int64_t n = std::min(count, FSize - FPosition);
  if (n <= 0) return 0;
  std::memcpy(buffer, static_cast<const std::uint8_t*>(FMemory) + FPosition, static_cast<std::size_t>(n));
  FPosition += n;
  return n;
}

std::int64_t TCustomMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  if (origin == TSeekOrigin::soBeginning) {
    // Positions are not range-checked here; Read and WriteGrowing deal with out-of-range ones.
    FPosition = offset;
    return FPosition;
  }
  const std::int64_t base = origin == TSeekOrigin::soCurrent ? FPosition : FSize;
  std::int64_t position;
  // The builtin catches a sum that would wrap, such as FSize 10 plus an offset of INT64_MAX, and
  // raises instead.
  if (__builtin_add_overflow(base, offset, &position))
    throw EStreamError("Invalid stream position (" + IntToStr(base) + " + " + IntToStr(offset) + ")");
  FPosition = position;
  return FPosition;
}

void TCustomMemoryStream::SaveToStream(TStream& stream) {
  stream.WriteBuffer(FMemory, FSize);
}

void TCustomMemoryStream::SaveToFile(const std::string& fileName) {
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
}

void TCustomMemoryStream::SetPointer(void* memory, std::int64_t size) {
  FMemory = memory;
  FSize = size;
}

TMemoryStream::TMemoryStream(TBytes bytes) : FData(std::move(bytes)) {
  // The base class reads and writes through FMemory, so it must point at the moved vector's
  // storage; any reallocation of FData needs SetPointer again.
  SetPointer(FData.data(), static_cast<std::int64_t>(FData.size()));
}

std::int64_t TCustomMemoryStream::WriteGrowing(const void* buffer, std::int64_t count) {
  const std::int64_t position = Position();
  std::int64_t end;
  // Nothing is written before the start, for a non-positive count, or when position + count would
  // overflow; the 0 returned makes WriteBuffer raise EWriteError.
  if (position < 0 || count <= 0 || __builtin_add_overflow(position, count, &end)) return 0;
  // Writing past the end grows the stream through the virtual SetSize, which must leave FMemory
  // covering end bytes before the memcpy.
  if (end > Size()) SetSize(end);
  std::memcpy(static_cast<std::uint8_t*>(FMemory) + position, buffer, static_cast<std::size_t>(count));
  SetPosition(end);
  return count;
}

void TCustomMemoryStream::RaiseInvalidSize(std::int64_t size) {
  throw EStreamError("Invalid stream size (" + IntToStr(size) + ")");
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
  return WriteGrowing(buffer, count);
}

void TMemoryStream::SetSize(std::int64_t newSize) {
  ResizeOwned(FData, newSize);
}

void TMemoryStream::Clear() {
  // Assigning an empty vector gives up the storage, and the pointer is reset so the old block is
  // not reached.
  FData = TBytes();
  SetPointer(nullptr, 0);
  SetPosition(0);
}

void TMemoryStream::LoadFromStream(TStream& stream) {
  stream.SetPosition(0);
  const std::int64_t count = stream.Size();
  SetSize(count);
  // The bytes go straight into FData rather than through Write.
  stream.ReadBuffer(FData.data(), count);
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

TStringStream::TStringStream(std::string_view text) : TBytesStream(TBytes(text.begin(), text.end())) {}

std::string TStringStream::DataString() const {
  return std::string(reinterpret_cast<const char*>(Bytes().data()), Bytes().size());
}

void TStringStream::WriteString(std::string_view text) {
  WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

std::string TStringStream::ReadString(std::int64_t count) {
  // Before the start nothing can be read, and ReadBuffer raises; the difference must not overflow there.
  const std::int64_t available = std::max<std::int64_t>(Size() - std::max<std::int64_t>(Position(), -1), 0);
  std::string text(static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, available)), '\0');
  ReadBuffer(text.data(), static_cast<std::int64_t>(text.size()));
  return text;
}

// ---- streams over descriptors --------------------------------------------------------------------------------------

TFileHandle::~TFileHandle() {
  if (FFd >= 0) ::close(FFd);
}

// The source is left holding -1, so only one handle closes the descriptor.
TFileHandle::TFileHandle(TFileHandle&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}

TFileHandle& TFileHandle::operator=(TFileHandle&& other) noexcept {
  if (this != &other) {
    if (FFd >= 0) ::close(FFd);
    FFd = std::exchange(other.FFd, -1);
  }
  return *this;
}

std::int64_t THandleStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  ssize_t n;
  do {
    n = ::read(FHandle, buffer, static_cast<std::size_t>(count));
  } while (n < 0 && errno == EINTR);
  return n;
}

std::int64_t THandleStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  ssize_t n;
  do {
    n = ::write(FHandle, buffer, static_cast<std::size_t>(count));
  } while (n < 0 && errno == EINTR);
  return n;
}

std::int64_t THandleStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  int whence = SEEK_SET;
  if (origin == TSeekOrigin::soCurrent)
    whence = SEEK_CUR;
  else if (origin == TSeekOrigin::soEnd)
    whence = SEEK_END;
  // lseek returns -1 on failure, for example on a pipe, and callers receive that as the position.
  return ::lseek(FHandle, offset, whence);
}

void THandleStream::SetSize(std::int64_t newSize) {
  if (::ftruncate(FHandle, newSize) != 0) throw EStreamError("Cannot set the stream size. " + OsErrorText(errno));
  // ftruncate does not move the offset, so the position is set to the new end here.
  Seek(newSize, TSeekOrigin::soBeginning);
}

TFileStream::TFileStream(const std::string& fileName, std::uint16_t mode)
    : THandleStream(Open(fileName, mode)), FFileName(fileName) {}

TFileHandle TFileStream::Open(const std::string& fileName, std::uint16_t mode) {
  // fmCreate is checked by all its bits; otherwise the low two bits choose the access mode,
  // anything else opens read-only, and share bits have no effect.
  const bool create = (mode & fmCreate) == fmCreate;
  int flags = O_CLOEXEC;
  if (create)
    flags |= O_RDWR | O_CREAT | O_TRUNC;
  else if ((mode & 3) == fmOpenWrite)
    flags |= O_WRONLY;
  else if ((mode & 3) == fmOpenReadWrite)
    flags |= O_RDWR;
  else
    flags |= O_RDONLY;

  int fd;
  do {
    // For a new file, 0666 is narrowed by the process umask.
    fd = ::open(fileName.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  // errno is saved before any later call can change it.
  int error = fd < 0 ? errno : 0;
  // Wrapping the descriptor at once means a return or a throw closes it.
  TFileHandle handle(fd);
  // Linux opens a folder for reading; the class library never gives a stream over one.
  struct stat info {};
  // An fstat that fails is not treated as an error; only a folder is refused.
  if (error == 0 && ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) error = EISDIR;
  if (error == 0) return handle;

  // The message shows the absolute, normalised path, or the name as given when it cannot be made
  // absolute.
  const std::string detail = "\"" + ExpandFileName(fileName) + "\". " + OsErrorText(error);
  if (create) throw EFCreateError("Cannot create file " + detail);
  throw EFOpenError("Cannot open file " + detail);
}

}  // namespace rtl
