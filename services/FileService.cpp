/*
 * Builds the IFileService contract once and implements its proxy over Call. Plain results come
 * from the call's Value and stream results from its Stream. Object results go through Take, with
 * the class that the contract names for the operation. The contract's ObjectReader fills a given
 * object from persisted JSON and raises when the parser refuses it. The start-up step registers
 * the contract; the final step only empties the two module texts.
 */
#include "services/FileService.h"

#include "rtl/core/SysUtils.h"
#include "xJson/lib/XJson.h"

namespace services {

using namespace rtl;

// Defined here for the header's extern declarations; no code in this file sets them, and
// FinalizeFileServiceModule empties both.
std::string FileServiceURL;
std::string FileServiceDataDir;

namespace {

// Fills an object the caller already holds rather than making one. A false result from xjtoObject
// becomes an Exception, so a failed read surfaces as an error, not a return value.
void ReadObject(const std::string& json, TObject& target) {
  if (!xjson::xjtoObject(json, &target)) throw Exception("the persisted JSON could not be read");
}

TServiceContract MakeContract() {
  using K = TServiceKind;
  const TServiceVerb post = TServiceVerb::Post;
  const TServiceVerb unmarked = TServiceVerb::Unmarked;
  // Parameter makers: text and flag differ only in kind. query is a text parameter with its third
  // field set to true, used only beside the stream parameter of the three upload operations.
  const auto text = [](const char* name) { return TServiceParam{name, K::String, false}; };
  const auto flag = [](const char* name) { return TServiceParam{name, K::Boolean, false}; };
  const auto query = [](const char* name) { return TServiceParam{name, K::String, true}; };
  // In each of the three operations that take it, the stream parameter comes first and the query
  // parameter after it; the proxies pass their arguments in that same order.
  const TServiceParam stream{"astream", K::Stream, false};
  // Class descriptors that each object-returning entry carries as its last field.
  const TClassInfo* file = TbsFile::StaticClass();
  const TClassInfo* list = tbsFileList::StaticClass();
  const TClassInfo* path = TBsFilePath::StaticClass();
  TServiceContract c;
  c.Name = "IFileService";
  c.Guid = StringToGUID("{22C97C55-A79D-444B-9DC0-4A7C349EC5B3}");
  // Names are matched by the proxies' string literals, spelled and cased exactly as here
  // (renameURL, Createurl, UploadfileAUtoName). GetServerDir is the only Get; GetPathMap, ToURL
  // and ToPath are Unmarked, and all others are Post.
  c.Operations = {
      {"GetFiles", post, {text("apath"), text("amask"), flag("recurse")}, K::Object, list},
      {"CreateTextFile", post, {text("afile"), text("acontent")}, K::Object, file},
      {"UploadfileAUtoName", post, {stream, query("aExt")}, K::Object, path},
      {"GetFolders", post, {text("apath"), flag("recurse")}, K::Object, list},
      {"GetServerDir", TServiceVerb::Get, {}, K::String, nullptr},
      {"GetPathMap", unmarked, {}, K::String, nullptr},
      {"ToURL", unmarked, {text("aPath")}, K::String, nullptr},
      {"ToPath", unmarked, {text("aURL")}, K::String, nullptr},
      {"UploadURLText", post, {text("aURL"), text("acontent")}, K::Boolean, nullptr},
      {"UploadURL", post, {stream, query("aURL")}, K::Boolean, nullptr},
      {"DownloadURL", post, {text("aURL")}, K::Stream, nullptr},
      {"DownloadURLText", post, {text("aURL")}, K::String, nullptr},
      {"renameURL", post, {text("aurl"), text("aNewURL")}, K::Object, file},
      {"DeleteURL", post, {text("aUrl")}, K::Boolean, nullptr},
      {"GetURL", post, {text("aurl")}, K::Object, file},
      {"getURLDir", post, {text("aurl"), text("amask"), flag("recurse")}, K::Object, list},
      {"Createurl", post, {text("aurl")}, K::Object, file},
      {"UploadFileText", post, {text("aPath"), text("acontent")}, K::Boolean, nullptr},
      {"Uploadfile", post, {stream, query("afile")}, K::Boolean, nullptr},
      {"DownloadFile", post, {text("aPath")}, K::Stream, nullptr},
      {"DownloadFileText", post, {text("aPath")}, K::String, nullptr},
      {"renameFile", post, {text("aPath"), text("aNewURL")}, K::Object, file},
      {"DeleteFile", post, {text("aPath")}, K::Boolean, nullptr},
      {"GetFile", post, {text("aPath")}, K::Object, file},
      {"getFileDir", post, {text("aPath"), text("amask"), flag("recurse")}, K::Object, list},
      {"CreateDir", post, {text("apath")}, K::Object, file},
  };
  // Gives the contract ReadObject as its reader of objects; the DB contract sets none, as none of
  // its operations return objects.
  c.ObjectReader = ReadObject;
  return c;
}

}  // namespace

const TServiceContract& IFileService::Contract() {
  static const TServiceContract contract = MakeContract();
  return contract;
}

using P = IFileService::TProxy;

// Take receives the whole call result, not just its Value, and yields the object as a unique_ptr
// of the requested class.
std::unique_ptr<tbsFileList> P::GetFiles(const std::string& apath, const std::string& amask, bool recurse) {
  return Take<tbsFileList>(Call("GetFiles", {apath, amask, recurse}));
}

std::unique_ptr<TbsFile> P::CreateTextFile(const std::string& afile, const std::string& acontent) {
  return Take<TbsFile>(Call("CreateTextFile", {afile, acontent}));
}

// Arguments go in the contract's order: the stream, then the query parameter aExt.
std::unique_ptr<TBsFilePath> P::UploadfileAUtoName(TStream* astream, const std::string& aExt) {
  return Take<TBsFilePath>(Call("UploadfileAUtoName", {astream, aExt}));
}

std::unique_ptr<tbsFileList> P::GetFolders(const std::string& apath, bool recurse) {
  return Take<tbsFileList>(Call("GetFolders", {apath, recurse}));
}

// The contract lists no parameters, so Call gets the name alone.
std::string P::GetServerDir() {
  return Call("GetServerDir").Value.AsString();
}

std::string P::GetPathMap() {
  return Call("GetPathMap").Value.AsString();
}

std::string P::ToURL(const std::string& aPath) {
  return Call("ToURL", {aPath}).Value.AsString();
}

std::string P::ToPath(const std::string& aURL) {
  return Call("ToPath", {aURL}).Value.AsString();
}

bool P::UploadURLText(const std::string& aURL, const std::string& acontent) {
  return Call("UploadURLText", {aURL, acontent}).Value.AsBoolean();
}

bool P::UploadURL(TStream* astream, const std::string& aURL) {
  return Call("UploadURL", {astream, aURL}).Value.AsBoolean();
}

// The reply is taken from the result's Stream member; its Value is not read.
std::unique_ptr<TStream> P::DownloadURL(const std::string& aURL) {
  return Call("DownloadURL", {aURL}).Stream;
}

std::string P::DownloadURLText(const std::string& aURL) {
  return Call("DownloadURLText", {aURL}).Value.AsString();
}

std::unique_ptr<TbsFile> P::renameURL(const std::string& aurl, const std::string& aNewURL) {
  return Take<TbsFile>(Call("renameURL", {aurl, aNewURL}));
}

bool P::DeleteURL(const std::string& aUrl) {
  return Call("DeleteURL", {aUrl}).Value.AsBoolean();
}

std::unique_ptr<TbsFile> P::GetURL(const std::string& aurl) {
  return Take<TbsFile>(Call("GetURL", {aurl}));
}

std::unique_ptr<tbsFileList> P::getURLDir(const std::string& aurl, const std::string& amask, bool recurse) {
  return Take<tbsFileList>(Call("getURLDir", {aurl, amask, recurse}));
}

std::unique_ptr<TbsFile> P::Createurl(const std::string& aurl) {
  return Take<TbsFile>(Call("Createurl", {aurl}));
}

bool P::UploadFileText(const std::string& aPath, const std::string& acontent) {
  return Call("UploadFileText", {aPath, acontent}).Value.AsBoolean();
}

bool P::Uploadfile(TStream* astream, const std::string& afile) {
  return Call("Uploadfile", {astream, afile}).Value.AsBoolean();
}

std::unique_ptr<TStream> P::DownloadFile(const std::string& aPath) {
  return Call("DownloadFile", {aPath}).Stream;
}

std::string P::DownloadFileText(const std::string& aPath) {
  return Call("DownloadFileText", {aPath}).Value.AsString();
}

std::unique_ptr<TbsFile> P::renameFile(const std::string& aPath, const std::string& aNewURL) {
  return Take<TbsFile>(Call("renameFile", {aPath, aNewURL}));
}

bool P::DeleteFile(const std::string& aPath) {
  return Call("DeleteFile", {aPath}).Value.AsBoolean();
}

std::unique_ptr<TbsFile> P::GetFile(const std::string& aPath) {
  return Take<TbsFile>(Call("GetFile", {aPath}));
}

std::unique_ptr<tbsFileList> P::getFileDir(const std::string& aPath, const std::string& amask, bool recurse) {
  return Take<tbsFileList>(Call("getFileDir", {aPath, amask, recurse}));
}

std::unique_ptr<TbsFile> P::CreateDir(const std::string& apath) {
  return Take<TbsFile>(Call("CreateDir", {apath}));
}

// Registers the same static contract object that the proxies call through.
void InitializeFileServiceModule() {
  RegisterServiceType(IFileService::Contract());
}

// Empties the two texts; the registration made at start-up is left as it is.
void FinalizeFileServiceModule() {
  FileServiceURL.clear();
  FileServiceDataDir.clear();
}

}  // namespace services
