#include "rtl/os/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <initializer_list>

#include "rtl/core/Exception.h"
#include "rtl/core/Streams.h"
#include "rtl/core/SysUtils.h"

namespace rtl {

namespace fs = std::filesystem;

namespace {

bool StartsWith(const TBytes& bytes, std::initializer_list<std::uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// The UTF-16 text after a two-byte mark; a lone last byte is dropped.
std::string Utf16BytesToUtf8(const TBytes& bytes, bool bigEndian) {
  std::u16string text((bytes.size() - 2) / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint8_t first = bytes[2 + 2 * i];
    const std::uint8_t second = bytes[3 + 2 * i];
    text[i] = bigEndian ? static_cast<char16_t>(first << 8 | second) : static_cast<char16_t>(second << 8 | first);
  }
  return Utf16ToUtf8(text);
}

// The file a name stands for: a symbolic link, or a chain of them, followed to the name it finally points at (which
// need not exist yet), so that replacing the file leaves the links as they are. As many links as the kernel follows.
std::string FollowLinks(const std::string& fileName) {
  std::string path = fileName;
  for (int links = 0; links < 40; ++links) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(path, ec);
    if (ec) return path;
    path = target.is_absolute() ? target.string() : (fs::path(path).parent_path() / target).string();
  }
  throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::generic_category().message(ELOOP));
}

// The name of a temporary file beside the file name in a folder whose names have at most nameMax bytes (-1: the
// folder does not say): a dot, as much of the name as fits, cut between two characters, and a part that is unique to
// this process and call.
std::string TemporaryName(std::string_view name, long nameMax) {
  static std::atomic<unsigned> counter{0};
  const std::string unique = ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  const std::size_t limit = nameMax > 0 ? static_cast<std::size_t>(nameMax) : std::size_t{NAME_MAX};
  const std::size_t room = limit > unique.size() + 1 ? limit - unique.size() - 1 : 0;
  return "." + std::string(Utf8Prefix(name, room)) + unique;
}

}  // namespace

std::string ProgramFileName() {
  std::error_code ec;
  const auto exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

std::string ProgramFolder() {
  const std::string exe = ProgramFileName();
  return exe.empty() ? GetCurrentDir() : fs::path(exe).parent_path().string();
}

std::string GetCurrentDir() {
  std::error_code ec;
  const auto current = fs::current_path(ec);
  return ec ? std::string() : current.string();
}

std::string IncludeTrailingPathDelimiter(std::string_view path) {
  std::string result(path);
  if (result.empty() || result.back() != PathDelim) result += PathDelim;
  return result;
}

std::string ExcludeTrailingPathDelimiter(std::string_view path) {
  if (!path.empty() && path.back() == PathDelim) path.remove_suffix(1);
  return std::string(path);
}

std::string PathCombine(std::string_view path1, std::string_view path2) {
  if (path2.empty()) return std::string(path1);
  if (path1.empty() || path2.front() == PathDelim) return std::string(path2);
  std::string result = IncludeTrailingPathDelimiter(path1);
  result += path2;
  return result;
}

std::string ExtractFilePath(std::string_view fileName) {
  const std::size_t delim = fileName.rfind(PathDelim);
  return delim == std::string_view::npos ? std::string() : std::string(fileName.substr(0, delim + 1));
}

std::string ExtractFileDir(std::string_view fileName) {
  std::string dir = ExtractFilePath(fileName);
  // The last delimiter goes unless it is the root or one of a run of delimiters.
  if (dir.size() > 1 && dir[dir.size() - 2] != PathDelim) dir.pop_back();
  return dir;
}

std::string ExtractFileName(std::string_view fileName) {
  return std::string(fileName.substr(fileName.rfind(PathDelim) + 1));
}

std::string ExtractFileExt(std::string_view fileName) {
  const std::size_t pos = fileName.find_last_of("./");
  if (pos == std::string_view::npos || fileName[pos] != '.') return std::string();
  return std::string(fileName.substr(pos));
}

std::string ChangeFileExt(std::string_view fileName, std::string_view extension) {
  const std::size_t pos = fileName.find_last_of("./");
  std::string result(pos == std::string_view::npos || fileName[pos] != '.' ? fileName : fileName.substr(0, pos));
  result += extension;
  return result;
}

bool FileExists(const std::string& fileName) {
  std::error_code ec;
  return fs::is_regular_file(fileName, ec);
}

bool DirectoryExists(const std::string& directory) {
  std::error_code ec;
  return fs::is_directory(directory, ec);
}

bool ForceDirectories(const std::string& directory) {
  if (directory.empty()) return false;
  std::error_code ec;
  fs::create_directories(directory, ec);
  return DirectoryExists(directory);
}

bool DeleteFile(const std::string& fileName) {
  return ::unlink(fileName.c_str()) == 0;
}

bool RenameFile(const std::string& oldName, const std::string& newName) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(newName, ec))) return false;
  return std::rename(oldName.c_str(), newName.c_str()) == 0;
}

TBytes ReadAllBytes(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  // The size is only a first guess: files such as those under /proc report 0 and still have content. The byte
  // beyond the size gives the doubling something to grow from, and lets the read that finds the end of a file
  // whose size was right go without a new buffer.
  TBytes bytes(static_cast<std::size_t>(std::max<std::int64_t>(file.Size(), 0)) + 1);
  std::size_t done = 0;
  for (;;) {
    if (done == bytes.size()) bytes.resize(bytes.size() * 2);
    const std::int64_t n = file.Read(bytes.data() + done, static_cast<std::int64_t>(bytes.size() - done));
    if (n < 0) throw EReadError("Stream read error");
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

void WriteAllBytes(const std::string& fileName, const TBytes& bytes) {
  TFileStream file(fileName, fmCreate);
  file.WriteBytes(bytes);
}

std::string ReadAllText(const std::string& fileName) {
  const TBytes bytes = ReadAllBytes(fileName);
  if (StartsWith(bytes, {0xEF, 0xBB, 0xBF})) return std::string(bytes.begin() + 3, bytes.end());
  if (StartsWith(bytes, {0xFF, 0xFE})) return Utf16BytesToUtf8(bytes, false);
  if (StartsWith(bytes, {0xFE, 0xFF})) return Utf16BytesToUtf8(bytes, true);
  return std::string(bytes.begin(), bytes.end());
}

void WriteAllText(const std::string& fileName, std::string_view text) {
  TFileStream file(fileName, fmCreate);
  file.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

void WriteAllTextAtomic(const std::string& fileName, std::string_view text) {
  const auto failure = [&](int error) { return "\"" + fileName + "\". " + std::generic_category().message(error); };
  const std::string path = FollowLinks(fileName);
  {
    // Renaming needs only the folder's rights: a file this process may not write is refused here, not replaced.
    const TFileHandle existing(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (existing.Get() < 0 && errno != ENOENT) throw EFCreateError("Cannot create file " + failure(errno));
  }
  // The temporary file is reached through its folder, so that its name is measured against the folder's own limit
  // and its path is no longer than the file's.
  const std::string folder = ExtractFilePath(path);
  const TFileHandle dir(::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() < 0) throw EFCreateError("Cannot create file " + failure(errno));
  const std::string name = ExtractFileName(path);
  const std::string temp = TemporaryName(name, ::fpathconf(dir.Get(), _PC_NAME_MAX));
  TFileHandle file(::openat(dir.Get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (file.Get() < 0) {
    const int cause = errno;
    throw EFCreateError("Cannot create file \"" + fileName + "\". Cannot create the temporary file \"" + temp +
                        "\" in its folder: " + std::generic_category().message(cause));
  }
  struct stat old {};
  if (::fstatat(dir.Get(), name.c_str(), &old, 0) == 0) ::fchmod(file.Get(), old.st_mode & 07777);
  int error = 0;
  for (std::size_t done = 0; done < text.size() && error == 0;) {
    const ssize_t n = ::write(file.Get(), text.data() + done, text.size() - done);
    if (n > 0)
      done += static_cast<std::size_t>(n);
    else if (n == 0)
      error = EIO;
    else if (errno != EINTR)
      error = errno;
  }
  if (error == 0 && ::fsync(file.Get()) != 0) error = errno;
  file = TFileHandle();
  if (error == 0 && ::renameat(dir.Get(), temp.c_str(), dir.Get(), name.c_str()) != 0) error = errno;
  if (error == 0) return;
  ::unlinkat(dir.Get(), temp.c_str(), 0);
  throw EWriteError("Cannot write file " + failure(error));
}

}  // namespace rtl
