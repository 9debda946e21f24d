/*
 * Defines the file service's persistent types and the module's path map. Each class's Describe
 * lists the members that are published or public for the class registry. The path map keeps
 * "address=path" lines in a string list: Load replaces the lines and UpdatePathMap attaches a
 * parsed item to each, which Translate then applies in line order.
 * InitializeFileServiceTypesModule must run before PathMap returns anything. The file-entry list's
 * two server loaders share one helper that asks the database service's table reader for the table.
 */
#include "services/FileServiceTypes.h"

#include "logging/LogTest.h"
#include "rtl/core/DateUtils.h"
#include "rtl/core/SysUtils.h"
#include "rtl/os/Files.h"
#include "services/XDataDBService.h"

namespace services {

using namespace rtl;

namespace {

// Owned here and created at most once, by InitializeFileServiceTypesModule.
std::unique_ptr<tbsPathMap> gPathMap;

}  // namespace

// ---- file entries, listings, upload names --------------------------------------------------------------------------

TDateTime TbsFile::WriteTime() const {
  // Parses WriteTimeS on every call; svWriteTime is a separate field that this neither reads nor
  // updates, and the same holds for the other three accessors.
  return StrToDateTime(WriteTimeS);
}

TDateTime TbsFile::AccessTime() const {
  return StrToDateTime(AccessTimeS);
}

TDateTime TbsFile::CreateTime() const {
  return StrToDateTime(CreateTimeS);
}

TDateTime TbsFile::Checktime() const {
  return StrToDateTime(CheckTimeS);
}

void TbsFile::Describe(TClassBuilder<TbsFile>& b) {
  // The stored fields are published, while the four computed time accessors are registered with
  // public_ only.
  b.published("svWriteTime", &TbsFile::svWriteTime)
      .published("svAccessTime", &TbsFile::svAccessTime)
      .published("svCreateTime", &TbsFile::svCreateTime)
      .published("svCheckTime", &TbsFile::svCheckTime)
      .published("FullFN", &TbsFile::FullFN)
      .published("WriteTimeS", &TbsFile::WriteTimeS)
      .published("AccessTimeS", &TbsFile::AccessTimeS)
      .published("CreateTimeS", &TbsFile::CreateTimeS)
      .published("Size", &TbsFile::Size)
      .published("attr", &TbsFile::attr)
      .published("Exists", &TbsFile::Exists)
      .published("CheckTimeS", &TbsFile::CheckTimeS)
      .published("IsDir", &TbsFile::IsDir)
      .published("onClient", &TbsFile::onClient)
      .published("downloaded", &TbsFile::downloaded)
      .published("dlskipped", &TbsFile::dlskipped)
      .published("Error", &TbsFile::Error)
      .published("url", &TbsFile::url)
      .published("ext", &TbsFile::ext)
      .public_("WriteTime", &TbsFile::WriteTime)
      .public_("AccessTime", &TbsFile::AccessTime)
      .public_("CreateTime", &TbsFile::CreateTime)
      .public_("Checktime", &TbsFile::Checktime);
}

tbsFileList::tbsFileList() : files(New<xjson::taObjectList<TbsFile>>(true)) {}

void tbsFileList::Describe(TClassBuilder<tbsFileList>& b) {
  b.published("files", &tbsFileList::files)
      .published("root", &tbsFileList::root)
      .published("Exists", &tbsFileList::Exists)
      .published("Checktime", &tbsFileList::Checktime)
      .published("url", &tbsFileList::url);
}

void TBsFilePath::Describe(TClassBuilder<TBsFilePath>& b) {
  b.published("FullFN", &TBsFilePath::FullFN)
      .published("URL", &TBsFilePath::URL)
      .published("Error", &TBsFilePath::Error);
}

// ---- the path map --------------------------------------------------------------------------------------------------

tbsPathMapItem::tbsPathMapItem(const std::string& aURLPath) {
  if (!aURLPath.empty()) SetFromString(aURLPath);
}

void tbsPathMapItem::SetFromString(const std::string& s) {
  // Only the first "=" splits, so "docs=D:\a=b" gives url "docs" and Path "D:\a=b".
  const std::size_t eq = s.find('=');
  if (eq == std::string::npos) return;
  url = s.substr(0, eq);
  Path = s.substr(eq + 1);
}

void tbsPathMapItem::Describe(TClassBuilder<tbsPathMapItem>& b) {
  b.published("url", &tbsPathMapItem::url).published("Path", &tbsPathMapItem::Path);
}

tbsPathMap::tbsPathMap() : Pathmap(New<TStringList>(true)) {}

void tbsPathMap::Load(const std::string& afn) {
  try {
    // The text is read in full before any line changes, so a failed read leaves the earlier lines
    // and items in place.
    const std::string text = ReadAllText(afn.empty() ? fn : afn);
    Pathmap->SetText(text);
    // Without this step Translate would have to parse each line's text again on every call.
    UpdatePathMap();
  } catch (const std::exception&) {
    // a map that cannot be read keeps its lines
  }
}

void tbsPathMap::save(const std::string& afn) {
  try {
    // Only the line texts are written, so an item's url or Path changed after loading is not
    // saved.
    WriteAllTextAtomic(afn.empty() ? fn : afn, Pathmap->Text());
  } catch (const std::exception&) {
    // nothing is reported
  }
}

tbsPathMapItem* tbsPathMap::pm(int aIndex) const {
  // nullptr both when the line has no object and when its object is not a tbsPathMapItem.
  return dynamic_cast<tbsPathMapItem*>(Pathmap->Objects(aIndex));
}

void tbsPathMap::UpdatePathMap() {
  // release hands the new item to the string list, which owns it from then on.
  for (int i = 0; i < Pathmap->Count(); ++i)
    if (!Pathmap->Objects(i)) Pathmap->SetObjects(i, New<tbsPathMapItem>(Pathmap->Strings(i)).release());
}

std::string tbsPathMap::Translate(const std::string& s, bool toPath) const {
  std::string result = s;
  for (int i = 0; i < Pathmap->Count(); ++i) {
    const tbsPathMapItem* item = pm(i);
    // Built from the line's text only when the line has no item; otherwise the empty text skips
    // parsing.
    const tbsPathMapItem unattached(item ? std::string() : Pathmap->Strings(i));
    if (!item) item = &unattached;
    const std::string& from = toPath ? item->url : item->Path;
    const std::string& to = toPath ? item->Path : item->url;
    // Lines apply one after another, so a later line sees the earlier lines' output. With
    // "files=D:\share", toPath("FILES/a/b.txt") first gives "D:\share/a/b.txt".
    result = StringReplace(result, from, to, rfIgnoreCase);
  }
  // The swap runs after matching, so a line's prefix must use the slashes of the input; the
  // example above ends as "D:\share\a\b.txt".
  return toPath ? StringReplace(result, "/", "\\", rfReplaceAll) : StringReplace(result, "\\", "/", rfReplaceAll);
}

std::string tbsPathMap::toPath(const std::string& aURL) const {
  return Translate(aURL, true);
}

std::string tbsPathMap::toURL(const std::string& aPath) const {
  return Translate(aPath, false);
}

void tbsPathMap::Describe(TClassBuilder<tbsPathMap>& b) {
  b.published("Pathmap", &tbsPathMap::Pathmap).public_("fn", &tbsPathMap::fn);
}

tbsPathMap* PathMap() {
  return gPathMap.get();
}

void InitializeFileServiceTypesModule() {
  // The reader of a listing makes its entries by class name, possibly before any entry was made here.
  RegisterClass<TbsFile>();
  RegisterClass<tbsFileList>();
  RegisterClass<TBsFilePath>();
  RegisterClass<tbsPathMapItem>();
  RegisterClass<tbsPathMap>();
  // A repeated start-up call keeps the existing map and the lines already loaded into it.
  if (!gPathMap) gPathMap = New<tbsPathMap>();
}

}  // namespace services

namespace xjson {

namespace {

// The two loaders differ only in useAJO, which goes to GetHotTable unchanged; the table name comes
// from the list's TableName.
std::string LoadTable(taObjectList<services::TbsFile>& list, const std::string& aName, bool useAJO) {
  const std::string table = list.TableName(aName);
  services::tXDDB* reader = services::xddb();
  if (!reader) {
    logging::vorn(&list).error("No table reader for", rtl::Variant(table), logging::xError);
    return "";
  }
  return reader->GetHotTable(table, &list, useAJO);
}

}  // namespace

template <>
std::string taObjectList<services::TbsFile>::LoadFromServer(const std::string& aName) {
  return LoadTable(*this, aName, false);
}

template <>
std::string taObjectList<services::TbsFile>::LoadFromServerAJO(const std::string& aName) {
  return LoadTable(*this, aName, true);
}

}  // namespace xjson
