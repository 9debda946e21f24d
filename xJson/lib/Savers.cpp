/*
 * Saves items that hold JSON text, each to its own ".json" file or as a section of an INI file,
 * and rebuilds items from the "meta" values of an INI file's sections. A tXJItem watches the
 * object it refers to through a free notification, and its metadata travels as JSON made by
 * XPersistence. The base saver's file methods do nothing and give 0. tXJSaverVCL turns names into
 * paths under its folder through CheckPath and GetFN, checks item names and INI section case, and
 * logs failures, giving -1 rather than raising. Items made by LoadMeta are owned by the saver, and
 * items holds only pointers to them.
 */
#include "xJson/lib/Savers.h"

#include <new>

#include "logging/LogTest.h"
#include "rtl/core/SysUtils.h"
#include "rtl/json/Json.h"
#include "rtl/os/Files.h"
#include "rtl/os/IniFiles.h"
#include "xJson/lib/XJson.h"

namespace xjson {

using namespace rtl;
using logging::xError;
using logging::xNormal;

namespace {

// Raises EArgumentException for no item.
void CheckItem(const tXJItem* item) {
  if (!item) throw EArgumentException("No item to save");
}

// Whether a file name (without folder) is the file's name as it stands: an INI file's, or one holding ".json" as
// GetFN finds it. Every other name has ".json" appended, which also makes an item's own file.
bool IsWholeFileName(std::string_view name) {
  // Neither test adds ".json" to a name that already counts, so "a.txt" becomes "a.txt.json" while
  // "a.json.bak" is kept as it stands.
  return EndsText(".ini", name) || ContainsText(name, ".json");
}

// Raises EInOutError for an item name that CheckPath does not turn into the item's own ".json" file: "." and ".."
// (which name folders) and a name ending in ".ini" (which names an INI file).
void CheckOwnFileName(std::string_view name) {
  if (name == "." || name == ".." || EndsText(".ini", name))
    throw EInOutError("The item name \"" + std::string(name) +
                      "\" names no file of its own: \".\", \"..\" and a name ending in \".ini\" cannot");
}

// Raises EInOutError when the INI file holds a section whose name differs from name in letter case only: section
// names fold ASCII case, so writing name would replace that other item.
void CheckSectionCase(const TIniFile& ini, const std::string& name) {
  if (!ini.SectionExists(name)) return;
  TStringList sections;
  ini.ReadSections(sections);
  // The exact name is this item's own section, which is overwritten; only a match that differs in
  // letter case raises.
  for (int i = 0; i < sections.Count(); ++i)
    if (sections.Strings(i) != name && SameText(sections.Strings(i), name))
      throw EInOutError("The item \"" + name + "\" is not stored: the INI file holds the item \"" +
                        sections.Strings(i) + "\", and section names ignore letter case");
}

}  // namespace

// ---- items ----------------------------------------------------------------------------------------------------------

tXJItem::~tXJItem() {
  ForgetObject();
}

// Giving the same object again returns at once, so its registered notification stays in place.
void tXJItem::SetObject(TObject* obj) {
  if (obj == aObject) return;
  ForgetObject();
  aObject = obj;
  if (!obj) return;
  FNotifier = obj;
  // The callback clears aObject only while it still points at the freed object. It always drops
  // FNotifier, so ForgetObject never unregisters from an object that is gone.
  FNotification = obj->AddFreeNotification([this](const TObject* freed) {
    if (aObject == freed) aObject = nullptr;
    FNotifier = nullptr;
  });
}

// Only the registration is dropped here; aObject keeps its value.
void tXJItem::ForgetObject() {
  if (FNotifier) FNotifier->RemoveFreeNotification(FNotification);
  FNotifier = nullptr;
}

std::string tXJItem::MetaJson() {
  // The same lock guards SetMetaJson, so a read and a load of the metadata never run together.
  std::lock_guard operation(OperationLock());
  TStringStream stream("");
  XPersistence engine;
  // The item's json text and its parse log are left out of the metadata.
  engine.ZKSaveSettingsToStream(this, xjEx, {"root.json", "root.ParseLog"}, false, false, false, true, stream);
  return stream.DataString();
}

void tXJItem::SetMetaJson(const std::string& value) {
  std::lock_guard operation(OperationLock());
  TStringStream stream(value);
  XPersistence::LoadSettingsFromStream(this, stream);
}

std::string tXJItem::niceJson() const {
  const std::unique_ptr<TJSONValue> parsed = TJSONValue::ParseJSONValue(json);
  // Raises both for text that does not parse and for JSON that is not an object, such as "[1]".
  if (!parsed || !parsed->IsObject()) throw EConvertError("The item's JSON text is not one JSON object");
  return parsed->Write(TJSONOutput::Escaped, 4);
}

void tXJItem::Describe(TClassBuilder<tXJItem>& b) {
  // Only the published members here are written while the serializer is at slPublishedProperty;
  // aObject, proplist, UIName, XJO, MetaJson and niceJson are public only.
  b.published("json", &tXJItem::json)
      .published("name", &tXJItem::name)
      .public_("aObject", &tXJItem::aObject)
      .published("IsComp", &tXJItem::IsComp)
      .published("classname", &tXJItem::classname)
      .published("ownerName", &tXJItem::ownerName)
      .published("ParentName", &tXJItem::ParentName)
      .public_("proplist", &tXJItem::GetProplist)
      .public_("UIName", &tXJItem::UIName)
      .published("ParseLog", &tXJItem::GetParseLog)
      .public_("XJO", &tXJItem::XJO)
      .public_("MetaJson", &tXJItem::MetaJson, &tXJItem::SetMetaJson)
      .public_("niceJson", &tXJItem::niceJson);
}

bool IsValidItemName(std::string_view name) {
  // The explicit length 6 keeps the NUL character in the set; without it the C string would end
  // before it. Both "" and "a]b" fail this test.
  return !name.empty() && name.find_first_of(std::string_view("/\\]\r\n\0", 6)) == std::string_view::npos;
}

void CheckItemName(std::string_view name) {
  if (!IsValidItemName(name))
    throw EInOutError("Invalid name \"" + std::string(name) +
                      "\": a saved item or object needs a name without \"/\", \"\\\", \"]\" or a line break");
}

// ---- the abstract saver ---------------------------------------------------------------------------------------------

txjSaver::~txjSaver() = default;

// The base saver writes nothing and reports 0.
int txjSaver::SaveItemToFile(tXJItem*, const std::string&, const std::string&) {
  return 0;
}
int txjSaver::LoadMeta(const std::string&) {
  return 0;
}
int txjSaver::SaveAllToFiles() {
  return 0;
}
int txjSaver::SaveAllToSingleFile(const std::string&) {
  return 0;
}
int txjSaver::SavetoDB(tXJItem*, const std::string&) {
  return 0;
}
std::string txjSaver::LoadItemFromFile(const std::string&, const std::string&) {
  return "";
}

void txjSaver::Keep(std::vector<std::unique_ptr<tXJItem>> made) {
  // Room for all of them first: the appends below cannot fail part-way.
  FMadeItems.reserve(FMadeItems.size() + made.size());
  items->SetCapacity(items->Count() + static_cast<int>(made.size()));
  for (std::unique_ptr<tXJItem>& item : made) {
    // Because room was reserved above, the pointer in items and the owner in FMadeItems are both
    // added for every item.
    items->Add(item.get());
    FMadeItems.push_back(std::move(item));
  }
}

void txjSaver::Describe(TClassBuilder<txjSaver>& b) {
  b.published("items", &txjSaver::items);
}

// ---- files and INI sections -----------------------------------------------------------------------------------------

tXJSaverVCL::tXJSaverVCL() {
  SetFolder(ProgramFolder());
}

void tXJSaverVCL::SetFolder(const std::string& value) {
  Ffolder = value;
  // A folder that cannot be created is logged, not raised, and Ffolder keeps the new value anyway.
  if (!ForceDirectories(value)) logging::vorn(this).error("tXJSaverVCL.SetFolder", Variant("Cannot create " + value));
}

std::string tXJSaverVCL::GetFN(const std::string& aname, const std::string& aExt, const std::string& afolder) {
  std::string name = aname;
  // The extension is appended only when the lowercased name does not already contain it: "a" with
  // ".json" gives "a.json", while "A.JSON.old" is left unchanged. An empty afolder means the
  // saver's folder.
  if (!aExt.empty() && !ContainsStr(LowerCase(aname), LowerCase(aExt))) name += aExt;
  return PathCombine(afolder.empty() ? Ffolder : afolder, name);
}

std::string tXJSaverVCL::CheckPath(const std::string& afn, const std::string&) {
  std::string path = afn;
  // The path is never empty past this line, since an empty name gets ".json".
  if (!IsWholeFileName(ExtractFileName(path))) path += ".json";
  // A relative path is joined to the saver's folder, for example "cfg" becomes
  // "<folder>/cfg.json". An absolute path has its folder created instead.
  if (path.front() != PathDelim) return GetFN(path, "", "");
  ForceDirectories(ExtractFileDir(path));
  return path;
}

std::string tXJSaverVCL::LoadItemFromFile(const std::string& afn, const std::string& aname) {
  logging::tLogTest& log = logging::vorn(this);
  std::string result;
  const std::string path = CheckPath(afn, "");
  const std::string ext = LowerCase(ExtractFileExt(path));
  log.Send("Loading from", Variant(path), xNormal);
  if (ext == ".ini") {
    // An INI file needs a section name. A missing file gives empty text without any error line.
    if (aname.empty()) {
      log.error(Variant("Cannot load from an INI file without specified name for object"), xError);
      return "";
    }
    if (FileExists(path)) result = INIReadJson(path, aname);
  } else if (ext == ".json" && FileExists(path)) {
    result = ReadAllText(path);
  }
  log.Send("Loaded Item " + path + "(" + aname + ")", Variant(result), xNormal);
  return result;
}

int tXJSaverVCL::LoadMeta(const std::string& afn) {
  logging::tLogTest& log = logging::vorn(this);
  // -1 tells a missing file apart from a file with no sections, which gives 0.
  if (!FileExists(afn)) return -1;
  try {
    const std::unique_ptr<TStringList> sections = INIGetNames(afn);
    const TIniFile ini(afn);
    std::vector<std::unique_ptr<tXJItem>> made;
    for (const std::string& section : sections->ToStringArray()) {
      try {
        auto item = New<tXJItem>();
        item->SetMetaJson(ini.ReadString(section, "meta", ""));
        log.Send(Variant("Meta " + item->name), item.get(), xNormal);
        made.push_back(std::move(item));
      } catch (const std::bad_alloc&) {
        throw;  // no fault of the section's: the file is not read
      } catch (const std::exception& e) {
        // A section whose metadata fails to load is logged and skipped; the other sections are
        // still read.
        log.error("LoadItems " + section, Variant(std::string(e.what())), xError);
      }
    }
    const int added = static_cast<int>(made.size());
    Keep(std::move(made));
    return added;
  } catch (const std::exception& e) {
    log.error("tXJSaverVCL.LoadItems", Variant(std::string(e.what())), xError);
    return -1;
  }
}

int tXJSaverVCL::SaveItemToFile(tXJItem* aitem, const std::string& afn, const std::string&) {
  logging::tLogTest& log = logging::vorn(this);
  try {
    CheckItem(aitem);
    std::string path;
    if (afn.empty()) {
      // The name is checked only when it becomes the file name. For example, "cfg.ini" is refused
      // because it would name an INI file, not the item's own ".json" file.
      CheckItemName(aitem->name);
      CheckOwnFileName(aitem->name);
      path = CheckPath(aitem->name, "");
    } else {
      path = CheckPath(afn, "");
    }
    const std::string ext = LowerCase(ExtractFileExt(path));
    log.Send("Saving to", Variant(path), xNormal);
    // An item without text is refused, logged, and reported as -1, and no file is touched.
    if (aitem->json.empty()) throw EInOutError("The item \"" + aitem->name + "\" has no JSON text to save");
    // INIWriteItem gives 1 or 0, which is mapped to 0 or -1.
    if (ext == ".ini") return INIWriteItem(path, aitem) == 1 ? 0 : -1;
    if (ext != ".json") throw EInOutError("Items are saved to \".json\" or \".ini\" files, not to \"" + path + "\"");
    WriteAllTextAtomic(path, aitem->json);
    return 0;
  } catch (const std::exception& e) {
    log.error("tXJSaverVCL.SaveItemToFile", Variant(std::string(e.what())), xError);
    return -1;
  }
}

int tXJSaverVCL::SaveAllToFiles() {
  int result = 0;
  // A failed item does not stop the others; any failure makes the result -1.
  for (tXJItem* item : items->ToArray())
    if (SaveItemToFile(item, "", item->name) != 0) result = -1;
  return result;
}

int tXJSaverVCL::SaveAllToSingleFile(const std::string& afn) {
  logging::tLogTest& log = logging::vorn(this);
  log.Send("Saving to single file", Variant(afn), xNormal);
  const std::vector<tXJItem*> all = items->ToArray();
  // Several items written to one ".json" file would each replace the last, so that case is refused
  // before any of them is saved. With one item, or none, the save goes ahead.
  if (all.size() > 1 && LowerCase(ExtractFileExt(CheckPath(afn, ""))) == ".json") {
    log.error("tXJSaverVCL.SaveAllToSingleFile",
              Variant("A \".json\" file holds one item: " + IntToStr(static_cast<int>(all.size())) +
                      " items were not saved to " + afn + " (use an \".ini\" file or one file per item)"),
              xError);
    return -1;
  }
  int result = 0;
  for (tXJItem* item : all)
    if (SaveItemToFile(item, afn, item->name) != 0) result = -1;
  return result;
}

int tXJSaverVCL::SavetoDB(tXJItem*, const std::string&) {
  return 0;
}

std::unique_ptr<TStringList> tXJSaverVCL::INIGetNames(const std::string& afn) {
  auto names = std::make_unique<TStringList>();
  // A missing file gives an empty list.
  if (FileExists(afn)) TIniFile(afn).ReadSections(*names);
  return names;
}

std::string tXJSaverVCL::INIReadJson(const std::string& afn, const std::string& aname) {
  return FileExists(afn) ? TIniFile(afn).ReadString(aname, "json", "") : "";
}

int tXJSaverVCL::INIWriteItem(const std::string& afn, tXJItem* aitem) {
  try {
    CheckItem(aitem);
    CheckItemName(aitem->name);
    TIniFile ini(afn);
    // The case check runs before the write, so a refused item leaves the file unchanged.
    CheckSectionCase(ini, aitem->name);
    ini.WriteString(aitem->name, "json", aitem->json);
    return 1;
  } catch (const std::exception& e) {
    logging::vorn(this).error("INI", Variant(std::string(e.what())), xError);
    return 0;
  }
}

void tXJSaverVCL::Describe(TClassBuilder<tXJSaverVCL>& b) {
  b.published("folder", &tXJSaverVCL::folder, &tXJSaverVCL::SetFolder);
}

}  // namespace xjson
