/*
 * Tests the JSON serializer facade reached through GSZ() and the TJSerial class. The white-space
 * scan is checked against an equivalent regular expression on fixed and random text. A fixture
 * graph is saved and loaded against a golden text, and file writing and reading are covered,
 * including logged failures and encodings. Per-operation options, failure on very deep nesting,
 * out-of-memory runs in child processes and HTTP downloads from a local file-server peer complete
 * the set. The file fixtures give each test its own temporary folder and a broker that collects
 * what the facade logs, read back through TextsUpToMarker.
 */
#include "xJson/lib/JSerial.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "../common/TestSupport.h"
#include "BrokerLog.h"
#include "SerialFixtures.h"
#include "UnderLimits.h"
#include "peers/fileserver/FileServerPeer.h"
#include "rtl/core/RegularExpressions.h"

using namespace xjson;
using namespace rtl;
using namespace sfixture;
namespace fs = std::filesystem;

namespace {

// The published properties are listed in the order Name, Age, Note, and the saved text follows
// that order.
class TPerson : public TPersistent {
  RTL_CLASS(TPerson, TPersistent, "x.SerialFixture")

 public:
  std::string Name;
  int Age = 0;
  std::string Note;
  static void Describe(TClassBuilder<TPerson>& b) {
    b.published("Name", &TPerson::Name).published("Age", &TPerson::Age).published("Note", &TPerson::Note);
  }
};

// A folder of its own and a real broker for the lines the facade logs.
class JSerialFiles : public testsupport::TBrokerLogTest {
 protected:
  void SetUp() override {
    TBrokerLogTest::SetUp();
    // The process id and test name keep parallel runs and separate tests out of each other's
    // folders.
    FDir = (fs::temp_directory_path() / ("vorn-jserial-" + std::to_string(::getpid()) + "-" +
                                         testing::UnitTest::GetInstance()->current_test_info()->name()))
               .string();
    // Leftovers from an earlier run under the same name are removed first, so each test starts
    // empty.
    fs::remove_all(FDir);
    fs::create_directories(FDir);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed clean-up from throwing during teardown.
    fs::remove_all(FDir, ec);
    TBrokerLogTest::TearDown();
  }
  std::string Path(const std::string& name) const { return FDir + "/" + name; }
  // Opening in binary mode truncates the file and writes the bytes without newline translation.
  static void Put(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
  static std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string FDir;
};

}  // namespace

// ---- white space ---------------------------------------------------------------------------------------------------

namespace {

// The rule the scan follows, as one regular-expression replacement: a string literal (group 1) stands for itself,
// white space elsewhere for nothing. It takes time quadratic in a cut-off text full of escaped quotes, so the
// tests only hold the scan against it.
std::string StripByPattern(std::string_view text) {
  // A literal is a quote, then any run of non-quote, non-backslash characters or backslash pairs,
  // then a closing quote. The possessive quantifier stops backtracking into a literal. Since .
  // does not match LF here, a backslash before LF ends the attempt, and the opening quote is then
  // passed over as an ordinary character.
  static const TRegEx pattern(R"(("(?:[^"\\]|\\.)*+")|\s+)");
  return pattern.Replace(text, "$1");
}

}  // namespace

TEST(JSerialStrip, WhiteSpaceOutsideStringLiteralsGoes) {
  // The large inputs check that the scan keeps long literals whole. The second repeats blank,
  // backslash and quote 2^19 times, about 1.5 MB, all inside one literal.
  const std::string mb(1 << 20, 'x');
  std::string spaced;
  for (int i = 0; i < (1 << 19); ++i) spaced += " \\\"";
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // "\s" matches space, TAB, CR, LF, VT and FF, but not other space bytes, which stay. An
  // unmatched quote opens nothing, so the blanks after it go. In the LF case the first quote opens
  // no literal, the next quote opens one that ends at the quote before c, and the final quote is
  // unmatched again.
  const std::vector<Case> cases = {
      {"blanks, TABs and CR LF between members", "{ \"a\" :\t1 ,\r\n  \"b\" : \"x  y\" }\r\n",
       "{\"a\":1,\"b\":\"x  y\"}"},
      {"an escaped quote keeps the literal open", R"({"a" : "x\"  y" , "b" : 2})", R"({"a":"x\"  y","b":2})"},
      {"an escaped backslash ends the literal", "{\"a\":\"x\\\\\"   ,  \"b\" : 1}", "{\"a\":\"x\\\\\",\"b\":1}"},
      {"a quote without partner is passed over", "{\"a\": \"x  y}", "{\"a\":\"xy}"},
      {"VT and FF go, other spaces stay",
       "[1,\v\f2,\xC2\xA0"
       "3]",
       "[1,2,\xC2\xA0"
       "3]"},
      {"bytes that are not UTF-8", "[\"\xFF  \xFE\" ,  1]", "[\"\xFF  \xFE\",1]"},
      {"empty text", "", ""},
      {"white space only", " \t\r\n", ""},
      {"a 1 MB literal", "{ \"a\" : \"" + mb + "\" }", "{\"a\":\"" + mb + "\"}"},
      {"a 1.5 MB literal of blanks and escapes", "[ \"" + spaced + "\" ]", "[\"" + spaced + "\"]"},
      {"a cut-off literal of escaped quotes", "{\"server\" : \"\\\" \\\"\t\\\"", "{\"server\":\"\\\"\\\"\\\""},
      {"a backslash before LF ends no literal", "[\"a \\\n b\" , \"c d\"]", "[\"a\\b\" , \"cd\"]"},
      {"a backslash before CR escapes it", "[\"a \\\r b\" , 1]", "[\"a \\\r b\",1]"},
      {"a quote escaped in a literal that never closes opens none", "[\"a\\\" \\\n\" b \" ]", "[\"a\\\"\\\" b \"]"},
      {"a backslash at the end", "[\"a \\", "[\"a\\"},
      {"a quote at the end", "[1, \"", "[1,\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StripJsonWhiteSpace(c.input), c.expected);
    EXPECT_EQ(StripByPattern(c.input), c.expected);
  }
}

TEST(JSerialStrip, ScanGivesWhatThePatternGivesOnRandomText) {
  // Text of the characters that decide the outcome, quotes and backslashes often, in short and longer pieces.
  static const char kAlphabet[] = "\"\"\"\\\\\\  \t\r\n\v\f{}[]:,ab\xC2\xA0";
  std::mt19937 random(20);
  // The upper bound leaves out the array's terminating NUL.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  int failures = 0;
  // The failure cap of five stops one fault from flooding the output over 20000 rounds.
  for (int round = 0; round < 20000 && failures < 5; ++round) {
    // Every hundredth round uses a text of up to 3000 characters; the rest stay under 40, which
    // keeps failures short to read.
    std::string text(random() % (round % 100 == 0 ? 3000 : 40), ' ');
    for (char& c : text) c = kAlphabet[pick(random)];
    const std::string expected = StripByPattern(text);
    if (StripJsonWhiteSpace(text) == expected) continue;
    ++failures;
    ADD_FAILURE() << "text: " << testing::PrintToString(text) << "\npattern: " << testing::PrintToString(expected)
                  << "\nscan: " << testing::PrintToString(StripJsonWhiteSpace(text));
  }
}

TEST(JSerialStrip, TextWithWhiteSpaceLoadsLikeCompactText) {
  TPerson spaced, compact;
  GSZ().LoadobjectJS(&spaced, "{\r\n\t\"Name\" : \"Ann  Lee\" ,\n \"Age\" : 30 }");
  GSZ().LoadobjectJS(&compact, R"({"Name":"Ann  Lee","Age":30})");
  EXPECT_EQ(spaced.Name, "Ann  Lee");
  EXPECT_EQ(spaced.Age, 30);
  EXPECT_EQ(GSZ().GetJSRaw(&spaced), GSZ().GetJSRaw(&compact));
  // LoadobjectJS returns the text it loaded after stripping. Empty text gives an empty result
  // without an error, yet white space alone strips to empty text that still raises
  // EJsonDeserializeError.
  EXPECT_EQ(GSZ().LoadobjectJS(&spaced, ""), "");
  EXPECT_EQ(GSZ().LoadobjectJS(&spaced, " { \"Age\" : 1 } "), R"({"Age":1})");
  EXPECT_THROW(GSZ().LoadobjectJS(&spaced, "  "), EJsonDeserializeError);
}

// ---- the golden text
// -----------------------------------------------------------------------------------------------------

TEST_F(JSerialFiles, TheFixtureGraphIsWrittenByteForByteAndReadBackEqual) {
  TFixedFormats formats;
  TGraph graph;
  graph.Fill();
  const std::string file = Path("graph/graph.json");
  // Saving creates the missing "graph" folder on the way.
  ASSERT_TRUE(GSZ().SaveObject(&graph, file));
  EXPECT_EQ(Content(file), kGoldenGraph);
  EXPECT_EQ(GSZ().GetJSRaw(&graph), kGoldenGraph);

  TGraph read;
  EXPECT_EQ(GSZ().Loadobject(&read, file), kGoldenGraph);
  EXPECT_EQ(GSZ().GetJSRaw(&read), kGoldenGraph);
  EXPECT_EQ(read.Name, graph.Name);
  EXPECT_EQ(read.Big, graph.Big);
  EXPECT_EQ(read.Unsigned, graph.Unsigned);
  EXPECT_EQ(read.Kind, ckBlue);
  EXPECT_TRUE(read.Kinds == graph.Kinds);
  ASSERT_NE(read.Inner, nullptr);
  EXPECT_EQ(read.Inner->Ratio, 0.25);
  ASSERT_EQ(read.Parts.Count(), 2);
  EXPECT_EQ(read.Parts[1]->Name, "p2");
  EXPECT_EQ(read.Stamp, graph.Stamp);
  EXPECT_EQ(read.Guid, kGuid);
  EXPECT_EQ(read.When.Value, graph.When.Value);
  EXPECT_EQ(read.Day.Value, graph.Day.Value);
  EXPECT_EQ(read.Clock.Value, graph.Clock.Value);
  EXPECT_EQ(read.Note, "hello");
  EXPECT_EQ(read.Absent, nullptr);
  EXPECT_TRUE(read.Empty.empty());
  EXPECT_EQ(read.Numbers, graph.Numbers);
  EXPECT_EQ(read.Hidden, "");

  // This serializer writes enumerations by ordinal, so Kind appears as 2 rather than by name as in
  // the golden text.
  TJsonSerializer byOrdinal(slPublishedProperty, false);
  const std::string ordinals = byOrdinal.ObjectToJsonString(&graph, false);
  EXPECT_NE(ordinals.find("\"Kind\":2,"), std::string::npos);
  TGraph fromOrdinals;
  GSZ().LoadobjectJS(&fromOrdinals, ordinals);
  EXPECT_EQ(GSZ().GetJSRaw(&fromOrdinals), kGoldenGraph) << "enumerations read by ordinal as by name";

  std::string indented;
  ASSERT_TRUE(GSZ().SaveObjectGetJS(&graph, Path("indented.json"), indented));
  EXPECT_EQ(Content(Path("indented.json")), indented);
  EXPECT_EQ(indented.rfind("{\n  \"Name\": \"Graph \xC3\xA9\\/1\",\n  \"Count\": 42,", 0), 0u);
  const std::string escaped = GSZ().GetJS(&graph);
  EXPECT_EQ(escaped.rfind("{\n  \"Name\": \"Graph \\u00E9\\/1\",", 0), 0u);
  TGraph fromIndented;
  GSZ().Loadobject(&fromIndented, Path("indented.json"));
  // Loading strips the indentation, so the reloaded graph serializes back to the compact golden
  // text.
  EXPECT_EQ(GSZ().GetJSRaw(&fromIndented), kGoldenGraph);
}

// ---- files
// ---------------------------------------------------------------------------------------------------------------

TEST_F(JSerialFiles, SaveObjectMakesTheFolderAndReplacesTheFile) {
  TPerson p;
  p.Name = "Ann";
  const std::string file = Path("new/deeper/p.json");
  ASSERT_TRUE(GSZ().SaveObject(&p, file));
  EXPECT_EQ(Content(file), R"({"Name":"Ann","Age":0,"Note":""})");
  p.Name = "Bob";
  ASSERT_TRUE(GSZ().SaveObject(&p, file));
  EXPECT_EQ(Content(file), R"({"Name":"Bob","Age":0,"Note":""})");
  // One entry after two saves shows the replacement went through without leaving a temporary file
  // beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(Path("new/deeper")), fs::directory_iterator()), 1)
      << "no temporary file is left";
  // A successful save logs nothing.
  EXPECT_TRUE(TextsUpToMarker().empty());
}

TEST_F(JSerialFiles, SaveObjectThatCannotWriteLogsAndGivesFalse) {
  TPerson p;
  fs::create_directories(Path("taken"));
  // A folder at the target path makes the save return false, and the folder is left standing.
  EXPECT_FALSE(GSZ().SaveObject(&p, Path("taken")));
  EXPECT_TRUE(fs::is_directory(Path("taken")));
  // A name with no folder part fails while creating its folder, logged with an empty folder name.
  EXPECT_FALSE(GSZ().SaveObject(&p, "bare-name.json"));
  EXPECT_FALSE(fs::exists("bare-name.json"));
  const std::vector<std::string> texts = TextsUpToMarker();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "Stringtofile = Cannot create file \"" + Path("taken") + "\". Is a directory");
  EXPECT_EQ(texts[1], "Stringtofile = Unable to create directory \"\"");
  // StringtoFile reports 0 on success and -1 on failure.
  EXPECT_EQ(StringtoFile("x", Path("ok.txt")), 0);
  EXPECT_EQ(StringtoFile("x", Path("taken")), -1);
}

// A missing, empty or white-space-only file returns empty text, leaves the object as it was and
// logs "Could not load" once per file. A file with broken JSON raises instead.
TEST_F(JSerialFiles, LoadobjectWithoutUsableTextLogsCouldNotLoad) {
  Put(Path("empty.json"), "");
  Put(Path("blank.json"), " \r\n\t ");
  const std::vector<std::string> names = {Path("missing.json"), Path("empty.json"), Path("blank.json")};
  TPerson p;
  p.Name = "kept";
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(GSZ().Loadobject(&p, name), "");
  }
  EXPECT_EQ(p.Name, "kept");
  std::vector<std::string> expected;
  for (const std::string& name : names) expected.push_back("Could not load = " + name);
  EXPECT_EQ(TextsUpToMarker(), expected);
  Put(Path("broken.json"), "{\"Name\":");
  EXPECT_THROW(GSZ().Loadobject(&p, Path("broken.json")), EJsonDeserializeError);
}

TEST_F(JSerialFiles, AFileThatCannotBeReadRaisesItsReasonInsteadOfLoadingNothing) {
  const std::string file = Path("locked.json");
  Put(file, R"({"Name":"Ann"})");
  // Mode 0 leaves the file unreadable, so opening it fails for a reason other than absence.
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  TPerson p;
  p.Name = "kept";
  {
    testsupport::TWithoutFileRights withoutRights;
    EXPECT_EQ(testsupport::MessageOf<EFOpenError>([&] { GSZ().LoadJSFile(file); }),
              "Cannot open file \"" + file + "\". Permission denied");
    EXPECT_THROW(GSZ().Loadobject(&p, file), EFOpenError);
  }
  EXPECT_EQ(p.Name, "kept");
  // The open error propagates to the caller and is not logged as a missing file.
  EXPECT_TRUE(TextsUpToMarker().empty()) << "it is no missing file: nothing logs \"Could not load\"";
}

// StringtoFile writes UTF-8 without a byte-order mark. StringFromFile drops a leading mark, and
// each marked file here reads back as "{}". On failure it returns -1 and leaves its output
// argument untouched.
TEST_F(JSerialFiles, TextFilesReadBackAsTheyWereWritten) {
  const std::string text =
      "{\"Name\":\"Gr\xC3\xBC\xC3\x9F"
      "e \xE2\x82\xAC\"}";
  ASSERT_EQ(StringtoFile(text, Path("utf8.json")), 0);
  EXPECT_EQ(Content(Path("utf8.json")), text) << "UTF-8, no mark, nothing added";
  std::string read = "old";
  EXPECT_EQ(StringFromFile(read, Path("utf8.json")), 0);
  EXPECT_EQ(read, text);
  Put(Path("bom.json"), "\xEF\xBB\xBF{}");
  EXPECT_EQ(StringFromFile(read, Path("bom.json")), 0);
  EXPECT_EQ(read, "{}");
  Put(Path("utf16.json"), std::string("\xFF\xFE{\0}\0", 6));
  EXPECT_EQ(StringFromFile(read, Path("utf16.json")), 0);
  EXPECT_EQ(read, "{}");
  EXPECT_EQ(StringFromFile(read, Path("missing.json")), -1);
  EXPECT_EQ(read, "{}");
  EXPECT_EQ(StringFromFile(read, FDir), -1) << "a folder is no file";
  TPerson p;
  GSZ().Loadobject(&p, Path("utf8.json"));
  EXPECT_EQ(p.Name,
            "Gr\xC3\xBC\xC3\x9F"
            "e \xE2\x82\xAC");
  EXPECT_EQ(GSZ().LoadJSFile(Path("missing.json")), "");
}

TEST(JSerial, OptionsSteerTheOperation) {
  TPerson p;
  p.Name = "n";
  // makeso builds options bound to the object. Properties named in ExProps are left out, and ExAll
  // leaves out every property.
  std::unique_ptr<tSerializeroptions> options = GSZ().makeso(&p);
  EXPECT_EQ(options->aObject(), &p);
  options->ExProps().Add("Age");
  options->ExProps().Add("Note");
  EXPECT_EQ(GSZ().GetJSRaw(&p, options.get()), R"({"Name":"n"})");
  options->ExAll();
  EXPECT_EQ(GSZ().GetJSRaw(&p, options.get()), "{}");
  TJSerial facade;
  // A facade whose so field is set uses those options for calls that pass none, including a call
  // with an explicit null.
  facade.so = options.get();
  EXPECT_EQ(facade.GetJSRaw(&p), "{}") << "so serves operations without options";
  EXPECT_EQ(facade.GetJS(&p, nullptr), "{}");
  EXPECT_EQ(options->JS(), "{}") << "GetJS fills the options' JS";
  // Clean removes every double quote, so "a"b" becomes ab.
  EXPECT_EQ(TJSerial::Clean("\"a\"b\""), "ab");
}

TEST(JSerial, GetJSGivesNothingWhenTheSerializerFails) {
  std::vector<std::unique_ptr<TNode>> chain;
  // A chain of 1000 nodes linked through Next is nested too deep for the serializer.
  for (int i = 0; i < 1000; ++i) {
    chain.push_back(New<TNode>());
    if (i > 0) chain[i - 1]->Next = chain[i].get();
  }
  // The GetJS calls swallow the nesting failure and return empty text, while SaveObject lets
  // EJsonNestingError through before any file is written.
  EXPECT_EQ(GSZ().GetJS(chain.front().get()), "");
  EXPECT_EQ(GSZ().GetJSRaw(chain.front().get()), "");
  EXPECT_THROW(GSZ().SaveObject(chain.front().get(), "/tmp/never-written.json"), EJsonNestingError);
}

// ---- running out of memory
// ------------------------------------------------------------------------------------------

namespace {
using JSerialOutOfMemory = testsupport::TTempFolderTest;
}  // namespace

TEST_F(JSerialOutOfMemory, SavesAndLoadsThatRunOutOfMemoryFailAsSuchAndKeepTheFile) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The skip leaves the rest of the body unreached under a sanitizer.
  GTEST_SKIP() << "a sanitizer reserves far more address space than the limit leaves";
#endif
  // Each runs in a child process under an address-space limit that leaves room for one copy of a 120 MB string.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string outcome;
  };
  const std::string file = Path("saved.json");
  // Each case names the operation run in the child and the outcome it reports. TAO::Save reports
  // false where the others report bad_alloc. In every case the earlier file must keep its exact
  // bytes.
  const std::vector<Case> cases = {
      {"GSZ().SaveObject", {"save", "gsz", file}, "bad_alloc"},
      {"TAO::Save", {"save", "tao", file}, "false"},
      {"tXJOps::SaveObject", {"save", "ops", file}, "bad_alloc"},
      {"XPersistence::SaveSettingsToFile", {"save", "engine", file}, "bad_alloc"},
      {"GSZ().LoadobjectJS of valid JSON", {"load"}, "bad_alloc"},
  };
  const std::string previous = R"({"N":7,"Note":"kept"})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(file, previous);
    EXPECT_EQ(testsupport::RunUnderLimits(c.args), c.outcome);
    EXPECT_EQ(Content(file), previous) << "the file is kept byte for byte";
    EXPECT_EQ(std::distance(fs::directory_iterator(FDir), fs::directory_iterator()), 1) << "no temporary file is left";
  }
}

// ---- downloads
// -------------------------------------------------------------------------------------------------------------

class JSerialDownload : public JSerialFiles {
 protected:
  void SetUp() override {
    JSerialFiles::SetUp();
    // Every download test talks to this local server. The target starts as "previous", so a failed
    // download can be told from a successful one.
    FServer.Start();
    FTarget = Path("target.bin");
    Put(FTarget, "previous");
    // A 1000-byte cap and a one-second stall limit let the cases hit both limits quickly.
    FFacade.DownloadMaxBytes = 1000;
    FFacade.DownloadStallSeconds = 1;
  }
  peers::TFileServerPeer FServer;
  TJSerial FFacade;
  std::string FTarget;
};

TEST_F(JSerialDownload, StatusTwoHundredReplacesTheTargetAndAnythingElseLeavesIt) {
  struct Case {
    const char* name;
    peers::TRoute route;
    bool ok;
    std::string line;  // what the facade's logger says, the address or the reason following
  };
  // A 1001-byte body is one byte over the cap and fails, while a body of exactly 1000 bytes
  // succeeds. The body with NUL bytes must reach the file unchanged.
  const std::vector<Case> cases = {
      {"not found", {404, "no", 0, 0, 0}, false, "Failed to download "},
      {"a body over the cap", {200, std::string(1001, 'b'), 0, 0, 0}, false, "Error downloading "},
      {"a server that stops sending", {200, "late", 3000, 0, 0}, false, "Error downloading "},
      {"slow but steady", {200, std::string(1000, 's'), 0, 200, 150}, true, "Downloaded "},
      {"ok", {200, std::string("\0\x01body", 6), 0, 0, 0}, true, "Downloaded "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(FTarget, "previous");
    // The broker is cleared so each case sees only its own log line.
    FBroker->Clear();
    FServer.Route("/file", c.route);
    const std::string url = FServer.Url("/file");
    EXPECT_EQ(FFacade.downloadfile(url, FTarget), c.ok);
    EXPECT_EQ(Content(FTarget), c.ok ? c.route.Body : "previous");
    const std::vector<std::string> texts = TextsUpToMarker();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind(c.line, 0), 0u) << texts[0];
    // The error line goes on with a reason, so only its prefix is compared; the other lines are
    // the prefix followed by the address.
    if (c.line != "Error downloading ") {
      EXPECT_EQ(texts[0], c.line + url);
    }
  }
}

TEST_F(JSerialDownload, OnlyHttpAndHttpsAreFetchedAndAnUnwritableTargetFails) {
  // A file: address is refused, and no target file is created.
  EXPECT_FALSE(FFacade.downloadfile("file://" + FTarget, Path("copy.bin")));
  EXPECT_FALSE(fs::exists(Path("copy.bin")));
  FServer.Route("/file", {200, "body", 0, 0, 0});
  // A good download into a folder that does not exist fails, as does an address where the
  // connection cannot be made. Neither touches the existing target.
  EXPECT_FALSE(FFacade.downloadfile(FServer.Url("/file"), Path("no/such/folder/x.bin")));
  EXPECT_FALSE(FFacade.downloadfile("http://127.0.0.1:1/", FTarget));
  EXPECT_EQ(Content(FTarget), "previous");
  EXPECT_TRUE(FFacade.downloadfile(FServer.Url("/file"), FTarget));
  EXPECT_EQ(Content(FTarget), "body");
}
