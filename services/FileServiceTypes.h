// What the file service hands out: file and folder entries (TbsFile), listings (tbsFileList) and the names an upload
// chose (TBsFilePath), all persistent objects; the file-entry list's loaders from the database service; and the path
// map, which translates between addresses and local paths line by line ("address prefix=path prefix").
#pragma once

#include <memory>
#include <string>

#include "rtl/core/Strings.h"
#include "rtl/core/Types.h"
#include "xJson/lib/AO.h"

namespace services {

class TbsFile : public xjson::TAO {
  RTL_CLASS(TbsFile, xjson::TAO, "x.FileServiceTypes")

 public:
  // The time texts read with the process-wide format settings; EConvertError when a text is empty or not a date
  // and time in that format.
  rtl::TDateTime WriteTime() const;
  rtl::TDateTime AccessTime() const;
  rtl::TDateTime CreateTime() const;
  rtl::TDateTime Checktime() const;

  rtl::TDateTime svWriteTime;
  rtl::TDateTime svAccessTime;
  rtl::TDateTime svCreateTime;
  rtl::TDateTime svCheckTime;
  std::string FullFN;
  std::string WriteTimeS;
  std::string AccessTimeS;
  std::string CreateTimeS;
  rtl::Int64 Size = 0;
  rtl::Integer attr = 0;
  bool Exists = false;
  std::string CheckTimeS;
  bool IsDir = false;
  bool onClient = false;
  bool downloaded = false;
  bool dlskipped = false;
  std::string Error;
  std::string url;
  std::string ext;

  static void Describe(rtl::TClassBuilder<TbsFile>& b);
};

class tbsFileList : public xjson::TAO {
  RTL_CLASS(tbsFileList, xjson::TAO, "x.FileServiceTypes")

 public:
  tbsFileList();

  // Owns its entries.
  std::unique_ptr<xjson::taObjectList<TbsFile>> files;
  std::string root;
  bool Exists = false;
  rtl::TDateTime Checktime;
  std::string url;

  static void Describe(rtl::TClassBuilder<tbsFileList>& b);
};

class TBsFilePath : public xjson::TAO {
  RTL_CLASS(TBsFilePath, xjson::TAO, "x.FileServiceTypes")

 public:
  std::string FullFN;
  std::string URL;
  std::string Error;

  static void Describe(rtl::TClassBuilder<TBsFilePath>& b);
};

// One line of the path map: the address prefix and the path prefix.
class tbsPathMapItem : public rtl::TObject {
  RTL_CLASS(tbsPathMapItem, rtl::TObject, "x.FileServiceTypes")

 public:
  // SetFromString(aURLPath) when it is not empty.
  explicit tbsPathMapItem(const std::string& aURLPath = "");
  // url: the text before the first "="; Path: all after it. Without "=" nothing changes.
  void SetFromString(const std::string& s);

  std::string url;
  std::string Path;

  static void Describe(rtl::TClassBuilder<tbsPathMapItem>& b);
};

class tbsPathMap : public rtl::TObject {
  RTL_CLASS(tbsPathMap, rtl::TObject, "x.FileServiceTypes")

 public:
  tbsPathMap();

  // Replaces the lines with those of the file afn (fn when afn is empty), then UpdatePathMap. A file that cannot be
  // read changes nothing and is not reported.
  void Load(const std::string& afn);
  // Writes the lines to the file afn (fn when afn is empty), replacing it in one step; a failure is not reported.
  void save(const std::string& afn);
  // The item of line aIndex (from 0); nullptr while the line has none. EListError for a line that is not there.
  tbsPathMapItem* pm(int aIndex) const;
  // Gives every line without an item its item; an item stays with its line even when the line's text changed.
  void UpdatePathMap();
  // Line by line, the first occurrence of the line's address prefix (letter case ignored) becomes its path prefix;
  // then every "/" becomes "\". A line without an item yet counts with the item its text would give.
  std::string toPath(const std::string& aURL) const;
  // The mirror of toPath: path prefixes become address prefixes, then every "\" becomes "/".
  std::string toURL(const std::string& aPath) const;

  // The mapping lines, in file order; each owns the item attached to it.
  std::unique_ptr<rtl::TStringList> Pathmap;
  std::string fn;

  static void Describe(rtl::TClassBuilder<tbsPathMap>& b);

 private:
  // Applies every line's pair (from, to) of prefixes, first match only and letter case ignored, then swaps slashes.
  std::string Translate(const std::string& s, bool toPath) const;
};

// The module's path map, made by its start-up step; nullptr before.
tbsPathMap* PathMap();
// The module's start-up step: the path map, and the classes registered for reading them by name.
void InitializeFileServiceTypesModule();

}  // namespace services

namespace xjson {

// The file-entry list loads the table named after TbsFile ("FileServiceTypes.TbsFile") from the database service
// through the module's table reader xddb; without a table reader it logs that and gives "".
template <>
std::string taObjectList<services::TbsFile>::LoadFromServer(const std::string& aName);
template <>
std::string taObjectList<services::TbsFile>::LoadFromServerAJO(const std::string& aName);

}  // namespace xjson
