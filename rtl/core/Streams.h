// The class library's streams: the abstract TStream with its exact-count, copy and byte helpers; memory streams
// over a growable buffer, over TBytes and over the bytes of a UTF-8 string; and streams over POSIX file
// descriptors, TFileStream opening files with the class library's mode constants and error messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rtl/core/Object.h"
#include "rtl/core/Types.h"

namespace rtl {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// TFileStream modes: fmCreate, or one access mode. The share flags are accepted and have no effect: Linux has no
// mandatory file sharing rules.
inline constexpr std::uint16_t fmCreate = 0xFF00;
inline constexpr std::uint16_t fmOpenRead = 0x0000;
inline constexpr std::uint16_t fmOpenWrite = 0x0001;
inline constexpr std::uint16_t fmOpenReadWrite = 0x0002;
inline constexpr std::uint16_t fmShareCompat = 0x0000;
inline constexpr std::uint16_t fmShareExclusive = 0x0010;
inline constexpr std::uint16_t fmShareDenyWrite = 0x0020;
inline constexpr std::uint16_t fmShareDenyRead = 0x0030;
inline constexpr std::uint16_t fmShareDenyNone = 0x0040;

class TStream : public TObject {
  RTL_CLASS(TStream, TObject, "System.Classes")

 public:
  // The number of bytes moved: fewer than asked at the end of the data, -1 when the OS refused.
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  // The new position; -1 when the OS refused. A position that a signed 64-bit number cannot hold is never given: the
  // streams over descriptors get -1 from the OS, the memory streams raise EStreamError; either way the position
  // stays where it was.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

  std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
  virtual std::int64_t Size();
  // Raises EStreamError here; the streams that can change their size override it.
  virtual void SetSize(std::int64_t newSize);

  // Move exactly count bytes, or raise EReadError "Stream read error" / EWriteError "Stream write error". A short
  // read raises once it has read the bytes there were: the position is then at the end of the data.
  void ReadBuffer(void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);
  // Reads as ReadBuffer does; none for a count of 0 or less. A count beyond the bytes the stream holds raises
  // EReadError without memory being asked for the whole count, so a count read from damaged data is safe.
  TBytes ReadBytes(std::int64_t count);
  void WriteBytes(const TBytes& bytes);
  // Copies count bytes from the source's position on; a count of 0 (or less) copies the whole source from its
  // start. Returns the number of bytes copied; a short source raises EReadError.
  std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

// Reads over a block of memory. The position may be set beyond the end; reading there gives nothing. Seeking to a
// position a signed 64-bit number cannot hold raises EStreamError "Invalid stream position (base + offset)".
class TCustomMemoryStream : public TStream {
  RTL_CLASS(TCustomMemoryStream, TStream, "System.Classes")

 public:
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return FSize; }
  // Valid until the size changes.
  void* Memory() const { return FMemory; }
  void SaveToStream(TStream& stream);
  void SaveToFile(const std::string& fileName);

 protected:
  void SetPointer(void* memory, std::int64_t size);
  // Write for the streams that own their bytes: grows the stream through SetSize when the bytes run past its end.
  // Moves nothing (gives 0) before the start, or when the end of the bytes would lie beyond the largest position.
  std::int64_t WriteGrowing(const void* buffer, std::int64_t count);
  // SetSize for the streams that own their bytes, in any contiguous buffer with resize (TBytes, std::string): new
  // bytes read as zero, and a position beyond the new size moves to the new end.
  template <class TBuffer>
  void ResizeOwned(TBuffer& bytes, std::int64_t newSize) {
    if (newSize < 0) RaiseInvalidSize(newSize);
    const std::int64_t position = Position();
    bytes.resize(static_cast<std::size_t>(newSize));
    SetPointer(bytes.data(), newSize);
    if (position > newSize) Seek(0, TSeekOrigin::soEnd);
  }

 private:
  [[noreturn]] static void RaiseInvalidSize(std::int64_t size);

  void* FMemory = nullptr;
  std::int64_t FSize = 0;
  std::int64_t FPosition = 0;
};

// A memory stream that owns its buffer and grows as it is written; bytes between the old end and a write beyond
// it read as zero.
class TMemoryStream : public TCustomMemoryStream {
  RTL_CLASS(TMemoryStream, TCustomMemoryStream, "System.Classes")

 public:
  TMemoryStream() = default;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  // A position beyond the new size moves to the new end.
  void SetSize(std::int64_t newSize) override;
  void Clear();
  // Replaces the content with the whole of the other stream; this stream's position stays where it was, within
  // the new size.
  void LoadFromStream(TStream& stream);
  void LoadFromFile(const std::string& fileName);

 protected:
  explicit TMemoryStream(TBytes bytes);
  const TBytes& Data() const { return FData; }

 private:
  TBytes FData;  // exactly Size() bytes
};

class TBytesStream : public TMemoryStream {
  RTL_CLASS(TBytesStream, TMemoryStream, "System.Classes")

 public:
  explicit TBytesStream(TBytes bytes = {}) : TMemoryStream(std::move(bytes)) {}
  // Exactly Size() bytes long (the class library's may run on to the capacity).
  const TBytes& Bytes() const { return Data(); }
};

// The bytes of a text. The class library's string stream encodes in the Windows ANSI code page; here the text is
// UTF-8 throughout, and counts are in bytes.
class TStringStream : public TBytesStream {
  RTL_CLASS(TStringStream, TBytesStream, "System.Classes")

 public:
  explicit TStringStream(std::string_view text = {});
  // The whole content, whatever the position.
  std::string DataString() const;
  void WriteString(std::string_view text);
  // Up to count bytes from the position on; before the start, a count above 0 raises EReadError, as ReadBuffer does.
  std::string ReadString(std::int64_t count);
};

// The one owner of a POSIX file descriptor: closes it when destroyed.
class TFileHandle {
 public:
  explicit TFileHandle(int fd = -1) noexcept : FFd(fd) {}
  ~TFileHandle();
  TFileHandle(TFileHandle&& other) noexcept;
  TFileHandle& operator=(TFileHandle&& other) noexcept;
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;

  int Get() const { return FFd; }

 private:
  int FFd;
};

class THandleStream : public TStream {
  RTL_CLASS(THandleStream, TStream, "System.Classes")

 public:
  // Works on a descriptor that stays its owner's, as the class library's THandleStream does.
  explicit THandleStream(int handle) : FHandle(handle) {}
  int Handle() const { return FHandle; }

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  // Truncates or extends the file and moves the position to the new end. Raises EStreamError when the OS refuses.
  void SetSize(std::int64_t newSize) override;

 protected:
  explicit THandleStream(TFileHandle owned) : FOwned(std::move(owned)), FHandle(FOwned.Get()) {}

 private:
  TFileHandle FOwned;
  int FHandle;
};

class TFileStream : public THandleStream {
  RTL_CLASS(TFileStream, THandleStream, "System.Classes")

 public:
  // fmCreate creates the file or empties an existing one, open for reading and writing. Failures raise
  // EFCreateError "Cannot create file "<full name>". <OS error>" for fmCreate, EFOpenError "Cannot open file
  // "<full name>". <OS error>" otherwise; a folder is not a file.
  TFileStream(const std::string& fileName, std::uint16_t mode);
  const std::string& FileName() const { return FFileName; }

 private:
  static TFileHandle Open(const std::string& fileName, std::uint16_t mode);
  std::string FFileName;
};

}  // namespace rtl
