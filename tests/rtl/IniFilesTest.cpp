/*
 * Tests TIniFile against real files in a temporary folder from the TTempFolderTest fixture, whose
 * Path, Put and Content helpers build paths and write and read whole files. Each write reaches the
 * disk at once, so the tests compare exact file text, including after writes that are refused by
 * validation or by the file system. Hand-written files are parsed leniently, and a rewrite keeps
 * their untouched lines. Names compare with ASCII case folding only.
 */
#include "rtl/os/IniFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../common/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using rtl::TIniFile;

using IniFile = testsupport::TTempFolderTest;

std::vector<std::string> Sections(const TIniFile& ini) {
  rtl::TStringList names;
  ini.ReadSections(names);
  return names.ToStringArray();
}

std::vector<std::string> Keys(const TIniFile& ini, const std::string& section) {
  rtl::TStringList keys;
  ini.ReadSection(section, keys);
  return keys.ToStringArray();
}

TEST_F(IniFile, WritesSectionsOfKeyValueLinesAndReadsThemBack) {
  const std::string path = Path("store.ini");
  {
    TIniFile ini(path);
    ini.WriteString("Config", "json", R"({"$type":"TFoo","A":"x"})");
    ini.WriteString("Other", "json", "{}");
    ini.WriteString("Config", "meta", "m");
  }
  // Sections appear in the order first written, keys keep their order within a section, and a
  // blank line separates sections.
  EXPECT_EQ(Content(path), "[Config]\njson={\"$type\":\"TFoo\",\"A\":\"x\"}\nmeta=m\n\n[Other]\njson={}\n");
  const TIniFile ini(path);
  EXPECT_EQ(Sections(ini), (std::vector<std::string>{"Config", "Other"}));
  EXPECT_EQ(Keys(ini, "Config"), (std::vector<std::string>{"json", "meta"}));
  EXPECT_EQ(ini.ReadString("Config", "json", ""), R"({"$type":"TFoo","A":"x"})");
  EXPECT_EQ(ini.ReadString("Other", "missing", "default"), "default");
  EXPECT_EQ(ini.ReadString("Missing", "json", "default"), "default");
  EXPECT_TRUE(ini.SectionExists("Other"));
  EXPECT_FALSE(ini.ValueExists("Other", "meta"));
}

TEST_F(IniFile, NamesAndKeysIgnoreAsciiLetterCaseAndKeepTheirFirstSpelling) {
  const std::string path = Path("case.ini");
  TIniFile ini(path);
  ini.WriteString("Config", "Json", "1");
  // This write finds the existing section and key despite the different case, keeps their first
  // spelling and replaces only the value.
  ini.WriteString("CONFIG", "JSON", "2");
  ini.WriteString("\xC3\x9C", "k", "upper");
  ini.WriteString("\xC3\xBC", "k", "lower");
  EXPECT_EQ(Content(path), "[Config]\nJson=2\n\n[\xC3\x9C]\nk=upper\n\n[\xC3\xBC]\nk=lower\n")
      << "letters beyond ASCII compare exactly";
  EXPECT_EQ(ini.ReadString("config", "json", ""), "2");
  EXPECT_TRUE(ini.ValueExists("cOnFiG", "jSoN"));
}

TEST_F(IniFile, EveryValueComesBackExactlyWhateverItsLength) {
  // These values would otherwise be altered by the reading rules (outer blanks, surrounding
  // quotes, comment and section markers), and there is also a 100 KB value; each must come back
  // byte for byte after a reread.
  const std::vector<std::pair<const char*, std::string>> values = {
      {"empty", ""},
      {"blanks at both ends", "  padded\t"},
      {"in quotes", "\"quoted\""},
      {"one quote", "\""},
      {"quote at the start only", "\"open"},
      {"equals signs", "a=b=c"},
      {"looks like a comment", "; not a comment"},
      {"looks like a section", "[not a section]"},
      {"UTF-8",
       "gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"100 KB", std::string(100 * 1024, 'v') + "end"},
  };
  const std::string path = Path("values.ini");
  {
    TIniFile ini(path);
    for (std::size_t i = 0; i < values.size(); ++i)
      ini.WriteString("Values", "k" + std::to_string(i), values[i].second);
  }
  const TIniFile ini(path);
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(values[i].first);
    EXPECT_EQ(ini.ReadString("Values", "k" + std::to_string(i), "?"), values[i].second);
  }
}

TEST_F(IniFile, ReadsHandWrittenFilesAndKeepsWhatItDoesNotChange) {
  const std::string path = Path("hand.ini");
  // The file has a BOM, CRLF line ends, a key before any section, padded names, a quoted value,
  // comments, a line without '=' and a section repeated in another case.
  Put(path,
      "\xEF\xBB\xBF; settings\r\n"
      "orphan=before any section\r\n"
      "[ Main ]\r\n"
      "  name = value with blanks  \r\n"
      "quoted=\" kept \"\r\n"
      "# another comment\r\n"
      "no equals sign here\r\n"
      "\r\n"
      "[Second]\r\n"
      "a=1\r\n"
      "[main]\r\n"
      "late=from the repeated section\r\n"
      "name=shadowed\r\n");
  TIniFile ini(path);
  EXPECT_EQ(Sections(ini), (std::vector<std::string>{"Main", "Second"})) << "a repeated section is read as one";
  // Keys from both spellings of the section are listed in file order, including the duplicate
  // name.
  EXPECT_EQ(Keys(ini, "main"), (std::vector<std::string>{"name", "quoted", "late", "name"}));
  EXPECT_EQ(ini.ReadString("Main", "name", ""), "value with blanks") << "the first of two equal keys wins";
  // On read, blanks around names and values are trimmed and surrounding quotes are removed.
  EXPECT_EQ(ini.ReadString("Main", "quoted", ""), " kept ");
  EXPECT_EQ(ini.ReadString("Main", "late", ""), "from the repeated section");
  // A key before the first section belongs to no section, not even the empty name.
  EXPECT_EQ(ini.ReadString("", "orphan", "unreachable"), "unreachable");

  ini.WriteString("Second", "b", "2");
  // One write rewrites the whole file: the BOM and CRs are dropped, "[ Main ]" becomes "[Main]",
  // and the repeated section's lines move into the first one, while comments and the line with no
  // '=' stay as written.
  EXPECT_EQ(Content(path),
            "; settings\n"
            "orphan=before any section\n"
            "[Main]\n"
            "  name = value with blanks  \n"
            "quoted=\" kept \"\n"
            "# another comment\n"
            "no equals sign here\n"
            "\n"
            "late=from the repeated section\n"
            "name=shadowed\n"
            "[Second]\n"
            "a=1\n"
            "b=2\n");
}

TEST_F(IniFile, RefusesNamesAndValuesTheFormCannotHoldAndWritesNothing) {
  struct TCase {
    const char* what;
    std::string section, key, value;
  };
  // Each case would break the line form: a name that could end a header or start one, a key that
  // reads as a comment or section or holds '=', blanks a reader would trim, or a line break in a
  // value.
  const std::vector<TCase> cases = {
      {"empty section", "", "k", "v"},
      {"] in a section", "a]b", "k", "v"},
      {"line break in a section", "a\nb", "k", "v"},
      {"blank around a section", " a", "k", "v"},
      {"empty key", "s", "", "v"},
      {"= in a key", "s", "a=b", "v"},
      {"line break in a key", "s", "a\rb", "v"},
      {"comment key", "s", ";a", "v"},
      {"hash key", "s", "#a", "v"},
      {"section-like key", "s", "[a", "v"},
      {"blank around a key", "s", "a ", "v"},
      {"line feed in a value", "s", "k", "a\nb"},
      {"carriage return in a value", "s", "k", "a\rb"},
  };
  const std::string path = Path("strict.ini");
  Put(path, "[s]\nk=old\n");
  TIniFile ini(path);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(ini.WriteString(c.section, c.key, c.value), rtl::EIniFileException);
    // Each refused write leaves the file text, the sections in memory and the stored value as
    // before.
    EXPECT_EQ(Content(path), "[s]\nk=old\n");
    EXPECT_EQ(Sections(ini), std::vector<std::string>{"s"});
    EXPECT_EQ(ini.ReadString("s", "k", ""), "old");
  }
}

TEST_F(IniFile, AFailedWriteRaisesAndLeavesFileAndObjectAsTheyWere) {
  const std::string path = Path("kept.ini");
  Put(path, "[a]\njson={\"x\":1}\n\n[b]\njson={\"y\":2}\n");
  TIniFile ini(path);
  {
    // While this object lives, writes to the folder fail, and both the changed key and the erased
    // section must stay unchanged in memory as well as on disk.
    testsupport::TRefusedWrites refused(FDir);
    EXPECT_THROW(ini.WriteString("a", "json", "{\"x\":3}"), rtl::EStreamError);
    EXPECT_THROW(ini.EraseSection("b"), rtl::EStreamError);
  }
  EXPECT_EQ(Content(path), "[a]\njson={\"x\":1}\n\n[b]\njson={\"y\":2}\n");
  EXPECT_EQ(ini.ReadString("a", "json", ""), "{\"x\":1}");
  EXPECT_TRUE(ini.SectionExists("b"));

  Put(Path("plain"), "a file, not a folder");
  // A path below a regular file cannot be created, so the write raises EFCreateError and leaves no
  // section in memory.
  TIniFile nowhere(Path("plain/store.ini"));
  EXPECT_THROW(nowhere.WriteString("a", "k", "v"), rtl::EFCreateError);
  EXPECT_FALSE(nowhere.SectionExists("a"));
}

TEST_F(IniFile, DeletesKeysAndSections) {
  const std::string path = Path("delete.ini");
  Put(path, "[a]\nk=1\nl=2\n\n[b]\nk=3\n");
  TIniFile ini(path);
  // Deletes match names without regard to case, missing keys and sections are ignored, and the
  // blank line after the last kept key stays.
  ini.DeleteKey("A", "K");
  ini.DeleteKey("a", "missing");
  ini.EraseSection("B");
  ini.EraseSection("missing");
  EXPECT_EQ(Content(path), "[a]\nl=2\n\n");
  EXPECT_FALSE(ini.ValueExists("a", "k"));
  EXPECT_FALSE(ini.SectionExists("b"));
}

TEST_F(IniFile, SectionsAfterAnErasedOneAreStillFoundAndWrittenInPlace) {
  const std::string path = Path("erase.ini");
  Put(path, "[a]\nk=1\n\n[b]\nk=2\n\n[c]\nk=3\n\n[d]\nk=4\n");
  TIniFile ini(path);
  // Erasing a middle section must keep the later ones readable and writable in place; a new
  // section such as "b" is added at the end.
  ini.EraseSection("B");
  EXPECT_EQ(Sections(ini), (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(ini.ReadString("C", "k", ""), "3");
  EXPECT_EQ(ini.ReadString("d", "k", ""), "4");
  ini.WriteString("c", "l", "5");
  ini.WriteString("b", "k", "new");
  ini.EraseSection("a");
  ini.WriteString("D", "k", "6");
  EXPECT_EQ(Content(path), "[c]\nk=3\nl=5\n\n[d]\nk=6\n\n[b]\nk=new\n");
  const TIniFile reread(path);
  EXPECT_EQ(Sections(reread), (std::vector<std::string>{"c", "d", "b"}));
}

TEST_F(IniFile, AMissingFileIsEmptyAndAnUnreadableOneRaises) {
  // A missing file reads as having no sections and is not created; a folder at the path raises
  // EFOpenError as soon as the object is built.
  const TIniFile missing(Path("missing.ini"));
  EXPECT_TRUE(Sections(missing).empty());
  EXPECT_FALSE(fs::exists(Path("missing.ini"))) << "reading creates nothing";
  fs::create_directories(Path("folder.ini"));
  EXPECT_THROW(TIniFile(Path("folder.ini")), rtl::EFOpenError);
}

}  // namespace
