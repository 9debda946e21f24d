#include "rtl/os/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "rtl/core/Exception.h"
#include "rtl/core/Streams.h"
#include "rtl/core/SysUtils.h"

namespace rtl {

namespace fs = std::filesystem;

namespace {

// The UTF-16 text after a two-byte mark; a lone last byte is dropped.
std::string Utf16BytesToUtf8(std::string_view bytes, bool bigEndian) {
  std::u16string text((bytes.size() - 2) / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto first = static_cast<std::uint8_t>(bytes[2 + 2 * i]);
    const auto second = static_cast<std::uint8_t>(bytes[3 + 2 * i]);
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
// folder does not say): a dot, as much of the name as fits, cut between two characters, and ".tmp" with the number of
// a slot. A writer holds its slot by a lock on the file for as long as it writes (flock), so a slot's file that no one
// holds is what a killed save left, and the next save of the file takes that slot over: such leftovers never number
// more than the saves of one file that were killed at once.
std::string TemporaryName(std::string_view name, long nameMax, unsigned slot) {
  const std::string unique = ".tmp" + std::to_string(slot);
  const std::size_t limit = nameMax > 0 ? static_cast<std::size_t>(nameMax) : std::size_t{NAME_MAX};
  const std::size_t room = limit > unique.size() + 1 ? limit - unique.size() - 1 : 0;
  return "." + std::string(Utf8Prefix(name, room)) + unique;
}

enum class TLock { Taken, Held, Unsupported };

// Takes the writer's lock on an open file without waiting: Held while another open file has it; Unsupported on a
// file system that keeps no such locks.
TLock Lock(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return TLock::Held;
    if (errno != EINTR) return TLock::Unsupported;
  }
  return TLock::Taken;
}

// Whether the file open as fd is the one that name stands for in the folder dir: not one made under it since.
bool IsNamed(int fd, int dir, const std::string& name) {
  struct stat open {};
  struct stat named {};
  return ::fstat(fd, &open) == 0 && ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Whether the file open as fd is a regular file: what a writer makes in a slot.
bool IsRegular(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// Removes the slot's file when a killed save left it: true when the name is free afterwards. Only a regular file goes,
// the only kind a writer leaves: a file that a live writer holds or that the file system cannot lock stays, as does
// anything else under the name (a folder, a link, a FIFO, a socket, a device) and anything this process may not open
// or remove there (another user's file).
bool FreeSlot(int dir, const std::string& temp) {
  struct stat named {};
  if (::fstatat(dir, temp.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISREG(named.st_mode)) return false;
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = ::openat(dir, temp.c_str(), O_RDONLY | kFlags);
  if (fd < 0 && errno == EACCES) fd = ::openat(dir, temp.c_str(), O_WRONLY | kFlags);
  if (fd < 0) return errno == ENOENT;
  const TFileHandle left(fd);
  // Checked again on the open file: the name may have been given to something else since.
  return IsRegular(fd) && Lock(fd) == TLock::Taken && IsNamed(fd, dir, temp) &&
         ::unlinkat(dir, temp.c_str(), 0) == 0;
}

// Runs attempt(candidate) on the slots' names in turn, each freed of a leftover once, until it gives anything but
// EEXIST (a slot in use): that result, with temp naming the slot it was given for. Ends, since a folder holds
// finitely many names.
template <class Attempt>
int InFreeSlot(int dir, std::string_view name, long nameMax, std::string& temp, Attempt attempt) {
  for (unsigned slot = 0;; ++slot) {
    temp = TemporaryName(name, nameMax, slot);
    int error = attempt(temp);
    if (error == EEXIST && FreeSlot(dir, temp)) error = attempt(temp);
    if (error != EEXIST) return error;
  }
}

// Whether a name in the folder is one of the file's slots: ".tmp" and a slot's number as TemporaryName writes it.
bool IsSlotName(std::string_view entry, std::string_view name, long nameMax) {
  const std::size_t tmp = entry.rfind(".tmp");
  if (tmp == std::string_view::npos) return false;
  const std::string_view digits = entry.substr(tmp + 4);
  unsigned slot = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), slot);
  return error == std::errc() && end == digits.data() + digits.size() && TemporaryName(name, nameMax, slot) == entry;
}

// The names of the file's slots that hold something, wherever they lie: two saves at once can leave a killed one's
// slot above a free one. In a folder that this process may not read, or cannot list now, the slots from the first up
// to the first free one, where a writer takes its slot.
std::vector<std::string> TakenSlots(int dir, std::string_view name, long nameMax) {
  std::vector<std::string> taken;
  if (const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); listing >= 0) {
    if (DIR* opened = ::fdopendir(listing)) {
      const std::unique_ptr<DIR, int (*)(DIR*)> folder(opened, ::closedir);
      while (const dirent* entry = ::readdir(folder.get()))
        if (IsSlotName(entry->d_name, name, nameMax)) taken.emplace_back(entry->d_name);
      return taken;
    }
    ::close(listing);
  }
  for (unsigned slot = 0;; ++slot) {
    std::string temp = TemporaryName(name, nameMax, slot);
    struct stat info {};
    if (::fstatat(dir, temp.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return taken;
    taken.push_back(std::move(temp));
  }
}

// Removes what killed saves left in the file's slots; the files of live writers stay. Gives how many went.
int FreeLeftovers(int dir, std::string_view name, long nameMax) {
  int freed = 0;
  for (const std::string& temp : TakenSlots(dir, name, nameMax))
    if (FreeSlot(dir, temp)) ++freed;
  return freed;
}

// Links the unnamed file open as fd into a free slot: 0, an errno, or kCannotLink where this process can link no
// unnamed file (no /proc, and no right to link by descriptor).
constexpr int kCannotLink = -1;

int LinkIntoSlot(int fd, int dir, std::string_view name, long nameMax, std::string& temp) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return InFreeSlot(dir, name, nameMax, temp, [&](const std::string& candidate) {
    if (::linkat(AT_FDCWD, self.c_str(), dir, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno == ENOENT && ::linkat(fd, "", dir, candidate.c_str(), AT_EMPTY_PATH) == 0) return 0;
    return errno == ENOENT || errno == EPERM ? kCannotLink : errno;
  });
}

// Makes the temporary file under a free slot's name and takes its lock: 0, or the errno of the slot named by temp.
int CreateInSlot(int dir, std::string_view name, long nameMax, TFileHandle& file, std::string& temp) {
  return InFreeSlot(dir, name, nameMax, temp, [&](const std::string& candidate) {
    TFileHandle made(::openat(dir, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (made.Get() < 0) return errno;
    // Until the lock is ours, another writer may take the new file for a leftover: it removes it, and this one
    // moves on to the next slot.
    if (Lock(made.Get()) == TLock::Held || !IsNamed(made.Get(), dir, candidate)) return EEXIST;
    file = std::move(made);
    return 0;
  });
}

// Writes the whole text to fd: 0, or the errno of the write that failed.
int WriteWhole(int fd, std::string_view text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0)
      done += static_cast<std::size_t>(n);
    else if (n == 0)
      return EIO;
    else if (errno != EINTR)
      return errno;
  }
  return 0;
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

namespace {

// The whole file in a buffer of bytes that grows as TBytes and std::string do: the text is read straight into the
// string it is given back in.
template <class TBuffer>
TBuffer ReadWhole(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  // The size is only a first guess: files such as those under /proc report 0 and still have content. The byte
  // beyond the size gives the doubling something to grow from, and lets the read that finds the end of a file
  // whose size was right go without a new buffer.
  TBuffer bytes(static_cast<std::size_t>(std::max<std::int64_t>(file.Size(), 0)) + 1, 0);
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

}  // namespace

TBytes ReadAllBytes(const std::string& fileName) {
  return ReadWhole<TBytes>(fileName);
}

void WriteAllBytes(const std::string& fileName, const TBytes& bytes) {
  TFileStream file(fileName, fmCreate);
  file.WriteBytes(bytes);
}

std::string ReadAllText(const std::string& fileName) {
  std::string text = ReadWhole<std::string>(fileName);
  if (text.starts_with("\xEF\xBB\xBF"))
    text.erase(0, 3);
  else if (text.starts_with("\xFF\xFE"))
    return Utf16BytesToUtf8(text, false);
  else if (text.starts_with("\xFE\xFF"))
    return Utf16BytesToUtf8(text, true);
  return text;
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
  // and its path is no longer than the file's. Opened for reading, the folder can be flushed after the rename; one
  // that this process may pass through and write but not read is reached all the same, and not flushed.
  const std::string folder = ExtractFilePath(path);
  const char* folderName = folder.empty() ? "." : folder.c_str();
  TFileHandle dir(::open(folderName, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const bool flushable = dir.Get() >= 0;
  if (!flushable && errno == EACCES) dir = TFileHandle(::open(folderName, O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() < 0) throw EFCreateError("Cannot create file " + failure(errno));
  const std::string name = ExtractFileName(path);
  const long nameMax = ::fpathconf(dir.Get(), _PC_NAME_MAX);
  struct stat old {};
  const bool replaces = ::fstatat(dir.Get(), name.c_str(), &old, 0) == 0;
  const auto writeText = [&](int fd) {
    if (replaces) ::fchmod(fd, old.st_mode & 07777);
    const int error = WriteWhole(fd, text);
    return error != 0 ? error : ::fsync(fd) == 0 ? 0 : errno;
  };
  // A disk that the leftovers of killed saves fill up: they go, and the text is written once more.
  const auto fill = [&](int fd) {
    const int error = writeText(fd);
    if ((error != ENOSPC && error != EDQUOT) || FreeLeftovers(dir.Get(), name, nameMax) == 0) return error;
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return error;
    return writeText(fd);
  };
  // Unnamed while it is written, where the file system allows it, so that a save killed meanwhile leaves nothing;
  // named in a slot only once it is whole, for the rename.
  std::string temp;
  int error = 0;
  TFileHandle file(::openat(dir.Get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (file.Get() >= 0) {
    // Nobody else can reach the file yet: the lock is its writer's before the file has a name.
    Lock(file.Get());
    error = fill(file.Get());
    if (error == 0) error = LinkIntoSlot(file.Get(), dir.Get(), name, nameMax, temp);
    if (error == kCannotLink) file = TFileHandle();
    if (error != 0) temp.clear();
  }
  if (file.Get() < 0) {
    if (const int cause = CreateInSlot(dir.Get(), name, nameMax, file, temp)) {
      throw EFCreateError("Cannot create file \"" + fileName + "\". Cannot create the temporary file \"" + temp +
                          "\" in its folder: " + std::generic_category().message(cause));
    }
    error = fill(file.Get());
  }
  // The slot stays locked until the rename has replaced the file: its name is this writer's to remove until then.
  if (error == 0 && ::renameat(dir.Get(), temp.c_str(), dir.Get(), name.c_str()) != 0) error = errno;
  if (error != 0) {
    if (!temp.empty()) ::unlinkat(dir.Get(), temp.c_str(), 0);
    throw EWriteError("Cannot write file " + failure(error));
  }
  // The rename lasts through a power loss only once the folder is on disk too. A file system that cannot flush a
  // folder (EINVAL) keeps it as it does.
  if (flushable && ::fsync(dir.Get()) != 0 && errno != EINVAL)
    throw EFolderFlushError("Cannot write file " + failure(errno));
}

}  // namespace rtl
