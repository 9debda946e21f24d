/*
 * Tests the file-service data types: path-map lines, their items and the map file, entry time
 * texts, saving and loading entries and listings as JSON objects, class registration, and the list
 * loaders. A map translates by applying its lines in file order, each one to the output of the one
 * before. UpdatePathMap attaches one parsed item to each line that lacks one, and translation
 * prefers a line's item over its text. The list loaders fetch a table through the global database
 * reader, which is set only in the tests that need it.
 */
#include "services/FileServiceTypes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../common/TestSupport.h"
#include "ServiceHostFixture.h"
#include "rtl/core/DateUtils.h"
#include "rtl/core/SysUtils.h"
#include "services/XDataDBService.h"

namespace {

using namespace services;
using rtl::TDateTime;

// UpdatePathMap runs after all lines are added, so every line starts with its item.
std::unique_ptr<tbsPathMap> MapOf(const std::vector<std::string>& lines) {
  auto map = rtl::New<tbsPathMap>();
  for (const std::string& line : lines) map->Pathmap->Add(line);
  map->UpdatePathMap();
  return map;
}

// ---- the path map --------------------------------------------------------------------------------------------------

TEST(PathMap, ALineSplitsAtItsFirstEqualsSign) {
  struct Case {
    const char* Line;
    const char* Url;
    const char* Path;
  };
  // A line splits at its first '=': "a=b=c" gives url "a" and Path "b=c". A line with no '=', or
  // an empty line, leaves both parts empty.
  const Case cases[] = {
      {"http://h/files/=C:\\data\\", "http://h/files/", "C:\\data\\"},
      {"a=b=c", "a", "b=c"},
      {"=C:\\only path", "", "C:\\only path"},
      {"http://h/only url=", "http://h/only url", ""},
      {"no equals sign", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    const auto item = rtl::New<tbsPathMapItem>(c.Line);
    EXPECT_EQ(item->url, c.Url);
    EXPECT_EQ(item->Path, c.Path);
  }
  const auto item = rtl::New<tbsPathMapItem>("a=b");
  // A text without '=' keeps the url and Path the item already had, here "a" and "b".
  item->SetFromString("without");
  EXPECT_EQ(item->url + "|" + item->Path, "a|b") << "a text without \"=\" changes nothing";
}

TEST(PathMap, TranslatesLineByLineFirstOccurrenceOnlyIgnoringLetterCase) {
  // The cases using these check that a match found case-insensitively maps back to the right place
  // in the text, even when folding changes a letter's byte length.
  const std::string kelvin = "\xE2\x84\xAA";
  const std::string capitalSharpS = "\xE1\xBA\x9E";
  struct Case {
    const char* Name;
    std::vector<std::string> Lines;
    bool ToPath;
    std::string Input, Expected;
  };
  const std::vector<Case> cases = {
      {"empty map: only the slashes", {}, true, "http://h/a/b", "http:\\\\h\\a\\b"},
      {"empty map, back: only the slashes", {}, false, "C:\\a\\b", "C:/a/b"},
      {"address to path", {"http://h/files/=C:\\data\\"}, true, "http://h/files/docs/a.txt", "C:\\data\\docs\\a.txt"},
      {"path to address", {"http://h/files/=C:\\data\\"}, false, "C:\\data\\docs\\a.txt", "http://h/files/docs/a.txt"},
      {"the first occurrence only",
       {"http://h/files/=C:\\data\\"},
       true,
       "http://h/files/x/http://h/files/y",
       "C:\\data\\x\\http:\\\\h\\files\\y"},
      {"an upper-case line matches a lower-case address",
       {"HTTP://H/FILES/=C:\\data\\"},
       true,
       "http://h/files/a",
       "C:\\data\\a"},
      {"a lower-case path matches an upper-case line",
       {"http://h/files/=C:\\DATA\\"},
       false,
       "c:\\data\\a",
       "http://h/files/a"},
      {"the second line works on the first one's output",
       {"http://h/=http://i/", "http://i/files/=D:\\"},
       true,
       "http://h/files/a.txt",
       "D:\\a.txt"},
      {"lines in file order, not by length",
       {"http://h/files/=F:\\", "http://h/=R:\\"},
       true,
       "http://h/files/a",
       "F:\\a"},
      {"a line without \"=\" changes nothing", {"no pair here", "http://h/=R:\\"}, true, "http://h/a", "R:\\a"},
      {"a line with an empty address changes nothing", {"=X:\\"}, true, "http://h/a", "http:\\\\h\\a"},
      {"letters beyond ASCII",
       {"http://h/\xC3\x84rger/=C:\\\xC3\x84\\"},
       true,
       "http://h/\xC3\xA4rger/x",
       "C:\\\xC3\x84\\x"},
      {"a folded letter shorter than the letter in the text",
       {"http://h/kelvin/=K:\\"},
       true,
       "http://h/" + kelvin + "elvin/datei",
       "K:\\datei"},
      {"a shorter folded letter before the match",
       {"docs/=D:\\"},
       true,
       capitalSharpS + "/docs/a",
       capitalSharpS + "\\D:\\a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto map = MapOf(c.Lines);
    EXPECT_EQ(c.ToPath ? map->toPath(c.Input) : map->toURL(c.Input), c.Expected);
  }
}

TEST(PathMap, ItemsAreBuiltOnceAndALineAddedLaterCountsWithoutCrashing) {
  const auto map = MapOf({"http://h/a/=A:\\", "http://h/b/=B:\\"});
  // pm(i) is the item attached to line i, or null when that line has none.
  tbsPathMapItem* first = map->pm(0);
  ASSERT_NE(first, nullptr);
  // A second run keeps the existing item instead of building a new one, so the pointer is
  // unchanged.
  map->UpdatePathMap();
  EXPECT_EQ(map->pm(0), first) << "a second run builds no second item";

  map->Pathmap->SetStrings(0, "http://h/changed/=C:\\");
  EXPECT_EQ(map->toPath("http://h/a/x"), "A:\\x") << "an item stays with its line after the text changed";

  // A line added after UpdatePathMap has no item. It is then parsed from its text on each
  // translation, in both directions, and still no item is attached.
  map->Pathmap->Add("http://h/late/=L:\\");
  EXPECT_EQ(map->pm(2), nullptr);
  EXPECT_EQ(map->toPath("http://h/late/x"), "L:\\x") << "a line without its item counts as its text says";
  EXPECT_EQ(map->toURL("L:\\x"), "http://h/late/x");
  EXPECT_EQ(map->pm(2), nullptr) << "translating attaches nothing";
  map->UpdatePathMap();
  ASSERT_NE(map->pm(2), nullptr);
  EXPECT_EQ(map->pm(2)->Path, "L:\\");
  // An index past the last line raises EListError instead of returning null.
  EXPECT_THROW(map->pm(3), rtl::EListError);
}

class PathMapFile : public testsupport::TTempFolderTest {};

TEST_F(PathMapFile, SavedLinesLoadBackWithNewItemsAndFailuresKeepTheLines) {
  auto map = MapOf({"http://h/a/=A:\\", "http://h/b/=B:\\dir=x"});
  map->fn = Path("map.txt");
  // An empty name saves to fn. Each line ends in a plain newline.
  map->save("");
  EXPECT_EQ(Content(Path("map.txt")), "http://h/a/=A:\\\nhttp://h/b/=B:\\dir=x\n");

  auto loaded = rtl::New<tbsPathMap>();
  // Load replaces the existing lines, so old=line is gone and only the two saved lines remain.
  loaded->Pathmap->Add("old=line");
  loaded->Load(Path("map.txt"));
  ASSERT_EQ(loaded->Pathmap->Count(), 2);
  ASSERT_NE(loaded->pm(1), nullptr);
  EXPECT_EQ(loaded->pm(1)->Path, "B:\\dir=x");
  EXPECT_EQ(loaded->toPath("http://h/b/c"), "B:\\dir=xc");

  // Lines ending in carriage return plus newline load without a trailing carriage return. Load("")
  // reads from fn, as save("") writes to it.
  Put(Path("crlf.txt"), "x/=X:\\\r\ny/=Y:\\\r\n");
  loaded->fn = Path("crlf.txt");
  loaded->Load("");
  EXPECT_EQ(loaded->Pathmap->ToStringArray(), (std::vector<std::string>{"x/=X:\\", "y/=Y:\\"}));

  // A missing file and a folder both fail to read, and the lines loaded before stay.
  loaded->Load(Path("missing.txt"));
  loaded->Load(FDir);
  EXPECT_EQ(loaded->Pathmap->Count(), 2) << "a file that cannot be read keeps the lines";
  // Saving into a missing folder or a folder that refuses writes raises nothing and writes
  // nothing. The earlier map.txt keeps its content.
  EXPECT_NO_THROW(loaded->save(Path("no/such/folder/map.txt")));
  EXPECT_FALSE(std::filesystem::exists(Path("no/such/folder/map.txt")));
  {
    const testsupport::TRefusedWrites refused(FDir);
    EXPECT_NO_THROW(loaded->save(Path("map.txt")));
  }
  EXPECT_EQ(Content(Path("map.txt")), "http://h/a/=A:\\\nhttp://h/b/=B:\\dir=x\n");
}

// The module's start-up leaves one empty map. It must not be sorted, since lines are applied in
// file order.
TEST(PathMap, TheModuleMakesOneAtStartUp) {
  ASSERT_NE(PathMap(), nullptr);
  EXPECT_EQ(PathMap()->Pathmap->Count(), 0);
  EXPECT_FALSE(PathMap()->Pathmap->Sorted());
}

// ---- file entries and listings -------------------------------------------------------------------------------------

TEST(FileEntry, TimeTextsReadInTheUsersFormatAndOtherTextRaises) {
  // The time texts are read in this locale's day.month.year format, and a date alone gives
  // midnight. A year-first text or an empty text raises EConvertError.
  const testsupport::TGermanLocale german;
  auto file = rtl::New<TbsFile>();
  file->WriteTimeS = "02.01.2024 03:04:05";
  file->AccessTimeS = "31.12.1999 23:59:59";
  file->CreateTimeS = "29.02.2024";
  file->CheckTimeS = "2024-01-02 03:04:05";
  EXPECT_EQ(file->WriteTime(), rtl::EncodeDateTime(2024, 1, 2, 3, 4, 5, 0));
  EXPECT_EQ(file->AccessTime(), rtl::EncodeDateTime(1999, 12, 31, 23, 59, 59, 0));
  EXPECT_EQ(file->CreateTime(), rtl::EncodeDateTime(2024, 2, 29, 0, 0, 0, 0));
  EXPECT_THROW(file->Checktime(), rtl::EConvertError) << "not the user's format";
  file->WriteTimeS = "";
  EXPECT_THROW(file->WriteTime(), rtl::EConvertError);
}

class FileEntryFile : public testsupport::TTempFolderTest {};

TEST_F(FileEntryFile, EntriesAndListingsSaveAndLoadAsPersistentObjects) {
  auto list = rtl::New<tbsFileList>();
  list->root = "/srv/vorn";
  list->url = "http://h/files/";
  list->Exists = true;
  list->Checktime = rtl::EncodeDateTime(2024, 5, 6, 7, 8, 9, 0);
  for (const char* name : {"/srv/vorn/a.txt", "/srv/vorn/dir"}) {
    auto entry = rtl::New<TbsFile>();
    entry->FullFN = name;
    // An entry counts as a folder when its name has no dot.
    entry->IsDir = std::string(name).find('.') == std::string::npos;
    // 2^40 checks that a size beyond 32 bits survives the round trip.
    entry->Size = std::int64_t{1} << 40;
    entry->attr = entry->IsDir ? 16 : 32;
    entry->svWriteTime = rtl::EncodeDateTime(2023, 1, 2, 3, 4, 5, 0);
    entry->WriteTimeS = "2023-01-02 03:04:05";
    entry->ext = entry->IsDir ? "" : ".txt";
    entry->Error = "\xC3\xA9t\xC3\xA9 \"quoted\"";
    // The list owns its entries, as OwnsObjects confirms below, so the unique pointer hands over
    // its object.
    list->files->Add(entry.release());
  }
  list->Setfn(Path("listing.json"));
  ASSERT_TRUE(list->Save());
  const std::string saved = Content(Path("listing.json"));
  // The saved text must start with the list's type key and its own AOG, and the entries must be
  // written with their own type key.
  EXPECT_EQ(saved.rfind(R"({"$type":"tbsFileList","AOG":")" + list->AOG() + "\"", 0), 0u) << saved;
  EXPECT_NE(saved.find(R"("files":[{"$type":"TbsFile","AccessTimeS":"","AOG":")"), std::string::npos) << saved;

  auto loaded = rtl::New<tbsFileList>();
  loaded->Setfn(Path("listing.json"));
  ASSERT_TRUE(loaded->Load());
  // AOG is not read from the file; the loaded list keeps the identifier it was created with.
  EXPECT_NE(loaded->AOG(), list->AOG()) << "an object keeps its own identifier";
  EXPECT_EQ(loaded->root, "/srv/vorn");
  EXPECT_EQ(loaded->url, "http://h/files/");
  EXPECT_TRUE(loaded->Exists);
  EXPECT_EQ(loaded->Checktime, list->Checktime);
  ASSERT_EQ(loaded->files->Count(), 2);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const TbsFile& a = *(*list->files)[i];
    const TbsFile& b = *(*loaded->files)[i];
    EXPECT_EQ(b.WriteTimeS, a.WriteTimeS);
    EXPECT_EQ(b.attr, a.attr);
    EXPECT_EQ(b.ext, a.ext);
    EXPECT_EQ(b.FullFN, a.FullFN);
    EXPECT_EQ(b.IsDir, a.IsDir);
    EXPECT_EQ(b.Size, a.Size);
    EXPECT_EQ(b.svWriteTime, a.svWriteTime);
    EXPECT_EQ(b.Error, a.Error);
  }

  auto upload = rtl::New<TBsFilePath>();
  upload->FullFN = "/srv/vorn/uploads/u1.bin";
  upload->URL = "http://h/files/uploads/u1.bin";
  upload->Setfn(Path("upload.json"));
  // A path entry makes the same save and load round trip, and its Error stays empty.
  ASSERT_TRUE(upload->Save());
  auto back = rtl::New<TBsFilePath>();
  back->Setfn(Path("upload.json"));
  ASSERT_TRUE(back->Load());
  EXPECT_EQ(back->FullFN, upload->FullFN);
  EXPECT_EQ(back->URL, upload->URL);
  EXPECT_EQ(back->Error, "");
}

TEST(FileEntry, TheTypesAreRegisteredAndTheEntryListIsNamedAfterItsItems) {
  for (const char* name : {"TbsFile", "tbsFileList", "TBsFilePath", "tbsPathMapItem", "tbsPathMap"})
    EXPECT_NE(rtl::FindClass(name), nullptr) << name;
  const auto list = rtl::New<tbsFileList>();
  // The list's class name carries the item type with its unit prefix.
  EXPECT_EQ(list->files->ClassName(), "taObjectList<x.FileServiceTypes.TbsFile>");
  EXPECT_TRUE(list->files->OwnsObjects());
  // An empty argument gives a table name derived from the item type; any other argument is
  // returned unchanged.
  EXPECT_EQ(list->files->TableName(""), "FileServiceTypes.TbsFile");
  EXPECT_EQ(list->files->TableName("other"), "other");
}

// ---- the list loaders ----------------------------------------------------------------------------------------------

class ListLoader : public testsupport::TServiceHostTest {
 protected:
  // Clears the global table reader so that later tests do not see the one set here.
  void TearDown() override {
    Setxddb(nullptr);
    TServiceHostTest::TearDown();
  }
};

// With no reader, both loaders return "" and log the table name they would have used, with no
// request sent. For "" that is the item-derived name; otherwise it is the name given.
TEST_F(ListLoader, WithoutATableReaderNothingIsLoadedAndThatIsLogged) {
  ASSERT_EQ(xddb(), nullptr) << "the client makes no table reader";
  xjson::taObjectList<TbsFile> list;
  EXPECT_EQ(list.LoadFromServer(""), "");
  EXPECT_EQ(list.LoadFromServerAJO("other"), "");
  EXPECT_EQ(list.Count(), 0);
  EXPECT_TRUE(WaitForBroker("No table reader for = FileServiceTypes.TbsFile"));
  EXPECT_TRUE(WaitForBroker("No table reader for = other"));
  EXPECT_TRUE(FHost->Requests().empty());
}

TEST_F(ListLoader, TheTableNamedAfterTheItemsFillsTheList) {
  FHost->SetTable("FileServiceTypes.TbsFile", R"([{"FullFN":"a","Size":1},{"FullFN":"b","IsDir":true}])");
  FHost->SetTable("other", R"([{"FullFN":"c"}])");
  // Installs a global reader aimed at the host; both loaders fetch through it.
  Setxddb(rtl::New<tXDDB>(FHost->BaseUrl()));
  xjson::taObjectList<TbsFile> list;
  EXPECT_EQ(list.LoadFromServer(""), R"([{"FullFN":"a","Size":1},{"FullFN":"b","IsDir":true}])");
  // The table name travels as atable in the query, with "" replaced by the item-derived name.
  EXPECT_EQ(Last().Query, "atable=FileServiceTypes.TbsFile");
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[0]->FullFN, "a");
  EXPECT_TRUE(list[1]->IsDir);

  EXPECT_EQ(list.LoadFromServer("other"), R"([{"FullFN":"c"}])");
  EXPECT_EQ(Last().Query, "atable=other");
  // Loading again clears the list first, so the two earlier entries are replaced by one.
  ASSERT_EQ(list.Count(), 1) << "loading again replaces the entries";
  EXPECT_EQ(list[0]->FullFN, "c");

  // This path goes through the annotation analyser and logs a line starting "Used AJO = ".
  EXPECT_EQ(list.LoadFromServerAJO(""), R"([{"FullFN":"a","Size":1},{"FullFN":"b","IsDir":true}])");
  EXPECT_EQ(Last().Query, "atable=FileServiceTypes.TbsFile");
  ASSERT_EQ(list.Count(), 2) << "through the annotation analyser too";
  EXPECT_EQ(list[1]->FullFN, "b");
  EXPECT_TRUE(WaitForBrokerPrefix("Used AJO = "));

  // Only GetHotTable fails. The loader returns "", keeps the two entries it had, and logs the
  // request error.
  FHost->Fail("GetHotTable", peers::TServiceFailure::ServerError);
  EXPECT_EQ(list.LoadFromServer(""), "");
  EXPECT_EQ(list.Count(), 2) << "a failed load leaves the list";
  EXPECT_TRUE(WaitForBrokerPrefix("tXDDB.GetHotTable = Request to "));
}

}  // namespace
