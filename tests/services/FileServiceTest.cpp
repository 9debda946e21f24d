/*
 * Exercises the file-service proxy against a real service host seeded with three files under
 * /srv/vorn/docs. It checks the contract's shape and makes one call per operation, comparing each
 * call's exact request. It also checks the failures the host can report and how a missing entry
 * comes back. The main test's cases run in list order and depend on each other. Later downloads,
 * renames and deletes act on files that earlier cases uploaded or created, so reordering the cases
 * breaks later checks. The helpers turn expected text into the escaped form the JSON writer emits,
 * read a returned stream from its start, and collect entry names from a listing.
 */
#include "services/FileService.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ServiceHostFixture.h"
#include "rtl/core/SysUtils.h"

namespace {

using namespace services;
using peers::TServiceFailure;
using rtl::TBytes;
using testsupport::TServiceHostTest;

// Text as it stands inside the JSON body: the framework's writer puts a reverse solidus before every "/".
std::string Esc(const std::string& s) {
  // Every slash is replaced, not only the first. For example, "/srv/vorn" becomes "\/srv\/vorn",
  // matching the expected JSON bodies below.
  return rtl::StringReplace(s, "/", "\\/", rtl::rfReplaceAll);
}

// Reads from position 0 wherever the stream was left, so the whole content is compared and not
// just what remains after the current position.
std::string BytesOf(rtl::TStream& stream) {
  stream.SetPosition(0);
  const TBytes bytes = stream.ReadBytes(stream.Size());
  return std::string(bytes.begin(), bytes.end());
}

// Keeps the listing's own order, so the expected vectors also check the order in which the host
// returns entries.
std::vector<std::string> Names(const tbsFileList& list) {
  std::vector<std::string> names;
  for (int i = 0; i < list.files->Count(); ++i) names.push_back((*list.files)[i]->FullFN);
  return names;
}

class FileService : public TServiceHostTest {
 protected:
  // The seeded tree gives the listings something to filter. A recursive *.txt search finds a.txt
  // and sub/c.txt. A *.md search finds only b.md. A folder search finds only sub.
  void SetUp() override {
    TServiceHostTest::SetUp();
    FHost->PutFile("/srv/vorn/docs/a.txt", "alpha");
    FHost->PutFile("/srv/vorn/docs/b.md", "beta");
    FHost->PutFile("/srv/vorn/docs/sub/c.txt", "gamma");
    // Files is the host's base address for its file tree. The expected URLs are built on it, and
    // GetPathMap shows that the host maps it to /srv/vorn/.
    Files = FHost->FilesUrl();
    Svc = FClient->xdc()->Service<IFileService>();
  }

  std::string Files;
  std::unique_ptr<IFileService> Svc;
};

TEST(FileServiceContract, CarriesItsIdentifierRouteAndOperationsInDeclarationOrder) {
  const rtl::TServiceContract& c = IFileService::Contract();
  EXPECT_EQ(c.Name, "IFileService");
  EXPECT_EQ(rtl::GUIDToString(c.Guid), "{22C97C55-A79D-444B-9DC0-4A7C349EC5B3}");
  EXPECT_EQ(c.RouteSegment(), "FileService");
  const std::vector<std::string> expected = {"GetFiles",   "CreateTextFile", "UploadfileAUtoName",
                                             "GetFolders", "GetServerDir",   "GetPathMap",
                                             "ToURL",      "ToPath",         "UploadURLText",
                                             "UploadURL",  "DownloadURL",    "DownloadURLText",
                                             "renameURL",  "DeleteURL",      "GetURL",
                                             "getURLDir",  "Createurl",      "UploadFileText",
                                             "Uploadfile", "DownloadFile",   "DownloadFileText",
                                             "renameFile", "DeleteFile",     "GetFile",
                                             "getFileDir", "CreateDir"};
  ASSERT_EQ(c.Operations.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(c.Operations[i].Name, expected[i]) << i;
    // GetServerDir is the only GET operation; every other operation is POST.
    EXPECT_EQ(c.Operations[i].Method(), expected[i] == "GetServerDir" ? "GET" : "POST") << expected[i];
  }
  EXPECT_NE(rtl::FindServiceType(c.Guid), nullptr) << "registered by the module's start-up step";
}

TEST_F(FileService, EveryOperationSendsItsRequestWithBothHeadersAndReadsItsResult) {
  SetWsCurGuid("9a2b-guid");
  // A single stream serves UploadfileAUtoName, UploadURL and Uploadfile. Its bytes include a zero,
  // so the body must travel as raw octets and not as text.
  rtl::TBytesStream upload(TBytes{'r', 0, 0xFF, '\n'});
  // The length 4 is passed explicitly because the second byte is zero; building the string from
  // the literal alone would stop there.
  const std::string uploaded("r\0\xFF\n", 4);
  struct Case {
    const char* Operation;
    std::function<void()> Call;  // with the checks of the result
    std::string Query, Body, ContentType;
  };
  const std::string json = "application/json";
  const std::vector<Case> cases = {
      {"GetFiles",
       [&] {
         // The search is recursive with mask *.txt, so b.md is filtered out and c.txt is found in
         // the subfolder.
         const auto list = Svc->GetFiles("/srv/vorn/docs", "*.txt", true);
         ASSERT_NE(list, nullptr);
         EXPECT_EQ(Names(*list), (std::vector<std::string>{"/srv/vorn/docs/a.txt", "/srv/vorn/docs/sub/c.txt"}));
         EXPECT_EQ(list->root, "/srv/vorn/docs");
         EXPECT_TRUE(list->Exists);
         // url is the root translated through the host's path map. Because /srv/vorn/ maps to
         // Files, /srv/vorn/docs becomes Files + "docs".
         EXPECT_EQ(list->url, Files + "docs");
         EXPECT_GT(static_cast<double>(list->Checktime), 0);
       },
       "", R"({"apath":"\/srv\/vorn\/docs","amask":"*.txt","recurse":true})", json},
      {"CreateTextFile",
       [&] {
         const auto file = Svc->CreateTextFile("/srv/vorn/new.txt", "new text");
         ASSERT_NE(file, nullptr);
         EXPECT_EQ(file->FullFN, "/srv/vorn/new.txt");
         // 8 is the byte length of "new text".
         EXPECT_EQ(file->Size, 8);
         EXPECT_EQ(file->ext, ".txt");
         EXPECT_EQ(file->attr, 32);
         EXPECT_TRUE(file->Exists);
         EXPECT_FALSE(file->IsDir);
         EXPECT_EQ(FHost->File("/srv/vorn/new.txt"), "new text");
       },
       "", R"({"afile":"\/srv\/vorn\/new.txt","acontent":"new text"})", json},
      {"UploadfileAUtoName",
       [&] {
         // The host chooses the name. In a fresh host the first auto-named upload becomes upload1
         // under uploads, with the extension given here. The extension travels in the query and
         // the stream as the body.
         const auto path = Svc->UploadfileAUtoName(&upload, ".bin");
         ASSERT_NE(path, nullptr);
         EXPECT_EQ(path->FullFN, "/srv/vorn/uploads/upload1.bin");
         EXPECT_EQ(path->URL, Files + "uploads/upload1.bin");
         EXPECT_EQ(path->Error, "");
         EXPECT_EQ(FHost->File("/srv/vorn/uploads/upload1.bin"), uploaded);
       },
       "aExt=.bin", uploaded, "application/octet-stream"},
      {"GetFolders",
       [&] {
         // Only folders are listed, so the two files in docs do not appear.
         const auto list = Svc->GetFolders("/srv/vorn/docs", true);
         ASSERT_NE(list, nullptr);
         EXPECT_EQ(Names(*list), (std::vector<std::string>{"/srv/vorn/docs/sub"}));
         EXPECT_TRUE((*list->files)[0]->IsDir);
       },
       "", R"({"apath":"\/srv\/vorn\/docs","recurse":true})", json},
      {"GetServerDir", [&] { EXPECT_EQ(Svc->GetServerDir(), "/srv/vorn"); }, "", "", ""},
      {"GetPathMap", [&] { EXPECT_EQ(Svc->GetPathMap(), Files + "=/srv/vorn/"); }, "", "", ""},
      {"ToURL", [&] { EXPECT_EQ(Svc->ToURL("/srv/vorn/docs/a.txt"), Files + "docs/a.txt"); }, "",
       R"({"aPath":"\/srv\/vorn\/docs\/a.txt"})", json},
      {"ToPath", [&] { EXPECT_EQ(Svc->ToPath(Files + "docs/a.txt"), "/srv/vorn/docs/a.txt"); }, "",
       R"({"aURL":")" + Esc(Files) + R"(docs\/a.txt"})", json},
      {"UploadURLText",
       [&] {
         // Writes the file that DownloadURLText, renameURL and DeleteURL use later.
         EXPECT_TRUE(Svc->UploadURLText(Files + "web/w.txt", "web"));
         EXPECT_EQ(FHost->File("/srv/vorn/web/w.txt"), "web");
       },
       "", R"({"aURL":")" + Esc(Files) + R"(web\/w.txt","acontent":"web"})", json},
      {"UploadURL",
       [&] {
         // Because the stream is the body, the URL argument travels in the query, percent-encoded:
         // ':' becomes %3A and '/' becomes %2F.
         EXPECT_TRUE(Svc->UploadURL(&upload, Files + "web/raw.bin"));
         EXPECT_EQ(FHost->File("/srv/vorn/web/raw.bin"), uploaded);
       },
       "aURL=" +
           rtl::StringReplace(rtl::StringReplace(Files, ":", "%3A", rtl::rfReplaceAll), "/", "%2F", rtl::rfReplaceAll) +
           "web%2Fraw.bin",
       uploaded, "application/octet-stream"},
      {"DownloadURL",
       [&] {
         // Reads back the bytes that the UploadURL case wrote just before.
         const auto stream = Svc->DownloadURL(Files + "web/raw.bin");
         ASSERT_NE(stream, nullptr);
         EXPECT_EQ(BytesOf(*stream), uploaded);
       },
       "", R"({"aURL":")" + Esc(Files) + R"(web\/raw.bin"})", json},
      {"DownloadURLText", [&] { EXPECT_EQ(Svc->DownloadURLText(Files + "web/w.txt"), "web"); }, "",
       R"({"aURL":")" + Esc(Files) + R"(web\/w.txt"})", json},
      {"renameURL",
       [&] {
         // The new name is relative, so w.txt is renamed within its own folder. The old path must
         // then be gone.
         const auto file = Svc->renameURL(Files + "web/w.txt", "w2.txt");
         ASSERT_NE(file, nullptr);
         EXPECT_EQ(file->FullFN, "/srv/vorn/web/w2.txt");
         EXPECT_EQ(FHost->File("/srv/vorn/web/w.txt"), std::nullopt);
       },
       "", R"({"aurl":")" + Esc(Files) + R"(web\/w.txt","aNewURL":"w2.txt"})", json},
      {"DeleteURL", [&] { EXPECT_TRUE(Svc->DeleteURL(Files + "web/w2.txt")); }, "",
       R"({"aUrl":")" + Esc(Files) + R"(web\/w2.txt"})", json},
      {"GetURL",
       [&] {
         // 5 is the length of "alpha", the content seeded in SetUp.
         const auto file = Svc->GetURL(Files + "docs/a.txt");
         ASSERT_NE(file, nullptr);
         EXPECT_EQ(file->FullFN, "/srv/vorn/docs/a.txt");
         EXPECT_EQ(file->Size, 5);
         EXPECT_EQ(file->url, Files + "docs/a.txt");
       },
       "", R"({"aurl":")" + Esc(Files) + R"(docs\/a.txt"})", json},
      {"getURLDir",
       [&] {
         // With no recursion and mask *, the files and the subfolder are all listed, the subfolder
         // as one entry.
         const auto list = Svc->getURLDir(Files + "docs", "*", false);
         ASSERT_NE(list, nullptr);
         EXPECT_EQ(Names(*list),
                   (std::vector<std::string>{"/srv/vorn/docs/a.txt", "/srv/vorn/docs/b.md", "/srv/vorn/docs/sub"}));
       },
       "", R"({"aurl":")" + Esc(Files) + R"(docs","amask":"*","recurse":false})", json},
      {"Createurl",
       [&] {
         // Creates a folder from an address, which maps to /srv/vorn/made. The entry reports
         // IsDir, and attr is 16 here where a created file showed 32.
         const auto file = Svc->Createurl(Files + "made");
         ASSERT_NE(file, nullptr);
         EXPECT_TRUE(file->IsDir);
         EXPECT_EQ(file->attr, 16);
         EXPECT_TRUE(FHost->HasFolder("/srv/vorn/made"));
       },
       "", R"({"aurl":")" + Esc(Files) + R"(made"})", json},
      {"UploadFileText", [&] { EXPECT_TRUE(Svc->UploadFileText("/srv/vorn/t.txt", "text")); }, "",
       R"({"aPath":"\/srv\/vorn\/t.txt","acontent":"text"})", json},
      {"Uploadfile",
       [&] {
         // As with UploadURL, the target path travels percent-encoded in the query and the bytes
         // go in the body.
         EXPECT_TRUE(Svc->Uploadfile(&upload, "/srv/vorn/u.bin"));
         EXPECT_EQ(FHost->File("/srv/vorn/u.bin"), uploaded);
       },
       "afile=%2Fsrv%2Fvorn%2Fu.bin", uploaded, "application/octet-stream"},
      {"DownloadFile",
       [&] {
         // Reads the file that the Uploadfile case wrote.
         const auto stream = Svc->DownloadFile("/srv/vorn/u.bin");
         ASSERT_NE(stream, nullptr);
         EXPECT_EQ(BytesOf(*stream), uploaded);
       },
       "", R"({"aPath":"\/srv\/vorn\/u.bin"})", json},
      {"DownloadFileText", [&] { EXPECT_EQ(Svc->DownloadFileText("/srv/vorn/t.txt"), "text"); }, "",
       R"({"aPath":"\/srv\/vorn\/t.txt"})", json},
      {"renameFile",
       [&] {
         // Unlike renameURL, the second argument is a full path, although it is still sent under
         // the key aNewURL. It renames t.txt, which the UploadFileText case wrote.
         const auto file = Svc->renameFile("/srv/vorn/t.txt", "/srv/vorn/t2.txt");
         ASSERT_NE(file, nullptr);
         EXPECT_EQ(file->FullFN, "/srv/vorn/t2.txt");
       },
       "", R"({"aPath":"\/srv\/vorn\/t.txt","aNewURL":"\/srv\/vorn\/t2.txt"})", json},
      {"DeleteFile",
       [&] {
         // Deletes the file the previous case produced by renaming.
         EXPECT_TRUE(Svc->DeleteFile("/srv/vorn/t2.txt"));
         EXPECT_EQ(FHost->File("/srv/vorn/t2.txt"), std::nullopt);
       },
       "", R"({"aPath":"\/srv\/vorn\/t2.txt"})", json},
      {"GetFile",
       [&] {
         // b.md was never rewritten after SetUp, so its write and create times are expected to be
         // equal.
         const auto file = Svc->GetFile("/srv/vorn/docs/b.md");
         ASSERT_NE(file, nullptr);
         EXPECT_EQ(file->ext, ".md");
         EXPECT_EQ(file->Size, 4);
         EXPECT_FALSE(file->WriteTimeS.empty());
         EXPECT_EQ(file->svWriteTime, file->svCreateTime);
       },
       "", R"({"aPath":"\/srv\/vorn\/docs\/b.md"})", json},
      {"getFileDir",
       [&] {
         // Non-recursive with mask *.md, so only b.md matches.
         const auto list = Svc->getFileDir("/srv/vorn/docs", "*.md", false);
         ASSERT_NE(list, nullptr);
         EXPECT_EQ(Names(*list), (std::vector<std::string>{"/srv/vorn/docs/b.md"}));
       },
       "", R"({"aPath":"\/srv\/vorn\/docs","amask":"*.md","recurse":false})", json},
      {"CreateDir",
       [&] {
         // Same as Createurl but given a path; the JSON key here is apath, written in lower case.
         const auto file = Svc->CreateDir("/srv/vorn/newdir");
         ASSERT_NE(file, nullptr);
         EXPECT_TRUE(file->IsDir);
         EXPECT_TRUE(FHost->HasFolder("/srv/vorn/newdir"));
       },
       "", R"({"apath":"\/srv\/vorn\/newdir"})", json},
  };
  // Fails if the contract gains an operation that has no case here.
  ASSERT_EQ(cases.size(), IFileService::Contract().Operations.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Operation);
    // Counting around each call, rather than once at the end, ties the one-request rule to each
    // operation.
    const std::size_t before = FHost->Requests().size();
    c.Call();
    EXPECT_EQ(FHost->Requests().size(), before + 1) << "one request per call";
    const peers::TServiceRequest r = Last();
    // This is the same GET/POST split that the contract test asserts.
    EXPECT_EQ(r.Method, std::string(c.Operation) == "GetServerDir" ? "GET" : "POST");
    EXPECT_EQ(r.Path, std::string("/Demo/FileService/") + c.Operation);
    EXPECT_EQ(r.Query, c.Query);
    EXPECT_EQ(r.Body, c.Body);
    // GetServerDir and GetPathMap send no body and so no Content-Type. Uploads send octet-stream,
    // and the rest send JSON.
    EXPECT_EQ(r.Header("Content-Type"), c.ContentType);
    EXPECT_EQ(r.Header("wsg"), "9a2b-guid");
    EXPECT_EQ(r.Header("CPU"), MachineName());
  }
}

TEST_F(FileService, NotFoundServerErrorAndAClosedConnectionReachTheCaller) {
  struct Case {
    const char* Name;
    TServiceFailure Failure;
    std::function<void()> Call;
    long Status;  // of the request error; -1 when none is raised
  };
  // For an entry or a listing, a 404 gives a null result and raises nothing. For text and
  // downloads, it raises with status 404. A 500 always raises, and a closed connection raises with
  // status 0.
  const std::vector<Case> cases = {
      {"404 for an entry: no entry", TServiceFailure::NotFound,
       [&] { EXPECT_EQ(Svc->GetFile("/srv/vorn/docs/a.txt"), nullptr); }, -1},
      {"404 for a listing: no listing", TServiceFailure::NotFound,
       [&] { EXPECT_EQ(Svc->GetFiles("/srv/vorn", "*", false), nullptr); }, -1},
      {"404 for text", TServiceFailure::NotFound, [&] { Svc->GetServerDir(); }, 404},
      {"404 for a download", TServiceFailure::NotFound, [&] { Svc->DownloadFile("/srv/vorn/docs/a.txt"); }, 404},
      {"500 for an entry", TServiceFailure::ServerError, [&] { Svc->GetFile("/srv/vorn/docs/a.txt"); }, 500},
      {"500 for text", TServiceFailure::ServerError, [&] { Svc->GetServerDir(); }, 500},
      {"closed connection", TServiceFailure::Close, [&] { Svc->GetServerDir(); }, 0},
      {"closed connection for an entry", TServiceFailure::Close, [&] { Svc->GetFile("/srv/vorn/docs/a.txt"); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Makes the host fail every operation in the given way until it is set back to None.
    FHost->Fail("*", c.Failure);
    try {
      c.Call();
      // Reached only when no exception was thrown, which only the cases with status -1 allow.
      EXPECT_EQ(c.Status, -1) << "no error";
    } catch (const rtl::EServiceRequestError& e) {
      EXPECT_EQ(e.StatusCode(), c.Status);
      // The message must name the request address, made of the host's base URL and the FileService
      // route.
      EXPECT_NE(e.Message().find(FHost->BaseUrl() + "/FileService/"), std::string::npos) << e.Message();
      // A closed connection has no HTTP status, so the status text is looked for only when it is
      // positive.
      if (c.Status > 0) {
        EXPECT_NE(e.Message().find("status " + std::to_string(c.Status)), std::string::npos) << e.Message();
      }
    }
  }
  // Without this reset the last failure mode would still apply to the call below.
  FHost->Fail("*", TServiceFailure::None);
  EXPECT_EQ(Svc->GetServerDir(), "/srv/vorn") << "the proxy works on after failures";
}

// A missing file is not a 404. The host answers with an entry whose Exists is false and whose
// Error is set, and deleting that path returns false.
TEST_F(FileService, AnEntryThatDoesNotExistComesAsSuchWithItsError) {
  const auto file = Svc->GetFile("/srv/vorn/none.txt");
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(file->Exists);
  EXPECT_EQ(file->Error, "File not found");
  EXPECT_FALSE(Svc->DeleteFile("/srv/vorn/none.txt"));
}

}  // namespace
