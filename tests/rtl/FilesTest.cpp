/*
 * Tests for the rtl file helpers. The pure name functions are checked against tables of cases,
 * each traced with SCOPED_TRACE so a failure names its case. The disk tests run in the temporary
 * folder of testsupport::TTempFolderTest, which provides Path, Put, Content and FDir. Most of them
 * cover WriteAllTextAtomic: it must replace a file whole, keep its permissions, write through
 * symbolic links, reuse or pass by temporary-file slots, survive two concurrent writers, and name
 * the cause when it fails. Names, NameOfBytes and TLiveWriter set up and inspect the folder for
 * those tests.
 */
#include "rtl/os/Files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../common/TestSupport.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "rtl/core/Exception.h"

namespace {

namespace fs = std::filesystem;

// ---- names ---------------------------------------------------------------------------------------------------------

TEST(FilesNames, PathCombineJoinsWithOneDelimiter) {
  struct TCase {
    std::string path1, path2, expected;
  };
  // An absolute second part replaces the first. An empty part yields the other part unchanged. A
  // ".." is joined as it stands and is not resolved.
  const std::vector<TCase> cases = {
      {"a", "b", "a/b"},
      {"a/", "b", "a/b"},
      {"/root", "sub/file.txt", "/root/sub/file.txt"},
      {"a", "/abs", "/abs"},
      {"", "b", "b"},
      {"a", "", "a"},
      {"/", "etc", "/etc"},
      {"a/b", "../c", "a/b/../c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path1 + " + " + c.path2);
    EXPECT_EQ(rtl::PathCombine(c.path1, c.path2), c.expected);
  }
}

TEST(FilesNames, ExtractPartsOfAFileName) {
  struct TCase {
    std::string fileName, path, dir, name, ext;
  };
  // The extension is taken only after the last dot of the name part. So "b.tar.gz" gives ".gz",
  // "dir.d/file" has none, and a leading-dot name such as ".bashrc" counts wholly as extension.
  // The dir keeps "/" for a root file, and for "a//b" it equals the path.
  const std::vector<TCase> cases = {
      {"/a/b.txt", "/a/", "/a", "b.txt", ".txt"},
      {"/a/b.tar.gz", "/a/", "/a", "b.tar.gz", ".gz"},
      {"b.txt", "", "", "b.txt", ".txt"},
      {"/b", "/", "/", "b", ""},
      {"/a/", "/a/", "/a", "", ""},
      {"dir.d/file", "dir.d/", "dir.d", "file", ""},
      {"/home/.bashrc", "/home/", "/home", ".bashrc", ".bashrc"},
      {"name.", "", "", "name.", "."},
      {"a//b", "a//", "a//", "b", ""},
      {"", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileName);
    EXPECT_EQ(rtl::ExtractFilePath(c.fileName), c.path);
    EXPECT_EQ(rtl::ExtractFileDir(c.fileName), c.dir);
    EXPECT_EQ(rtl::ExtractFileName(c.fileName), c.name);
    EXPECT_EQ(rtl::ExtractFileExt(c.fileName), c.ext);
  }
}

TEST(FilesNames, ChangeFileExtReplacesOrAppends) {
  struct TCase {
    std::string fileName, ext, expected;
  };
  // The last extension is replaced, or the new one is appended when there is none. An empty
  // extension removes it. Any suffix is allowed, so "-old.txt" turns "b.txt" into "b-old.txt".
  const std::vector<TCase> cases = {
      {"a/b.txt", ".json", "a/b.json"}, {"a/b", ".json", "a/b.json"},       {"a.d/b", ".x", "a.d/b.x"},
      {"b.tar.gz", "", "b.tar"},        {"b.txt", "-old.txt", "b-old.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileName + " " + c.ext);
    EXPECT_EQ(rtl::ChangeFileExt(c.fileName, c.ext), c.expected);
  }
}

TEST(FilesNames, TrailingDelimiter) {
  // Each call adds or removes at most one delimiter. So "a//" loses only one, "/" becomes "", and
  // "" gains "/".
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"a", "a/", "a"}, {"a/", "a/", "a"}, {"/", "/", ""}, {"", "/", ""}, {"a//", "a//", "a/"},
  };
  for (const auto& [path, included, excluded] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(rtl::IncludeTrailingPathDelimiter(path), included);
    EXPECT_EQ(rtl::ExcludeTrailingPathDelimiter(path), excluded);
  }
}

TEST(FilesNames, ProgramFileNameIsTheRunningExecutable) {
  // The test binary is expected to be named test_rtl. GetCurrentDir must agree with
  // std::filesystem::current_path.
  const std::string exe = rtl::ProgramFileName();
  EXPECT_TRUE(rtl::FileExists(exe));
  EXPECT_EQ(rtl::ExtractFileName(exe), "test_rtl");
  EXPECT_EQ(rtl::ProgramFolder(), rtl::ExtractFileDir(exe));
  EXPECT_EQ(rtl::GetCurrentDir(), fs::current_path().string());
}

// ---- the file system -----------------------------------------------------------------------------------------------

using FilesDisk = testsupport::TTempFolderTest;

TEST_F(FilesDisk, ForceDirectoriesCreatesEveryMissingParent) {
  // A second call on a folder that already exists still returns true. A trailing delimiter is
  // accepted too.
  const std::string nested = Path("a/b/c");
  EXPECT_TRUE(rtl::ForceDirectories(nested));
  EXPECT_TRUE(rtl::DirectoryExists(nested));
  EXPECT_TRUE(rtl::ForceDirectories(nested));
  EXPECT_TRUE(rtl::ForceDirectories(Path("a/d/")));
  EXPECT_TRUE(rtl::DirectoryExists(Path("a/d")));

  // The call fails when the target or one of its parents is a regular file, and when the path is
  // empty.
  Put(Path("file"), "x");
  EXPECT_FALSE(rtl::ForceDirectories(Path("file")));
  EXPECT_FALSE(rtl::ForceDirectories(Path("file/sub")));
  EXPECT_FALSE(rtl::ForceDirectories(""));
}

TEST_F(FilesDisk, FileAndDirectoryExistenceAreTold) {
  Put(Path("file"), "x");
  fs::create_directories(Path("dir"));
  fs::create_symlink(Path("file"), Path("link"));
  // A symbolic link to a file counts as a file and not as a directory.
  const std::vector<std::tuple<std::string, bool, bool>> cases = {
      {"file", true, false},
      {"dir", false, true},
      {"link", true, false},
      {"missing", false, false},
  };
  for (const auto& [name, file, dir] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(rtl::FileExists(Path(name)), file);
    EXPECT_EQ(rtl::DirectoryExists(Path(name)), dir);
  }
}

TEST_F(FilesDisk, DeleteFileRemovesFilesOnly) {
  Put(Path("file"), "x");
  fs::create_directories(Path("dir"));
  // Deleting a missing file returns false, and so does deleting a directory, which stays in place.
  EXPECT_TRUE(rtl::DeleteFile(Path("file")));
  EXPECT_FALSE(fs::exists(Path("file")));
  EXPECT_FALSE(rtl::DeleteFile(Path("file")));
  EXPECT_FALSE(rtl::DeleteFile(Path("dir")));
  EXPECT_TRUE(rtl::DirectoryExists(Path("dir")));
}

TEST_F(FilesDisk, RenameFileNeverReplacesATarget) {
  Put(Path("old"), "old");
  Put(Path("taken"), "taken");
  // The rename fails while the target exists, and the target's content is untouched. A second
  // rename of the moved source also fails.
  EXPECT_FALSE(rtl::RenameFile(Path("old"), Path("taken")));
  EXPECT_EQ(Content(Path("taken")), "taken");
  EXPECT_TRUE(rtl::RenameFile(Path("old"), Path("new")));
  EXPECT_EQ(Content(Path("new")), "old");
  EXPECT_FALSE(fs::exists(Path("old")));
  EXPECT_FALSE(rtl::RenameFile(Path("old"), Path("other")));
}

TEST_F(FilesDisk, ReadAllTextDecodesByTheByteOrderMark) {
  struct TCase {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  // The strings are built with explicit lengths because the const char* constructor stops at the
  // first NUL and would drop the zero bytes of UTF-16 and the "NUL bytes kept" case. With a mark,
  // the test expects the mark to be dropped and UTF-16 to be converted, and an odd last byte is
  // discarded. Without a mark, the bytes are returned as they are.
  const std::vector<TCase> cases = {
      {"UTF-8 mark is dropped",
       "\xEF\xBB\xBFgr\xC3\xBC\xC3\x9F"
       "e",
       "grüße"},
      {"UTF-16 LE", std::string("\xFF\xFEH\0i\0\r\0\n\0", 10), "Hi\r\n"},
      {"UTF-16 BE", std::string("\xFE\xFF\0H\0i", 6), "Hi"},
      {"UTF-16 LE beyond ASCII", std::string("\xFF\xFE\xE9\0\x3D\xD8\x00\xDE", 8), "\xC3\xA9\xF0\x9F\x98\x80"},
      {"UTF-16 LE with a lone last byte", std::string("\xFF\xFEH\0i", 5), "H"},
      {"no mark: UTF-8 as it is",
       "gr\xC3\xBC\xC3\x9F"
       "e",
       "grüße"},
      {"no mark: other bytes as they are", "caf\xE9", "caf\xE9"},
      {"mark only", "\xEF\xBB\xBF", ""},
      {"empty file", "", ""},
      {"NUL bytes kept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Put rewrites the same file for every case, so no case sees another's bytes.
    Put(Path("text.txt"), c.bytes);
    EXPECT_EQ(rtl::ReadAllText(Path("text.txt")), c.expected);
  }
}

TEST_F(FilesDisk, WriteAllTextWritesUtf8WithoutMarkReplacingTheFile) {
  const std::string path = Path("out.txt");
  // The old file is longer than the new text, so a correct result also proves the file was
  // truncated rather than overwritten in place.
  Put(path, std::string(100, 'x'));
  rtl::WriteAllText(path, "grüße\n");
  EXPECT_EQ(Content(path),
            "gr\xC3\xBC\xC3\x9F"
            "e\n");
  EXPECT_EQ(rtl::ReadAllText(path), "grüße\n");
  rtl::WriteAllText(path, "");
  EXPECT_EQ(fs::file_size(path), 0u);
}

TEST_F(FilesDisk, WriteAllTextAtomicReplacesTheFileWholeAndKeepsItsPermissions) {
  const std::string path = Path("settings.ini");
  // The restricted mode checks that the replacement file takes over the old file's permissions.
  Put(path, std::string(100, 'x'));
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  rtl::WriteAllTextAtomic(path, "grüße\n");
  EXPECT_EQ(Content(path), "grüße\n");
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  rtl::WriteAllTextAtomic(Path("new.txt"), "");
  EXPECT_EQ(Content(Path("new.txt")), "");
  // Only settings.ini and new.txt may remain in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(FDir), fs::directory_iterator()), 2) << "no temporary file is left";
}

TEST_F(FilesDisk, AFailedAtomicWriteRaisesAndLeavesTheOldFile) {
  Put(Path("old.txt"), "old content");
  Put(Path("plain"), "a file, not a folder");
  {
    // Inside this scope the write must fail with EStreamError. Afterwards the old content and a
    // folder with just two entries show that nothing was replaced or left behind.
    testsupport::TRefusedWrites refused(FDir);
    EXPECT_THROW(rtl::WriteAllTextAtomic(Path("old.txt"), "new content"), rtl::EStreamError);
  }
  EXPECT_EQ(Content(Path("old.txt")), "old content");
  EXPECT_EQ(std::distance(fs::directory_iterator(FDir), fs::directory_iterator()), 2) << "no temporary file is left";
  try {
    rtl::WriteAllTextAtomic(Path("plain/out.txt"), "x");
    ADD_FAILURE() << "no EFCreateError";
  } catch (const rtl::EFCreateError& e) {
    // "plain" is a regular file, so creating a file beneath it fails with the system's "Not a
    // directory" text.
    EXPECT_EQ(e.Message(), "Cannot create file \"" + Path("plain/out.txt") + "\". Not a directory");
  }
}

// The names in the folder, sorted.
std::vector<std::string> Names(const std::string& folder) {
  // directory_iterator yields entries in no set order, so a set sorts the names before comparing
  // them.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return {names.begin(), names.end()};
}

// A file name of exactly bytes bytes: the character repeated while it fits, then "x" to the length.
std::string NameOfBytes(std::size_t bytes, const std::string& character) {
  // The character is repeated while it still fits, and "x" pads the rest, so bytes - name.size()
  // cannot underflow. For example, 250 bytes of a 4-byte character give 62 copies (248 bytes) plus
  // "xx", and 1 byte of a 2-byte character gives just "x".
  std::string name;
  while (name.size() + character.size() <= bytes) name += character;
  return name + std::string(bytes - name.size(), 'x');
}

TEST_F(FilesDisk, AnAtomicWriteReplacesAFileWhateverTheLengthOfItsLegalName) {
  // The lengths run up to 255 bytes, the usual per-name limit on Linux file systems. The four
  // strings are 1, 2, 3 and 4 bytes long, so a long temporary name must be cut without splitting a
  // character.
  for (const std::size_t bytes : {1, 200, 243, 250, 255}) {
    for (const std::string character : {"a", "\xC3\xBC", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
      const std::string name = NameOfBytes(bytes, character);
      SCOPED_TRACE(std::to_string(bytes) + " bytes of " + character);
      Put(Path(name), "old");
      fs::permissions(Path(name), fs::perms::owner_read | fs::perms::owner_write);
      EXPECT_NO_THROW(rtl::WriteAllTextAtomic(Path(name), "new"));
      EXPECT_EQ(Content(Path(name)), "new");
      EXPECT_EQ(fs::status(Path(name)).permissions(), fs::perms::owner_read | fs::perms::owner_write);
      EXPECT_EQ(Names(FDir), std::vector<std::string>{name}) << "no temporary file is left";
      // Removing the file leaves the folder empty for the next pass, which the check of Names
      // depends on.
      fs::remove(Path(name));
    }
  }
  // At 256 bytes the file's own name is over the limit, so the expected message reports that name
  // and does not mention a temporary file.
  const std::string tooLong = NameOfBytes(256, "a");
  EXPECT_EQ(testsupport::MessageOf<rtl::EFCreateError>([&] { rtl::WriteAllTextAtomic(Path(tooLong), "new"); }),
            "Cannot create file \"" + Path(tooLong) + "\". File name too long")
      << "a name past the folder's limit is the file's own fault";
}

TEST_F(FilesDisk, AnAtomicWriteThatCannotMakeItsTemporaryFileSaysSoAndNamesIt) {
  // A 255-byte name of 3-byte characters leaves no room for the dot and suffix of a temporary
  // name, so the temporary name has to be shortened.
  const std::string name = NameOfBytes(255, "\xE2\x82\xAC");
  Put(Path(name), "old");
  fs::permissions(Path(name), fs::perms::all);
  // Everyone may open the folder's files, nobody may add one.
  fs::permissions(FDir, fs::perms::all & ~(fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write));
  std::string message;
  {
    // The permission failure expected below is produced only inside this scope.
    testsupport::TWithoutFileRights user;
    message = testsupport::MessageOf<rtl::EFCreateError>([&] { rtl::WriteAllTextAtomic(Path(name), "new"); });
  }
  // Write rights are restored before the ASSERTs, because an ASSERT failure returns early and
  // would otherwise leave the folder unwritable.
  fs::permissions(FDir, fs::perms::owner_all);
  const std::string start = "Cannot create file \"" + Path(name) + "\". Cannot create the temporary file \"";
  const std::string end = "\" in its folder: Permission denied";
  ASSERT_TRUE(message.starts_with(start) && message.ends_with(end)) << message;
  // The temporary name is read back from the text between the fixed start and end of the message.
  const std::string temp = message.substr(start.size(), message.size() - start.size() - end.size());
  const std::string unique = ".tmp0";
  const std::size_t uniqueAt = temp.rfind(unique);
  ASSERT_NE(uniqueAt, std::string::npos) << temp;
  EXPECT_LE(temp.size(), 255u) << temp;
  EXPECT_EQ(temp.substr(0, 1), ".") << temp;
  // The temporary name is "." followed by a prefix of the file name, so the prefix of length
  // uniqueAt - 1 must match at offsets 0 and 1.
  EXPECT_EQ(name.substr(0, uniqueAt - 1), temp.substr(1, uniqueAt - 1)) << "the temporary file starts like the file";
  // With a limit of 255 bytes, at most 255 - 1 - 5 = 249 bytes come before ".tmp0". A multiple of
  // 3 shows the cut fell between 3-byte characters, for example 83 of them.
  EXPECT_EQ((uniqueAt - 1) % 3, 0u) << "the name is cut between two characters: " << temp;
  EXPECT_EQ(Content(Path(name)), "old");
}

// A temporary file of a save that is still writing: open, and locked as a writer holds it, for its lifetime.
class TLiveWriter {
 public:
  // O_CREAT with 0644 makes a regular file. LOCK_EX | LOCK_NB takes an exclusive lock at once or
  // fails, so the EXPECT shows the slot really is held.
  explicit TLiveWriter(const std::string& path) : FFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)) {
    EXPECT_EQ(::write(FFd, "half", 4), 4);
    EXPECT_EQ(::flock(FFd, LOCK_EX | LOCK_NB), 0);
  }
  // Closing the descriptor releases the flock, which turns the file into a leftover that nobody
  // holds.
  ~TLiveWriter() { ::close(FFd); }
  // Copies are deleted because two copies would close the same descriptor twice.
  TLiveWriter(const TLiveWriter&) = delete;
  TLiveWriter& operator=(const TLiveWriter&) = delete;

 private:
  int FFd;
};

TEST_F(FilesDisk, TemporaryFilesThatKilledSavesLeftMakeNoSaveFailAndThoseOfLiveWritersStay) {
  // The writer's temporary files are ".t.json.tmp<slot>"; what killed saves left is a file that nobody holds.
  struct TCase {
    const char* name;
    std::vector<std::string> left;  // slots' files that killed saves left
    std::vector<std::string> live;  // slots' files that live writers hold
    std::vector<std::string> kept;  // what stays beside the file
  };
  // The expectations show the order of the slots. The write tries slot 0 first, passes slots held
  // by a live writer, and takes over the first leftover it reaches. The leftovers in later slots
  // stay.
  const std::vector<TCase> cases = {
      {"a leftover in the first slot", {".t.json.tmp0"}, {}, {}},
      // A save takes over the one slot it needs; the others wait for saves at the same time.
      {"leftovers in the first slots",
       {".t.json.tmp0", ".t.json.tmp1", ".t.json.tmp2"},
       {},
       {".t.json.tmp1", ".t.json.tmp2"}},
      {"a live writer in the first slot", {}, {".t.json.tmp0"}, {".t.json.tmp0"}},
      {"a live writer, then a leftover", {".t.json.tmp1"}, {".t.json.tmp0"}, {".t.json.tmp0"}},
      {"a leftover, then a live writer", {".t.json.tmp0"}, {".t.json.tmp1"}, {".t.json.tmp1"}},
  };
  const std::string path = Path("t.json");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    Put(path, "old");
    // The leftovers are written unlocked, as a killed save would leave them, and the live writers
    // lock theirs.
    for (const std::string& name : c.left) Put(Path(name), "a part of what a killed save wrote");
    std::vector<std::unique_ptr<TLiveWriter>> writers;
    for (const std::string& name : c.live) writers.push_back(std::make_unique<TLiveWriter>(Path(name)));
    EXPECT_NO_THROW(rtl::WriteAllTextAtomic(path, "new"));
    EXPECT_EQ(Content(path), "new");
    std::vector<std::string> expected = c.kept;
    expected.push_back("t.json");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(FDir), expected) << "the leftover in the slot it took is gone";
    for (const std::string& name : c.live) EXPECT_EQ(Content(Path(name)), "half") << "a live writer's file is its own";
    // Clearing the writers closes their files and releases their locks. Only then are the slot
    // files removed, so the next case starts with t.json alone.
    writers.clear();
    for (const std::string& name : Names(FDir))
      if (name != "t.json") fs::remove(Path(name));
  }
  // What is in a slot but is no writer's file stays where it is and is passed by: a writer leaves regular files only.
  fs::create_directory(Path(".t.json.tmp0"));
  Put(Path("elsewhere"), "elsewhere");
  fs::create_symlink("elsewhere", Path(".t.json.tmp1"));
  ASSERT_EQ(::mkfifo(Path(".t.json.tmp2").c_str(), 0644), 0) << std::strerror(errno);
  EXPECT_NO_THROW(rtl::WriteAllTextAtomic(path, "newer"));
  EXPECT_EQ(Content(path), "newer");
  EXPECT_EQ(Names(FDir),
            (std::vector<std::string>{".t.json.tmp0", ".t.json.tmp1", ".t.json.tmp2", "elsewhere", "t.json"}));
  EXPECT_EQ(Content(Path("elsewhere")), "elsewhere");
  // The FIFO is still a FIFO, so the write never opened it as a file to write into.
  EXPECT_TRUE(fs::is_fifo(Path(".t.json.tmp2")));
}

TEST_F(FilesDisk, SavesOfOneFileFromTwoWritersAtOnceAllSucceedAndAReaderSeesOnlyWholeContents) {
  // Each thread opens files of its own, so their locks meet as two processes' do.
  const std::string path = Path("shared.json");
  // The two contents differ in size and letter, so any read of a torn or partial replacement
  // matches neither.
  const std::string first(64 * 1024, 'a');
  const std::string second(48 * 1024, 'b');
  rtl::WriteAllTextAtomic(path, first);
  constexpr int kSaves = 200;
  std::atomic<int> failed{0};
  // Each thread decrements this counter once when its saves are done, and the reader loops until
  // both have finished.
  std::atomic<int> writing{2};
  const auto save = [&](const std::string& text) {
    for (int i = 0; i < kSaves; ++i) {
      try {
        rtl::WriteAllTextAtomic(path, text);
      } catch (const rtl::Exception&) {
        failed.fetch_add(1);
      }
    }
    writing.fetch_sub(1);
  };
  int reads = 0;
  int broken = 0;
  std::thread a(save, first);
  std::thread b(save, second);
  // The main thread reads continuously while both threads save, counting every read that is
  // neither full content.
  while (writing.load() > 0) {
    const std::string seen = Content(path);
    ++reads;
    if (seen != first && seen != second) ++broken;
  }
  a.join();
  b.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(broken, 0) << "of " << reads << " reads";
  // 400 saves at once may fail none, leave no temporary file and show no broken read.
  EXPECT_EQ(Names(FDir), std::vector<std::string>{"shared.json"}) << "no temporary file is left";
}

TEST_F(FilesDisk, AnAtomicWriteLeavesAFileThisUserMayNotWriteAndSaysWhy) {
  // The folder is open to everyone: only the file itself stands in the way.
  fs::permissions(FDir, fs::perms::all);
  Put(Path("locked.txt"), "locked");
  fs::permissions(Path("locked.txt"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::create_symlink("locked.txt", Path("link"));
  {
    testsupport::TWithoutFileRights user;
    // Writing through the link must fail the same way as writing the file, and the link itself
    // must stay a link.
    for (const char* name : {"locked.txt", "link"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(testsupport::MessageOf<rtl::EFCreateError>([&] { rtl::WriteAllTextAtomic(Path(name), "new"); }),
                "Cannot create file \"" + Path(name) + "\". Permission denied");
    }
    rtl::WriteAllTextAtomic(Path("mine.txt"), "mine");
  }
  EXPECT_EQ(Content(Path("locked.txt")), "locked");
  EXPECT_EQ(fs::status(Path("locked.txt")).permissions(),
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_TRUE(fs::is_symlink(Path("link")));
  EXPECT_EQ(Content(Path("mine.txt")), "mine") << "the same user writes its own files in that folder";
  // Only locked.txt, link and mine.txt may remain.
  EXPECT_EQ(std::distance(fs::directory_iterator(FDir), fs::directory_iterator()), 3) << "no temporary file is left";
}

TEST_F(FilesDisk, AnAtomicWriteThroughASymbolicLinkReplacesTheFileItPointsToAndKeepsTheLink) {
  fs::create_directories(Path("sub"));
  Put(Path("real.txt"), "old");
  Put(Path("sub/deep.txt"), "old");
  fs::permissions(Path("real.txt"), fs::perms::owner_read | fs::perms::owner_write);
  struct TCase {
    std::string link, pointsTo, file;
  };
  // The cases are a relative target, an absolute target, a chain of two links, a "../" target
  // resolved from the link's own folder, and a dangling link whose target is created by the write.
  const std::vector<TCase> cases = {
      {Path("relative"), "real.txt", Path("real.txt")},
      {Path("absolute"), Path("sub/deep.txt"), Path("sub/deep.txt")},
      {Path("chain"), "relative", Path("real.txt")},
      {Path("sub/up"), "../real.txt", Path("real.txt")},
      {Path("dangling"), "sub/made.txt", Path("sub/made.txt")},
  };
  for (const TCase& c : cases) fs::create_symlink(c.pointsTo, c.link);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.link);
    rtl::WriteAllTextAtomic(c.link, "through " + c.link);
    EXPECT_TRUE(fs::is_symlink(c.link));
    // The link's text is unchanged, so the write replaced the file the link points to and left the
    // link itself alone.
    EXPECT_EQ(fs::read_symlink(c.link).string(), c.pointsTo);
    EXPECT_EQ(Content(c.file), "through " + c.link);
  }
  // real.txt was replaced three times, through relative, chain and sub/up, and it still has its
  // restricted mode.
  EXPECT_EQ(fs::status(Path("real.txt")).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // The sub folder must hold deep.txt, made.txt and up.
  EXPECT_EQ(std::distance(fs::directory_iterator(Path("sub")), fs::directory_iterator()), 3)
      << "deep.txt, made.txt and the link: no temporary file is left";

  // Two links point at each other, so resolving either one fails with the system's "Too many
  // levels of symbolic links" text.
  fs::create_symlink("loop2", Path("loop1"));
  fs::create_symlink("loop1", Path("loop2"));
  EXPECT_EQ(testsupport::MessageOf<rtl::EFCreateError>([&] { rtl::WriteAllTextAtomic(Path("loop1"), "x"); }),
            "Cannot create file \"" + Path("loop1") + "\". Too many levels of symbolic links");
  EXPECT_TRUE(fs::is_symlink(Path("loop1")));
}

TEST_F(FilesDisk, BytesRoundTrip) {
  rtl::TBytes bytes(100'000);
  // Multiplying by 7 and truncating to a byte gives a pattern that repeats every 256 bytes and is
  // not constant, so misplaced bytes show.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  rtl::WriteAllBytes(Path("data.bin"), bytes);
  EXPECT_EQ(rtl::ReadAllBytes(Path("data.bin")), bytes);
  // Writing an empty buffer must give a file that reads back empty.
  rtl::WriteAllBytes(Path("data.bin"), {});
  EXPECT_TRUE(rtl::ReadAllBytes(Path("data.bin")).empty());
}

TEST_F(FilesDisk, ReadAllBytesReadsFilesThatReportNoSize) {
  // Files under /proc report a size of 0, so a read that trusts the reported size would get
  // nothing; the read must run to the end of the file.
  const rtl::TBytes status = rtl::ReadAllBytes("/proc/self/status");
  const std::string text(status.begin(), status.end());
  EXPECT_EQ(text.rfind("Name:", 0), 0u);
}

TEST_F(FilesDisk, FailuresRaiseStreamErrors) {
  try {
    rtl::ReadAllText(Path("missing.txt"));
    ADD_FAILURE() << "no EFOpenError";
  } catch (const rtl::EFOpenError& e) {
    // The message quotes the path and appends the system's error text.
    EXPECT_EQ(e.Message(), "Cannot open file \"" + Path("missing.txt") + "\". No such file or directory");
  }
  // Opening a directory for reading raises EFOpenError, and writing to one raises EFCreateError.
  EXPECT_THROW(rtl::ReadAllBytes(FDir), rtl::EFOpenError);
  try {
    rtl::WriteAllText(Path("nofolder/out.txt"), "x");
    ADD_FAILURE() << "no EFCreateError";
  } catch (const rtl::EFCreateError& e) {
    EXPECT_EQ(e.Message(), "Cannot create file \"" + Path("nofolder/out.txt") + "\". No such file or directory");
  }
  EXPECT_THROW(rtl::WriteAllBytes(FDir, {1}), rtl::EFCreateError);
}

}  // namespace
