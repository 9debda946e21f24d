/*
 * Checks the persistent TAO objects: saving to and loading from a JSON file, the file name derived
 * from the object's name, the AOG identifier, membership in the process-wide ao() list, owning
 * lists and failure paths. The aotest classes publish their stored values through Describe, and
 * the helpers read files byte for byte and check ao() membership under AoLock. Tests that use the
 * default file name write into the program's own CFG folder, so TRemoveAfter deletes that file
 * when the test ends. The tests in the PersistentObjectFiles fixture give every object an explicit
 * file in a temporary folder instead.
 */
#include "xJson/lib/AO.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <unordered_set>
#include <vector>

#include "../common/TestSupport.h"
#include "rtl/os/Files.h"
#include "xJson/lib/XJson.h"

using namespace xjson;

namespace aotest {

// A persistent data object as the file-service types are: published values on top of the base.
class TAOThing : public TAO {
  RTL_CLASS(TAOThing, TAO, "x.AOTest")

 public:
  // Title and Size are the only published fields, so they are the only values Save writes besides
  // the base's $type and AOG.
  std::string Title = "untitled";
  std::int64_t Size = 0;
  // Counts AfterCreate calls; NamesInfoAndFileNames expects exactly 1 right after rtl::New
  // returns.
  int Created = 0;
  void AfterCreate() override { ++Created; }

  static void Describe(rtl::TClassBuilder<TAOThing>& b) {
    b.published("Title", &TAOThing::Title).published("Size", &TAOThing::Size);
  }
};

// Kept apart from every other test, so that its default file and its registration belong to one test only.
class TAOLoner : public TAO {
  RTL_CLASS(TAOLoner, TAO, "x.AOTest")

 public:
  std::string Note;
  // Note is the single published field, so the saved text is exactly $type, AOG and Note, as the
  // first test asserts.
  static void Describe(rtl::TClassBuilder<TAOLoner>& b) { b.published("Note", &TAOLoner::Note); }
};

// No object of this class exists before ObjectsJoinAoAndLeaveItWhenDestroyed, so that test can see
// the class unregistered until its first object.
class TAOUnlisted : public TAO {
  RTL_CLASS(TAOUnlisted, TAO, "x.AOTest")
};

// Has no published fields of its own and is used only by the failure test.
class TAOFailing : public TAO {
  RTL_CLASS(TAOFailing, TAO, "x.AOTest")
};

}  // namespace aotest

using namespace aotest;

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes exact for comparison with xj output; a file that cannot be opened
// yields an empty string.
std::string FileContent(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Listed(const TAO* object) {
  // ao() is shared by every object, so the lookup is made while holding AoLock.
  std::lock_guard lock(AoLock());
  return ao().Contains(const_cast<TAO*>(object));
}

// Removes a file of the program's CFG folder when the test ends.
struct TRemoveAfter {
  std::string File;
  ~TRemoveAfter() {
    // The error_code overload keeps the destructor from throwing when the file was never written
    // or is already gone.
    std::error_code ec;
    fs::remove(File, ec);
  }
};

TEST(PersistentObject, SavesAsItsClassNameInTheCfgFolderWithXjsBytesAndReadsBack) {
  auto saved = rtl::New<TAOLoner>();
  saved->Note = "first note";
  const std::string file = rtl::ProgramFolder() + "/CFG/(TAOLoner).json";
  // Built before Save, so an ASSERT that returns early still removes the file from the real CFG
  // folder.
  const TRemoveAfter cleanup{file};
  EXPECT_EQ(saved->getfn(), file);
  ASSERT_TRUE(saved->Save());
  const std::string bytes = FileContent(file);
  EXPECT_EQ(bytes, xj(saved.get()));
  // The expected layout is compact with no blanks, and $type comes first, then AOG, then the
  // published Note.
  EXPECT_EQ(bytes, R"({"$type":"TAOLoner","AOG":")" + saved->AOG() + R"(","Note":"first note"})");

  saved->Note = "changed";
  ASSERT_TRUE(saved->Load());
  EXPECT_EQ(saved->Note, "first note");
  EXPECT_EQ(xj(saved.get()), bytes) << "read back equal";

  // A new object with the same class name resolves to the same default file, so it loads what the
  // first object saved.
  auto fresh = rtl::New<TAOLoner>();
  ASSERT_TRUE(fresh->Load());
  EXPECT_EQ(fresh->Note, "first note");
  EXPECT_NE(fresh->AOG(), saved->AOG()) << "the identifier is the object's own: AOG is read-only";
}

TEST(PersistentObject, NamesInfoAndFileNames) {
  auto thing = rtl::New<TAOThing>();
  // With no name set, AOName is the class name in parentheses, and the info text is "()".
  EXPECT_EQ(thing->GetAOName(), "(TAOThing)");
  EXPECT_EQ(thing->GetInfo(), "()");
  EXPECT_EQ(thing->Created, 1) << "AfterCreate runs once, at the end of construction";
  thing->SetAOName("abc");
  thing->Setinfo("about");
  EXPECT_EQ(thing->GetAOName(), "abc");
  EXPECT_EQ(thing->GetInfo(), "about");
  // The default file is CFG/<AOName>.json under the program folder, so renaming the object moves
  // its file.
  EXPECT_EQ(thing->getfn(), rtl::ProgramFolder() + "/CFG/abc.json");
  thing->Setfn("/nowhere/at/all.json");
  EXPECT_EQ(thing->getfn(), "/nowhere/at/all.json");
  EXPECT_FALSE(fs::exists("/nowhere")) << "an explicit file name creates no folder";

  // SetAOGS overwrites the identifier even though the published AOG property is read-only.
  thing->SetAOGS("42");
  EXPECT_EQ(thing->AOG(), "42");
  EXPECT_EQ(thing->GetAOGS(), "42");
  const rtl::TClassInfo* cls = thing->ClassType();
  EXPECT_TRUE(cls->FindPublishedProperty("AOG"));
  EXPECT_FALSE(cls->FindPublishedProperty("AOG")->IsWritable);
  EXPECT_FALSE(cls->FindPublishedProperty("AOName")) << "public, not published";
}

TEST(PersistentObject, AHundredThousandIdentifiersAreDistinctDecimalNumbers) {
  // At most ten digits and no leading zero; "4294967296" still matches the pattern, which is why
  // the numeric bound follows.
  const std::regex decimal("0|[1-9][0-9]{0,9}");
  std::unordered_set<std::string> seen;
  for (int i = 0; i < 100'000; ++i) {
    auto thing = rtl::New<TAOThing>();
    const std::string id = thing->AOG();
    ASSERT_TRUE(std::regex_match(id, decimal)) << id;
    ASSERT_LE(std::stoull(id), 4294967295ull) << id;
    // insert returns false in second when the identifier was already seen.
    ASSERT_TRUE(seen.insert(id).second) << "identifier " << id << " given twice, at object " << i;
  }
  EXPECT_EQ(RDTSC() >> 32, 0u) << "the counter's upper 32 bits are zero";
}

TEST(PersistentObject, ObjectsJoinAoAndLeaveItWhenDestroyed) {
  // The count is compared relative to its value here because other tests may leave objects alive
  // in ao().
  const int before = ao().Count();
  TAO* gone = nullptr;
  {
    auto thing = rtl::New<TAOThing>();
    gone = thing.get();
    EXPECT_TRUE(Listed(gone));
    EXPECT_EQ(ao().Count(), before + 1);
  }
  EXPECT_FALSE(Listed(gone));
  EXPECT_EQ(ao().Count(), before);

  // The class registers with its first object and stays registered for the life of the process: only the first
  // round of this test sees it unregistered.
  static bool unlistedMade = false;
  // unlistedMade survives a repeated run of the test in the same process, and the class stays
  // registered between rounds.
  if (!unlistedMade) {
    EXPECT_EQ(rtl::FindClass("TAOUnlisted"), nullptr);
  }
  // DisableList is set only around this one construction, so later objects join ao() again.
  DisableList = true;
  auto unlisted = rtl::New<TAOUnlisted>();
  DisableList = false;
  unlistedMade = true;
  EXPECT_FALSE(Listed(unlisted.get()));
  EXPECT_EQ(rtl::FindClass("TAOUnlisted"), TAOUnlisted::StaticClass()) << "the class is registered all the same";
  // The class is found both by its bare name and by its name prefixed with the "x.AOTest"
  // namespace.
  EXPECT_EQ(rtl::FindClass("x.AOTest.TAOUnlisted"), TAOUnlisted::StaticClass());
}

TEST(PersistentObject, AnOwningListFreesItsObjectsOnceAndTheyLeaveAo) {
  const int before = ao().Count();
  {
    taObjectList<TAOThing> files;
    for (int i = 0; i < 1000; ++i) {
      auto* thing = files.Add(rtl::New<TAOThing>());
      thing->Size = i;
    }
    EXPECT_EQ(ao().Count(), before + 1000);
    // Deleting index 10 frees that one object, which then leaves ao(), so the count drops by
    // exactly one.
    files.Delete(10);
    EXPECT_EQ(ao().Count(), before + 999);
    EXPECT_EQ(files.ClassName(), "taObjectList<x.AOTest.TAOThing>");
    // With an empty argument the table name comes from the item class with its first dotted
    // segment dropped: "x.AOTest.TAOThing" gives "AOTest.TAOThing"; a non-empty argument is
    // returned as it stands.
    EXPECT_EQ(files.TableName(""), "AOTest.TAOThing");
    EXPECT_EQ(files.TableName("files"), "files");
  }
  EXPECT_EQ(ao().Count(), before) << "every object left ao when the list freed it";
}

TEST(PersistentObject, ReadsTheItemTypeOfAGenericListName) {
  // The cases show the rule: a result needs a '>', takes the text before it (after the '<' if
  // there is one) and drops the first dotted segment, e.g. "a.b.C" gives "b.C" and "a.b>rest"
  // gives "b".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"taObjectList<x.FileServiceTypes.TbsFile>", "FileServiceTypes.TbsFile"},
      {"List<a.b.C>", "b.C"},
      {"List<C>", "C"},
      {"TList", ""},
      {"a.b>rest", "b"},
      {"List<open", ""},
      {"", ""},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(GetGenericListType(name), expected) << name;
  // txListMode is registered with its names, so xlDefault maps back to the text "xlDefault".
  EXPECT_EQ(rtl::TypeOf<txListMode>()->GetEnumName(xlDefault), "xlDefault");
}

using PersistentObjectFiles = testsupport::TTempFolderTest;

TEST_F(PersistentObjectFiles, LoadingAgainAndAgainKeepsNothingOnTheObject) {
  auto thing = rtl::New<TAOThing>();
  thing->Setfn(Path("thing.json"));
  thing->Title = "saved";
  ASSERT_TRUE(thing->Save());
  ASSERT_TRUE(thing->Load());
  // The first Load may add notifications of its own, so the baseline is taken after it; 1000 more
  // loads must not raise it.
  const std::size_t carried = thing->FreeNotificationCount();
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(thing->Load());
  EXPECT_EQ(thing->FreeNotificationCount(), carried);
  EXPECT_EQ(thing->Title, "saved");
}

TEST_F(PersistentObjectFiles, LoadAndSaveFailuresGiveFalseAndLoseNothing) {
  // Each object gets an explicit file name in the fixture's temporary folder, so nothing touches
  // the CFG folder.
  auto thing = rtl::New<TAOFailing>();
  thing->Setfn(Path("missing.json"));
  thing->SetAOIcon("unchanged");
  EXPECT_FALSE(thing->Load());
  EXPECT_EQ(thing->AOIcon(), "unchanged");

  thing->Setfn(Path("broken.json"));
  // The three texts are cut off, lack "$type", and carry text after the closing brace; each must
  // make Load return false.
  for (const char* text : {"{\"$type\":", "{\n  \"AOG\": \"1\"\n}", "{\"AOG\":\"1\"} trailing"}) {
    SCOPED_TRACE(text);
    Put(Path("broken.json"), text);
    EXPECT_FALSE(thing->Load());
  }

  thing->Setfn(Path("kept.json"));
  Put(Path("kept.json"), "what was there");
  {
    // While this guard is alive the folder refuses writes, so Save fails and the old file content
    // must stay as it was.
    testsupport::TRefusedWrites refused(FDir);
    EXPECT_FALSE(thing->Save());
  }
  EXPECT_EQ(Content(Path("kept.json")), "what was there");

  // The folder is opened up again so that only the read-only file itself blocks the next Save.
  fs::permissions(FDir, fs::perms::all);
  fs::permissions(Path("kept.json"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  {
    testsupport::TWithoutFileRights user;
    EXPECT_FALSE(thing->Save()) << "a file this user may not write is not replaced";
  }
  EXPECT_EQ(Content(Path("kept.json")), "what was there");

  // An empty file name makes getfn derive the file from AOName again, so each bad name below
  // reaches the name check.
  thing->Setfn("");
  for (const char* name : {"../escape", "a/b", "x]y", "two\nlines"}) {
    SCOPED_TRACE(name);
    thing->SetAOName(name);
    // Names with "..", a slash, ']' or a line break make getfn throw, while Save and Load return
    // false instead of throwing.
    EXPECT_THROW(thing->getfn(), rtl::EInOutError);
    EXPECT_FALSE(thing->Save());
    EXPECT_FALSE(thing->Load());
  }
  // Neither path outside CFG nor a subfolder inside it was created by the refused names.
  EXPECT_FALSE(fs::exists(rtl::ProgramFolder() + "/escape.json"));
  EXPECT_FALSE(fs::exists(rtl::ProgramFolder() + "/CFG/a"));
}

}  // namespace
