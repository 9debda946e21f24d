// What the operation sets produce and how it is stored: an item per object, holding its latest JSON text and where
// it came from, and the savers that keep items as ".json" files (one item per file) or as sections of an ".ini" file
// (key "json"), in a folder that defaults to the program folder.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/core/Generics.h"
#include "rtl/core/Strings.h"

namespace xjson {

class tXJOps;

class tXJItem : public rtl::TObject {
  RTL_CLASS(tXJItem, rtl::TObject, "x.json.savers")

 public:
  std::string json;
  std::string name;                 // the INI section or the file name without folder
  rtl::TObject* aObject = nullptr;  // not owned; set through SetObject
  bool IsComp = false;
  std::string classname;
  std::string ownerName;
  std::string ParentName;
  // The paths the last write recorded, and its operation log.
  std::unique_ptr<rtl::TStringList> proplist;
  std::string UIName;
  std::unique_ptr<rtl::TStringList> ParseLog;
  tXJOps* XJO = nullptr;  // the set that made the item

  ~tXJItem() override;

  // Sets aObject, which goes back to none when that object is destroyed: an item never points at a freed object, and
  // a later object at the same address is not taken for it. The item asks only its current object to tell it, and
  // takes that request back when it takes another object or is freed, so an object loaded again and again through
  // one-use sets keeps nothing of the items that are gone.
  void SetObject(rtl::TObject* obj);

  // The item's own persisted JSON without its json and ParseLog: the class-type pair, classname, IsComp, name,
  // ownerName and ParentName.
  std::string MetaJson();
  // Reads meta JSON into the item; raises the reader's exception for text that is not such an object (empty text
  // included).
  void SetMetaJson(const std::string& value);
  // json parsed as one JSON object by the JSON document model and laid out by it with an indentation of 4: numbers
  // as written, strings escaped to ASCII. EConvertError when json is not exactly one JSON object.
  std::string niceJson() const;

  static void Describe(rtl::TClassBuilder<tXJItem>& b);

 private:
  rtl::TStringList* GetParseLog() const { return ParseLog.get(); }
  rtl::TStringList* GetProplist() const { return proplist.get(); }

  void ForgetObject();

  // The object that holds the item's free notification, and that notification.
  rtl::TObject* FNotifier = nullptr;
  rtl::TFreeNotificationId FNotification = 0;
};

// Whether a name can name an item's file or INI section, or a persistent object's file: not empty, and without a
// path separator ("/" or "\"), "]", a line break or a zero byte, so that nothing is written outside the folder or
// into a section of another name.
bool IsValidItemName(std::string_view name);
// Raises EInOutError for a name that IsValidItemName refuses.
void CheckItemName(std::string_view name);

// The abstract saver: every operation does nothing.
class txjSaver : public rtl::TObject {
  RTL_CLASS(txjSaver, rtl::TObject, "x.json.savers")

 public:
  ~txjSaver() override;

  // The items to store: an operation set hands over its own list, shared with it; until then the saver's own.
  // The saver does not own the list.
  rtl::TObjectList<tXJItem>* items = &FOwnItems;

  // The integer results: 0 done, -1 failed (logged); LoadMeta gives the number of items added, -1 for no file or
  // one that could not be read.
  virtual int SaveItemToFile(tXJItem* aitem, const std::string& afn, const std::string& aname);
  virtual int LoadMeta(const std::string& afn);
  virtual int SaveAllToFiles();
  virtual int SaveAllToSingleFile(const std::string& afn);
  virtual int SavetoDB(tXJItem* aitem, const std::string& aName);
  virtual std::string LoadItemFromFile(const std::string& afn, const std::string& aname);

  static void Describe(rtl::TClassBuilder<txjSaver>& b);

 protected:
  // Appends the items the saver made to items, all of them or (raising) none; the saver owns them.
  void Keep(std::vector<std::unique_ptr<tXJItem>> made);

 private:
  rtl::TObjectList<tXJItem> FOwnItems{false};
  std::vector<std::unique_ptr<tXJItem>> FMadeItems;
};

// Keeps items as files in folder: "<name>.json" holds one item's json; an ".ini" file holds one section per item,
// named by the item, whose key "json" holds its json on one line (of any length). Section names fold ASCII letter
// case, as TIniFile's do: an item is not stored in a file that holds a section whose name differs from the item's
// in letter case only ("notes" beside "[Notes]"), which stays as it was, and reading "notes" finds "[Notes]". Files
// are replaced atomically, so a failed write leaves what was there.
class tXJSaverVCL : public txjSaver {
  RTL_CLASS(tXJSaverVCL, txjSaver, "x.json.savers")

 public:
  // folder := the program folder.
  tXJSaverVCL();

  const std::string& folder() const { return Ffolder; }
  // Stores the folder and creates it with every missing parent (a failure is logged).
  void SetFolder(const std::string& value);

  // Writes the item to the file CheckPath makes of afn (a ".json" or ".ini" file), or, with afn empty, to the item's
  // own file: the one CheckPath makes of the item's name, "<item name>.json" in folder, so that the item is read
  // again with its name as afn. No item (nullptr), an item without text, an item name that IsValidItemName refuses
  // or that names no file of its own (".", "..", a name ending in ".ini"), another extension (a name holding ".json"
  // elsewhere, such as "x.json.bak"), an INI section of the item's name in another letter case and a file that
  // cannot be written all give -1. aname plays no part: the item names its file or section.
  int SaveItemToFile(tXJItem* aitem, const std::string& afn, const std::string& aname) override;
  // Adds one item per section of the INI file afn, from its key "meta"; a section whose meta cannot be read is logged
  // and skipped. A file that cannot be read, or memory that runs out, adds no item and gives -1 (logged).
  int LoadMeta(const std::string& afn) override;
  // Every item to its own file in folder (see SaveItemToFile); -1 when any failed.
  int SaveAllToFiles() override;
  // Every item to the one file afn: with ".ini" each becomes a section. A ".json" file holds one item, so more than
  // one item for a ".json" file is refused (-1, logged) and nothing is written.
  int SaveAllToSingleFile(const std::string& afn) override;
  int SavetoDB(tXJItem* aitem, const std::string& aName) override;
  // The json of the item aname (the section, for an ".ini" file) or of the whole ".json" file; empty when the file
  // (or the section) is missing. A file of either kind that cannot be read raises to the caller, so empty text never
  // stands for a failed read.
  std::string LoadItemFromFile(const std::string& afn, const std::string& aname) override;

  // aname in afolder (folder when empty), with aExt appended unless aname contains it; nothing is created.
  std::string GetFN(const std::string& aname, const std::string& aExt, const std::string& afolder);
  // The full file name for a caller's name: the name as it stands when its last part ends in ".ini" or holds
  // ".json" (in any letter case), otherwise with ".json" appended ("cfg", "v1.2" and ".hidden" are "cfg.json",
  // "v1.2.json" and ".hidden.json"). An absolute name gets its folder created, a relative one lies in folder. aExt
  // plays no part.
  std::string CheckPath(const std::string& afn, const std::string& aExt);
  // The section names of the INI file afn in file order; none when it is missing. Raises when it cannot be read.
  std::unique_ptr<rtl::TStringList> INIGetNames(const std::string& afn);
  // The key "json" of the section aname; empty when the file, the section or the key is missing. Raises when the
  // file cannot be read.
  std::string INIReadJson(const std::string& afn, const std::string& aname);
  // 1 written, 0 failed (logged): no item, a name that IsValidItemName or TIniFile refuses, a section of the name in
  // another letter case, a file that cannot be written.
  int INIWriteItem(const std::string& afn, tXJItem* aitem);

  static void Describe(rtl::TClassBuilder<tXJSaverVCL>& b);

 private:
  std::string Ffolder;
};

}  // namespace xjson
