// Files and folders: the program folder, path joining, folder creation and whole-file text and bytes.
// Paths are Linux paths with "/" between folders; the name functions keep the class library's rules.
#pragma once

#include <string>
#include <string_view>

#include "rtl/core/Exception.h"
#include "rtl/core/Types.h"

namespace rtl {

inline constexpr char PathDelim = '/';

// The folder of the running executable, without a trailing delimiter.
std::string ProgramFolder();
// The full path of the running executable.
std::string ProgramFileName();
std::string GetCurrentDir();

// "" becomes "/", as in the class library.
std::string IncludeTrailingPathDelimiter(std::string_view path);
// Drops one trailing delimiter: "/" becomes "".
std::string ExcludeTrailingPathDelimiter(std::string_view path);
// Joins with exactly one delimiter added; an absolute second path is the result, an empty part gives the other.
std::string PathCombine(std::string_view path1, std::string_view path2);

// "/a/b.txt": path "/a/", dir "/a", name "b.txt", ext ".txt". The root's dir is "/".
std::string ExtractFilePath(std::string_view fileName);
std::string ExtractFileDir(std::string_view fileName);
std::string ExtractFileName(std::string_view fileName);
// From the last dot of the name on (".bashrc" is all extension); "" when the name has no dot.
std::string ExtractFileExt(std::string_view fileName);
// Replaces the extension (extension includes its dot), or appends it when there is none.
std::string ChangeFileExt(std::string_view fileName, std::string_view extension);

// A regular file, following symbolic links.
bool FileExists(const std::string& fileName);
bool DirectoryExists(const std::string& directory);
// Creates the folder and every missing parent; true when the folder exists afterwards. Never throws.
bool ForceDirectories(const std::string& directory);
// Removes a file (never a folder); false when it could not.
bool DeleteFile(const std::string& fileName);
// False, without renaming, when newName already exists: the client was written for a platform where renaming
// never replaces a file.
bool RenameFile(const std::string& oldName, const std::string& newName);

// The whole file as UTF-8. A byte-order mark selects the encoding: the UTF-8 mark is dropped, UTF-16 (LE or BE)
// is converted; without one the bytes are taken as UTF-8 as they are. Raises EFOpenError when the file cannot be
// opened, EReadError when it cannot be read.
std::string ReadAllText(const std::string& fileName);
// Replaces the file with the text in UTF-8, without a byte-order mark. Raises EFCreateError or EWriteError.
void WriteAllText(const std::string& fileName, std::string_view text);
// The file was replaced, but its folder could not be flushed after the rename: the new text is in place, and a loss
// of power may still bring the old file back. A caller that keeps what the file holds keeps the new text.
RTL_EXCEPTION(EFolderFlushError, EWriteError);

// Replaces the file with the text as WriteAllText does, but through a temporary file in the same folder that is flushed
// to disk and then renamed over the old one (whose permission bits it takes), after which the folder is flushed too: a
// failure raises EFCreateError or EWriteError and leaves the old file as it was, but for a folder that cannot be
// flushed after the rename (EFolderFlushError, the new text in place). A file system that cannot flush a folder at all,
// or a folder this process may not read, is not flushed. A process killed meanwhile leaves the old file or the new one,
// never a part. The temporary file has no name while it is written where the file system allows it (O_TMPFILE), so a
// killed save leaves nothing behind; it is named ".<name>.tmp<slot>" only for the rename, or for the whole write
// elsewhere. A writer holds its slot (flock) while it writes, and a slot's file that no live writer holds is a killed
// save's and is taken over by the next save of that file: such leftovers neither pile up nor make a later save fail,
// also on a disk that they fill (a write that finds no room removes them and is made once more). The temporary file's
// name fits the folder's limit whatever the length of the file's name; when it cannot be made, the message says so and
// names it. The folder must exist. A file that exists and that this process could not open for writing (read-only,
// another user's) is not replaced: EFCreateError with the reason. A symbolic link is followed: the file it points to is
// replaced and the link stays.
void WriteAllTextAtomic(const std::string& fileName, std::string_view text);
TBytes ReadAllBytes(const std::string& fileName);
void WriteAllBytes(const std::string& fileName, const TBytes& bytes);

}  // namespace rtl
