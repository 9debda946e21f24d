/*
 * Holds the persistence engine's process-wide state: class-type key, exclusion list, root and
 * IO-reference objects, and two class-wide property hooks, under OperationLock plus the state's
 * own shared lock. Every entry point takes OperationLock, builds an XWriter or XReader on the
 * stream, and configures its mode and flags. It then routes the reader or writer's property hook
 * through DoCustomWrite/ReadProperty to the class-wide hook, and applies fixed separators for the
 * run. Objects the state points to are asked for a free notification, so Forget clears them when
 * freed. Helpers judge property paths against include and exclude lists, cache per-class traits,
 * and convert colours to and from "#RRGGBB".
 */
#include "xJson/lib/Persistence.h"

#include <atomic>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "rtl/core/FormatSettings.h"
#include "rtl/core/Graphics.h"
#include "rtl/core/SysUtils.h"
#include "rtl/os/Files.h"
#include "xJson/lib/JSONWriter.h"
#include "xJson/lib/PersistenceReader.h"
#include "xJson/lib/PersistenceWriter.h"

namespace xjson {

using namespace rtl;

namespace {

// The engine's process-wide state. Made once and never torn down.
struct TEngineState {
  // Guards every member except the two atomics: shared for reads, exclusive for writes and for
  // Forget.
  std::shared_mutex Lock;
  std::string ClassTypeVariable;
  XWriterCustomWritePropertyEvent OnCustomWriteProperty;
  XReaderCustomReadPropertyEvent OnCustomReadProperty;
  // Whether a class-wide hook is set, read without the lock for every property.
  std::atomic<bool> HasCustomWrite{false};
  std::atomic<bool> HasCustomRead{false};
  // Not owned; Forget sets this and IOReference back to nullptr when the object is freed.
  TObject* RootObject = nullptr;
  XExcludePropertyListArray ExcludeProperties;
  TObject* IOReference = nullptr;
  bool ExcludeComponents = false;
  // Events start out excluded while components do not.
  bool ExcludeEvents = true;
  // The objects that have been asked to tell the engine when they are freed (a root object, an IO reference, the
  // object a hook is bound to), each once: the state forgets an object as it goes, so it never names a freed one.
  std::unordered_set<const TObject*> Notified;
};

TEngineState& Engine() {
  // Never deleted, so a free notification arriving during static destruction still finds the
  // state.
  static TEngineState* state = new TEngineState();
  return *state;
}

// The state is read and changed under both locks: OperationLock keeps calls from other threads out of an operation,
// the state's own lock keeps out a free notification (which takes only that one, so that freeing an object never
// waits for an operation).
template <class T>
T Read(T TEngineState::*member) {
  const std::lock_guard operation(OperationLock());
  std::shared_lock lock(Engine().Lock);
  return Engine().*member;
}

template <class T>
void Write(T TEngineState::*member, T value) {
  const std::lock_guard operation(OperationLock());
  std::unique_lock lock(Engine().Lock);
  Engine().*member = std::move(value);
}

void Forget(const TObject* freed);

// Asks the object, once, to tell the engine when it is freed. The caller holds the lock.
void Notify(TEngineState& state, TObject* obj) {
  if (!obj) return;
  // The insert result tells whether the object was asked before; a repeat returns here, so Forget
  // is registered once per object.
  const auto [at, added] = state.Notified.insert(obj);
  if (!added) return;
  try {
    obj->AddFreeNotification(&Forget);
  } catch (...) {
    // Marked as asked, it would never be asked again, and the engine would not hear that it is freed.
    state.Notified.erase(at);
    // Rethrown after undoing the mark, so the caller's store below does not happen.
    throw;
  }
}

// Stores an object the state names, and asks it to tell the engine when it is freed.
void WriteObject(TObject* TEngineState::*member, TObject* value) {
  const std::lock_guard operation(OperationLock());
  std::unique_lock lock(Engine().Lock);
  Notify(Engine(), value);
  Engine().*member = value;
}

// Stores a class-wide hook; one bound to an object's method goes with that object. The hook it replaces is let go
// of after the lock is released: a callable may hold anything.
template <class E>
void WriteHook(E TEngineState::*member, std::atomic<bool> TEngineState::*has, E handler) {
  // Declared before the guards, so it is destroyed after they release both locks (locals die in
  // reverse order); the replaced callable's destructor then runs with no lock held.
  E old;
  const std::lock_guard operation(OperationLock());
  std::unique_lock lock(Engine().Lock);
  // Registers before the hook changes, so a throw leaves the previous hook in place; a hook with
  // no bound object has null Data and Notify returns at once.
  Notify(Engine(), handler.GetMethod().Data);
  (Engine().*has).store(handler.Assigned());
  old = std::exchange(Engine().*member, std::move(handler));
}

// Clears a hook bound to the freed object. The caller holds the lock.
template <class E>
void ForgetHook(TEngineState& state, E TEngineState::*member, std::atomic<bool> TEngineState::*has,
                const TObject* freed) {
  // Leaves the hook alone unless it is assigned and bound to the very object being freed.
  if (!(state.*member).Assigned() || (state.*member).GetMethod().Data != freed) return;
  (state.*has).store(false);
  (state.*member).Clear();
}

// Runs as an object the state once named is freed, on the freeing thread.
void Forget(const TObject* freed) {
  TEngineState& state = Engine();
  // Takes only the state lock, not OperationLock, so freeing an object on one thread does not wait
  // for an operation on another.
  std::unique_lock lock(state.Lock);
  // Erased so an object later created at the same address is asked again when it is stored.
  state.Notified.erase(freed);
  if (state.RootObject == freed) state.RootObject = nullptr;
  if (state.IOReference == freed) state.IOReference = nullptr;
  ForgetHook(state, &TEngineState::OnCustomWriteProperty, &TEngineState::HasCustomWrite, freed);
  ForgetHook(state, &TEngineState::OnCustomReadProperty, &TEngineState::HasCustomRead, freed);
}

// Case-sensitive; a text shorter than the prefix yields a shorter substring and compares unequal.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Reads the root value into the object; anything but white space after it is an error of the read. The reader takes
// white space only after a structural character, so other JSON (indented text, say) can end an object early, and
// the members after that point would be lost without a word.
void ReadWhole(XReader& reader, TObject* obj) {
  reader.Read(obj);
  if (!reader.JSONReader()->Eof()) throw XJSONReader::EMultipleRootNotAllowed();
}

}  // namespace

// Recursive, because an entry point that holds it reaches Read, Write and the hooks on the same
// thread, and those lock it again.
std::recursive_mutex& OperationLock() {
  static auto* lock = new std::recursive_mutex();
  return *lock;
}

std::string ModeLine(int mode) {
  switch (mode) {
    case xjDef: return "MODE 0 (default)";
    case xjEx: return "MODE 1 (ZK Ex Mode)";
    case xjInc: return "MODE 2 (ZK Inc Mode)";
    // Any other mode gives an empty line.
    default: return "";
  }
}

TPathVerdict JudgePath(int mode, bool leaveOutEvent, std::string_view path, std::string_view match,
                       const XExcludePropertyListArray& exProps, const XExcludePropertyListArray& incProps,
                       const std::function<bool(std::string_view)>& matchesWildcard) {
  TPathVerdict verdict;
  // Overwrites Note each time; e.g. mode xjEx with "Font.Size" listed gives "   '{EXCLUDED}: ISin
  // ExProps Font.Size',".
  const auto note = [&](std::string_view what, std::string_view text) {
    verdict.Note.assign("   '{EXCLUDED}: ").append(what).append(text).append("',");
  };
  // A left-out event is decided before mode and lists, so no list can bring it back.
  if (leaveOutEvent) {
    verdict.Include = false;
    verdict.Event = true;
    note("exEvents ", path);
  } else if (mode == xjEx) {
    verdict.Include = XPersistence::IndexOfPath(exProps, match) < 0;
    if (!verdict.Include) note("ISin ExProps ", match);
  } else {
    // Every mode other than xjEx, xjDef included, keeps only paths listed in incProps or matching
    // a wildcard prefix.
    verdict.Include = XPersistence::IndexOfPath(incProps, match) >= 0 || matchesWildcard(match);
    if (!verdict.Include) note("NOTin IncProps ", match);
  }
  return verdict;
}

// False only in xjEx mode with no exclusions, where JudgePath's lookup in the empty list gives -1
// and includes everything, so no match path is needed.
bool NeedsMatchPath(int mode, const XExcludePropertyListArray& exProps) { return mode != xjEx || !exProps.empty(); }

void FillWildIncs(TStringList& wildIncs, const XExcludePropertyListArray& entries) {
  wildIncs.Clear();
  for (const std::string& entry : entries)
    if (!entry.empty() && entry.back() == '*') wildIncs.Add(entry.substr(0, entry.size() - 1));
}

bool StartsWithWildcard(const TStringList& wildIncs, std::string_view path) {
  // True when the path begins with any stored prefix, tested with StartsText.
  for (int i = 0; i < wildIncs.Count(); ++i)
    if (StartsText(wildIncs.Strings(i), path)) return true;
  return false;
}

// Removes the marker and everything up to the next dot: "Items[3].Name" with marker "[" gives
// "Items" + ".Name" = "Items.Name"; text without the marker is copied unchanged.
void ChopIndexInto(std::string& out, std::string_view text, std::string_view marker) {
  const std::size_t at = text.find(marker);
  if (at == std::string_view::npos) {
    out.assign(text);
    return;
  }
  const std::size_t dot = text.find('.', at + 1);
  out.assign(text.substr(0, at)).append(dot == std::string_view::npos ? text : text.substr(dot));
}

// ---- process-wide state ----------------------------------------------------------------------------------------------

std::string XPersistence::ClassTypeVariable() { return Read(&TEngineState::ClassTypeVariable); }
void XPersistence::SetClassTypeVariable(const std::string& key) { Write(&TEngineState::ClassTypeVariable, key); }
void XPersistence::SetOnCustomWriteProperty(XWriterCustomWritePropertyEvent handler) {
  WriteHook(&TEngineState::OnCustomWriteProperty, &TEngineState::HasCustomWrite, std::move(handler));
}
void XPersistence::SetOnCustomReadProperty(XReaderCustomReadPropertyEvent handler) {
  WriteHook(&TEngineState::OnCustomReadProperty, &TEngineState::HasCustomRead, std::move(handler));
}
TObject* XPersistence::RootObject() { return Read(&TEngineState::RootObject); }
void XPersistence::SetRootObject(TObject* root) {
  WriteObject(&TEngineState::RootObject, root);
}
XExcludePropertyListArray XPersistence::ExcludeProperties() { return Read(&TEngineState::ExcludeProperties); }
void XPersistence::SetExcludeProperties(XExcludePropertyListArray list) {
  Write(&TEngineState::ExcludeProperties, std::move(list));
}
TObject* XPersistence::IOReference() { return Read(&TEngineState::IOReference); }
void XPersistence::SetIOReference(TObject* reference) {
  WriteObject(&TEngineState::IOReference, reference);
}
void XPersistence::RestoreIOReference(TObject* saved) {
  const std::lock_guard operation(OperationLock());
  std::unique_lock lock(Engine().Lock);
  // Restores the saved object only if it is still in Notified, that is, not freed since it was
  // stored; otherwise the reference becomes nullptr.
  Engine().IOReference = !saved || Engine().Notified.contains(saved) ? saved : nullptr;
}
bool XPersistence::ExcludeComponents() { return Read(&TEngineState::ExcludeComponents); }
void XPersistence::SetExcludeComponents(bool v) { Write(&TEngineState::ExcludeComponents, v); }
bool XPersistence::ExcludeEvents() { return Read(&TEngineState::ExcludeEvents); }
void XPersistence::SetExcludeEvents(bool v) { Write(&TEngineState::ExcludeEvents, v); }

// Puts the default class-type key in place at start-up.
void XPersistence::InitializeModule() { SetClassTypeVariable(DefaultClassTypeVariable); }

void XPersistence::FinalizeClass() {
  // Empties the key and the exclusion list at class finalization.
  SetClassTypeVariable("");
  SetExcludeProperties({});
}

void XPersistence::DoCustomWriteProperty(TObject* AObject, const std::string& APropertyName,
                                         TTypeKind APropertyKind, XJSONWriter* AWriter, bool& ACanWrite) {
  // The atomic is read without locks, so with no hook set each property costs only this load.
  if (!Engine().HasCustomWrite.load()) return;
  // The hook is copied under the locks and called after they are released, so it may itself call
  // the state's setters without blocking on the non-recursive state lock.
  const XWriterCustomWritePropertyEvent handler = Read(&TEngineState::OnCustomWriteProperty);
  if (handler) handler(AObject, APropertyName, APropertyKind, AWriter, ACanWrite);
}

void XPersistence::DoCustomReadProperty(TObject* AObject, const std::string& APropertyName, TTypeKind APropertyKind,
                                        XJSONReader* AReader, bool& ACanRead) {
  if (!Engine().HasCustomRead.load()) return;
  const XReaderCustomReadPropertyEvent handler = Read(&TEngineState::OnCustomReadProperty);
  if (handler) handler(AObject, APropertyName, APropertyKind, AReader, ACanRead);
}

// ---- entry points --------------------------------------------------------------------------------------------------

XPersistence::XPersistence() = default;
XPersistence::~XPersistence() = default;

void XPersistence::dolog(const std::string& line) {
  if (!Flog) return;
  // Log lines are collected only when the current run asked for logging; the list is created on
  // first use.
  if (!FLogText) FLogText = std::make_unique<TStringList>();
  FLogText->Add(line);
}

std::unique_ptr<TStringList> XPersistence::ZKSaveSettingsToStream(TObject* AObject, int AMode,
                                                                  const XExcludePropertyListArray& APaths, bool ALog,
                                                                  bool, bool ALogEvents, bool AExcludeComponents,
                                                                  TStream& AStream) {
  const std::lock_guard operation(OperationLock());
  // Cleared first, so the property list holds only this run's paths.
  Fproplist.Clear();
  auto writer = std::make_unique<XWriter>(&AStream);
  writer->Log = ALog;
  Flog = ALog;
  // Routes the writer's log lines into this object's FLogText through dolog.
  writer->onLog = txjLogEvent::FromCallable([this](const std::string& line) { dolog(line); });
  writer->LogEvents = ALogEvents;
  writer->SetMode(AMode);
  writer->SetExcludeComponents(AExcludeComponents);
  writer->SetExcludeEvents(true);
  // APaths goes to ExProps or IncProps by mode; any other mode ignores it.
  if (AMode == xjEx) writer->ExProps = APaths;
  if (AMode == xjInc) writer->IncProps = APaths;
  writer->TakeEngineReferences();
  // The writer's own hook forwards to the class-wide hook, so a hook set through
  // SetOnCustomWriteProperty applies to this run.
  writer->OnCustomWriteProperty = XWriterCustomWritePropertyEvent::FromCallable(&XPersistence::DoCustomWriteProperty);
  // The separators apply to this thread for the operation only.
  const TFormatSettingsOverride separators(".", ",");
  writer->Write(AObject);
  auto result = std::make_unique<TStringList>();
  if (FLogText) result->AddStrings(*FLogText);
  // Takes the writer's property list after Write has filled it.
  Fproplist.MoveStrings(writer->PropList);
  writer->JSONWriter()->Deliver();
  return result;
}

std::unique_ptr<TStringList> XPersistence::ZKLoadSettingsFromStream(TObject* AObject, int AMode,
                                                                    const XExcludePropertyListArray& APaths,
                                                                    bool ALog, bool, bool, bool AExcludeComponents,
                                                                    TStream& AStream) {
  const std::lock_guard operation(OperationLock());
  // Reads from the start whatever the caller's stream position.
  AStream.SetPosition(0);
  auto reader = std::make_unique<XReader>(&AStream);
  reader->log = ALog;
  Flog = ALog;
  reader->onlog = txjLogEvent::FromCallable([this](const std::string& line) { dolog(line); });
  reader->setmode(AMode);
  reader->SetExcludeComponents(AExcludeComponents);
  reader->SetExcludeEvents(true);
  if (AMode == xjEx) reader->ExProps = APaths;
  if (AMode == xjInc) reader->IncProps = APaths;
  reader->TakeEngineReferences();
  reader->OnCustomReadProperty = XReaderCustomReadPropertyEvent::FromCallable(&XPersistence::DoCustomReadProperty);
  const TFormatSettingsOverride separators(".", ",");
  // Reset before reading so an earlier failure does not linger; if ReadWhole throws, it stays
  // false.
  FReadFailed = false;
  ReadWhole(*reader, AObject);
  // A read that finishes but reports failure is recorded here rather than thrown.
  FReadFailed = reader->Failed();
  auto result = std::make_unique<TStringList>();
  if (FLogText) result->AddStrings(*FLogText);
  return result;
}

bool XPersistence::LoadSettingsFromStream(TObject* AObject, TStream& AStream) {
  const std::lock_guard operation(OperationLock());
  // A plain load: no mode, paths or logging, only the engine's state and the class-wide read hook.
  AStream.SetPosition(0);
  auto reader = std::make_unique<XReader>(&AStream);
  reader->TakeEngineReferences();
  reader->OnCustomReadProperty = XReaderCustomReadPropertyEvent::FromCallable(&XPersistence::DoCustomReadProperty);
  const TFormatSettingsOverride separators(".", ",");
  ReadWhole(*reader, AObject);
  // True only if the reader reports no failure; exceptions from ReadWhole reach the caller.
  return !reader->Failed();
}

bool XPersistence::LoadSettingsFromFile(TObject* AObject, const std::string& AFileName) {
  // Read as the savers read their files: a file that an editor saved again may start with a byte-order mark.
  std::string text = ReadAllText(AFileName);
  XJSONTextStream stream;
  stream.TakeText(text);
  // The text goes through the same stream path as a stream load, with its checks.
  return LoadSettingsFromStream(AObject, stream);
}

void XPersistence::SaveSettingsToStream(TObject* AObject, TStream& AStream) {
  const std::lock_guard operation(OperationLock());
  auto writer = std::make_unique<XWriter>(&AStream);
  writer->TakeEngineReferences();
  writer->OnCustomWriteProperty = XWriterCustomWritePropertyEvent::FromCallable(&XPersistence::DoCustomWriteProperty);
  const TFormatSettingsOverride separators(".", ",");
  writer->Write(AObject);
  writer->JSONWriter()->Deliver();
}

void XPersistence::SaveSettingsToFile(TObject* AObject, const std::string& AFileName) {
  TMemoryStream stream;
  // The whole text is built in memory first, so an exception while writing leaves the file
  // untouched.
  SaveSettingsToStream(AObject, stream);
  WriteAllTextAtomic(
      AFileName, std::string_view(static_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size())));
}

std::unique_ptr<TObject> XPersistence::CreateObject(const std::string& AClassName, TClass ABaseClass) {
  PTypeInfo type = FindType(AClassName);
  if (!type) throw EXReaderException("Type \"" + AClassName + "\" not found");
  if (type->Kind != tkClass) throw EXReaderException("Type \"" + AClassName + "\" is not an class type");
  TClass cls = type->ClassType();
  if (ABaseClass && !cls->InheritsFrom(ABaseClass))
    throw EXReaderException("Type \"" + AClassName + "\" does not inherit from " + ABaseClass->Name());
  // A class of the Plain family is refused without creating an instance, and so is one whose
  // CreateInstance gives nothing.
  std::unique_ptr<TObject> obj = cls->Family() == TClassFamily::Plain ? nullptr : cls->CreateInstance();
  if (!obj) throw EXReaderException("Type \"" + AClassName + "\" not supported");
  return obj;
}

void XPersistence::GetEnumValues(TStrings& AList, PPropInfo AProp) {
  PTypeInfo type = AProp->PropType;
  // For a set, the names come from its component type; anything not an enumeration adds nothing.
  if (type->Kind == tkSet) type = type->CompType;
  if (!type || type->Kind != tkEnumeration) return;
  // Appends to AList without clearing it first.
  for (const std::string& name : type->EnumNames) AList.Add(name);
}

// ---- type tests ----------------------------------------------------------------------------------------------------

bool XPersistence::IsAssignableProperty(TObject* AObject, PPropInfo p) {
  // Reads the engine-wide ExcludeComponents flag under the locks.
  return IsAssignableProperty(AObject, p, ExcludeComponents());
}

bool XPersistence::IsAssignableProperty(TObject* AObject, PPropInfo p, bool excludeComponents) {
  if (p->Kind() != tkClass) return false;
  TObject* value = p->GetObj(AObject);
  // True for a class-typed property holding no object, or holding a component when components are
  // excluded.
  return !value || (excludeComponents && IsComponent(value->ClassType()));
}

bool XPersistence::IsColor(std::string_view typeName) {
  return typeName == "TAlphaColor" || typeName == "TColor" || typeName == "TGraphicsColor";
}

bool XPersistence::IsDescendingClass(TClass c, std::initializer_list<std::string_view> names) {
  // Walks the parent chain and compares names exactly, so "TStrings" matches its descendants but
  // not "tstrings".
  for (; c; c = c->Parent())
    for (std::string_view name : names)
      if (c->Name() == name) return true;
  return false;
}

bool XPersistence::IsGenericList(TClass c, std::string_view word) {
  for (; c; c = c->Parent()) {
    const std::string& name = c->Name();
    // An empty word matches any generic list: "TList<String>" is a list for "" and for "String".
    if ((StartsWith(name, "TList<") || StartsWith(name, "TObjectList<")) && (word.empty() || ContainsText(name, word)))
      return true;
  }
  return false;
}

const TClassTraits& XPersistence::ClassTraits(TClass c) {
  static std::shared_mutex lock;
  static auto* cache = new std::unordered_map<TClass, TClassTraits>();
  // Entries are never removed, so each thread keeps the ones it has seen without taking the lock again.
  thread_local std::unordered_map<TClass, const TClassTraits*> seen;
  // This thread's copy is checked first; entries are never removed from the cache, and references
  // into an unordered_map stay valid as it grows, so the pointers stay good.
  if (auto it = seen.find(c); it != seen.end()) return *it->second;
  {
    std::shared_lock read(lock);
    auto it = cache->find(c);
    if (it != cache->end()) return *seen.emplace(c, &it->second).first->second;
  }
  // Traits are computed outside any lock, so two threads may compute the same class at once.
  TClassTraits t;
  t.StringList = IsGenericList(c, "String");
  t.IntegerList = IsGenericList(c, "Integer");
  t.DoubleList = IsGenericList(c, "Double");
  t.GenericList = IsGenericList(c, "");
  t.Dictionary = IsGenericDictionary(c);
  t.List = IsList(c);
  t.Collection = IsCollection(c);
  t.Bitmap = IsBitmap(c);
  t.Strings = IsDescendingClass(c, {"TStrings"});
  std::unique_lock write(lock);
  // emplace keeps an entry another thread inserted meanwhile, and both threads then share that
  // stored entry.
  return *seen.emplace(c, &cache->emplace(c, t).first->second).first->second;
}

bool XPersistence::IsGenericDictionary(TClass c) {
  for (; c; c = c->Parent())
    if (StartsWith(c->Name(), "TDictionary<") || StartsWith(c->Name(), "TObjectDictionary<")) return true;
  return false;
}

// ---- colours -------------------------------------------------------------------------------------------------------

int XPersistence::GetColorRed(TColor c) { return ColorToRGB(c) & 0xFF; }
// Bytes are read from ColorToRGB's value: red is the low byte, green the next and blue the third,
// e.g. 0xCC8844 gives red 0x44, green 0x88, blue 0xCC.
int XPersistence::GetColorGreen(TColor c) { return (ColorToRGB(c) >> 8) & 0xFF; }
int XPersistence::GetColorBlue(TColor c) { return (ColorToRGB(c) >> 16) & 0xFF; }

std::string XPersistence::ColorToHTMLEx(TColor c) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text = "#";
  // Red, green then blue as two upper-case hex digits each: 0xCC8844 gives "#4488CC".
  for (int byte : {GetColorRed(c), GetColorGreen(c), GetColorBlue(c)}) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0xF];
  }
  return text;
}

int XPersistence::HexVal(std::string_view text) {
  if (text.size() < 2) return 0;
  // Digits map to 0-9 and upper-case letters to 10-15, so "CC" gives 12*16+12 = 204.
  auto v = [](char c) { return c < 'A' ? c - 48 : c - 55; };
  return v(text[0]) * 16 + v(text[1]);
}

TColor XPersistence::HTMLToColorEx(std::string_view text) {
  auto pair = [&](std::size_t at) { return at < text.size() ? text.substr(at, 2) : std::string_view(); };
  const int red = HexVal(pair(1));
  const int green = HexVal(pair(3));
  const int blue = HexVal(pair(5));
  // Reads the pairs after '#' back into one value: "#4488CC" gives 68 + 136*256 + 204*65536, the
  // same value as 0xCC8844; a short text makes its missing pairs 0.
  return red + green * 256 + blue * 65536;
}

// ---- property paths ------------------------------------------------------------------------------------------------

int XPersistence::IndexOfPath(const XExcludePropertyListArray& list, std::string_view path) {
  if (list.empty()) return -1;
  // A path containing any of these markers is matched with exact case; every other path is
  // compared ignoring case.
  static constexpr std::string_view kExactCase[] = {"cute", "grave", "uml", "circ", "tilde", "ring", "cedil"};
  bool exact = false;
  for (std::string_view marker : kExactCase)
    if (path.find(marker) != std::string_view::npos) exact = true;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (exact ? list[i] == path : SameText(list[i], path)) return static_cast<int>(i);
  return -1;
}

}  // namespace xjson
