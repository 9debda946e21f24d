/*
 * Implements the reflection runtime. It has the checked property accessors, the name ordering and
 * case-folding hash used by the descriptor maps, and TClassInfo::Finish, which derives the merged
 * property lists and lookup maps from a class's declared members and its already finished parent.
 * It also holds TObject's free notifications and the class registry, which sits on the type
 * registry. BuildClassInfo sets FParent through the parent's StaticClass before calling Finish, so
 * the parent's lists are complete when a child copies them.
 */
#include "rtl/core/Object.h"

#include <algorithm>
#include <atomic>
#include <unordered_set>
#include <utility>

#include "rtl/core/SysUtils.h"

namespace rtl {

// ---- accessors ---------------------------------------------------------------------------------------------------

namespace detail {

// Null is checked first, so the cast message never dereferences a missing object.
void CheckDescendant(const TObject* obj, const TClassInfo* cls) {
  if (!obj) throw EArgumentException("No object given for a member of " + cls->Name());
  if (!obj->InheritsFrom(cls))
    throw EInvalidCast("Invalid class typecast: a " + obj->ClassName() + " is not a " + cls->Name());
}

}  // namespace detail

// The typed setters wrap the value in a TValue of the member's type and go through the virtual
// Set, where TMemberAccessor overrides do not bypass it.
void TPropAccessor::SetOrd(TObject* obj, std::int64_t v) const { Set(obj, TValue::FromOrdinal(FType, v)); }
void TPropAccessor::SetFloat(TObject* obj, double v) const { Set(obj, TValue::FromFloat(FType, v)); }
void TPropAccessor::SetStr(TObject* obj, const std::string& v) const { Set(obj, TValue::FromString(FType, v)); }
void TPropAccessor::SetObj(TObject* obj, TObject* v) const { Set(obj, TValue::FromObject(v, FType)); }
void TPropAccessor::SetMethod(TObject* obj, const TMethod& v) const { Set(obj, TValue::FromMethod(FType, v)); }

// Runs before Access is touched, so a property built with no getter raises EPropertyError instead
// of reaching an empty getter.
void TPropInfo::CheckReadable() const {
  if (!IsReadable) throw EPropertyError("Property " + Name + " is write-only");
}
void TPropInfo::CheckWritable() const {
  if (!IsWritable) throw EPropertyError("Property " + Name + " is read-only");
}

TValue TPropInfo::GetValue(const TObject* obj) const {
  CheckReadable();
  return Access->Get(obj);
}
void TPropInfo::SetValue(TObject* obj, const TValue& v) const {
  CheckWritable();
  Access->Set(obj, v);
}
std::int64_t TPropInfo::GetOrd(const TObject* obj) const {
  CheckReadable();
  return Access->GetOrd(obj);
}
void TPropInfo::SetOrd(TObject* obj, std::int64_t v) const {
  CheckWritable();
  Access->SetOrd(obj, v);
}
double TPropInfo::GetFloat(const TObject* obj) const {
  CheckReadable();
  return Access->GetFloat(obj);
}
void TPropInfo::SetFloat(TObject* obj, double v) const {
  CheckWritable();
  Access->SetFloat(obj, v);
}
std::string TPropInfo::GetStr(const TObject* obj) const {
  CheckReadable();
  return Access->GetStr(obj);
}
void TPropInfo::SetStr(TObject* obj, const std::string& v) const {
  CheckWritable();
  Access->SetStr(obj, v);
}
TObject* TPropInfo::GetObj(const TObject* obj) const {
  CheckReadable();
  return Access->GetObj(obj);
}
void TPropInfo::SetObj(TObject* obj, TObject* v) const {
  CheckWritable();
  Access->SetObj(obj, v);
}
TMethod TPropInfo::GetMethod(const TObject* obj) const {
  CheckReadable();
  return Access->GetMethod(obj);
}
void TPropInfo::SetMethod(TObject* obj, const TMethod& v) const {
  CheckWritable();
  Access->SetMethod(obj, v);
}

// ---- class descriptors -----------------------------------------------------------------------------------------

int ComparePropNames(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    // A byte of 128 or more at any compared position hands the whole pair to AnsiCompareText. Only
    // positions up to the first difference are seen.
    if ((ca | cb) & 0x80) return AnsiCompareText(a, b);
    // Clearing bit 0x20 maps 'a' (0x61) and 'A' to 0x41. Comparing "a1" with "A_" gives 0x41 =
    // 0x41, then '1' gives 0x11 and '_' gives 0x5F, so the result is -1.
    const int fa = ca & ~0x20;
    const int fb = cb & ~0x20;
    if (fa != fb) return fa < fb ? -1 : 1;
  }
  // All compared bytes were equal, so the shorter name is a prefix and sorts first: "Tag" comes
  // before "Tags".
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool TClassInfo::InheritsFrom(const TClassInfo* ancestor) const {
  // The walk starts at the class itself, so a class inherits from itself.
  for (const TClassInfo* c = this; c; c = c->FParent)
    if (c == ancestor) return true;
  return false;
}

bool TClassInfo::InheritsFrom(std::string_view name) const {
  for (const TClassInfo* c = this; c; c = c->FParent)
    if (c->FName == name) return true;
  return false;
}

// FFactory is null for abstract classes and classes with no parameterless constructor and no
// creator, so this yields nullptr.
std::unique_ptr<TObject> TClassInfo::CreateInstance() const { return FFactory ? FFactory() : nullptr; }

namespace {
// Folds ASCII letters only; other bytes compare as they are.
char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
}  // namespace

std::size_t TNameHash::operator()(std::string_view s) const noexcept {
  // FNV-1a over the folded bytes, so "Name" and "NAME" hash alike, as TNameEqual requires.
  std::size_t h = 14695981039346656037ull;
  for (char c : s) h = (h ^ static_cast<unsigned char>(Fold(c))) * 1099511628211ull;
  return h;
}

bool TNameEqual::operator()(std::string_view a, std::string_view b) const noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

PPropInfo TClassInfo::FindProperty(std::string_view name) const {
  auto it = FPropByName.find(name);
  return it == FPropByName.end() ? nullptr : it->second;
}

PPropInfo TClassInfo::FindPublishedProperty(std::string_view name) const {
  auto it = FPublishedByName.find(name);
  return it == FPublishedByName.end() ? nullptr : it->second;
}

const TFieldInfo* TClassInfo::FindField(std::string_view name) const {
  // FFields lists the own class first, so the most derived field of a name wins.
  for (const TFieldInfo* f : FFields)
    if (SameText(f->Name, name)) return f;
  return nullptr;
}

const TMethodInfo* TClassInfo::FindMethod(std::string_view name) const {
  for (const TClassInfo* c = this; c; c = c->FParent)
    for (const auto& m : c->FDeclaredMethods)
      if (SameText(m->Name, name)) return m.get();
  return nullptr;
}

std::string TClassInfo::MethodName(const TMethodInfo* code) const {
  if (!code) return "";
  for (const TClassInfo* c = this; c; c = c->FParent)
    for (const auto& m : c->FDeclaredMethods)
      if (m.get() == code || m->Key == code->Key) return m->Name;
  return "";
}

void TClassInfo::Finish() {
  // A class matching several names takes the first in this order.
  if (InheritsFrom("TComponent")) FFamily = TClassFamily::Component;
  else if (InheritsFrom("TCollectionItem")) FFamily = TClassFamily::CollectionItem;
  else if (InheritsFrom("TPersistent")) FFamily = TClassFamily::Persistent;

  std::unordered_set<std::string> own;
  for (const auto& p : FDeclaredProps) {
    // A name declared twice in one class keeps its first declaration.
    if (!own.insert(LowerCase(p->Name)).second) continue;
    FOwnFirst.push_back(p.get());
  }
  if (FParent) {
    // Parent properties follow the own ones unless an own declaration shadows them by name, case
    // ignored.
    for (PPropInfo p : FParent->FOwnFirst)
      if (!own.count(LowerCase(p->Name))) FOwnFirst.push_back(p);
    for (PPropInfo p : FParent->FRootFirst) {
      auto mine = std::find_if(FDeclaredProps.begin(), FDeclaredProps.end(),
                               [&](const auto& d) { return SameText(d->Name, p->Name); });
      // The parent's positions are kept, with a redeclaration swapped in place. Parent [Name, Tag]
      // plus own [Tag, Color] gives [Name, own Tag, Color].
      FRootFirst.push_back(mine == FDeclaredProps.end() ? p : mine->get());
    }
  }
  std::unordered_set<std::string> listed;
  for (PPropInfo p : FRootFirst) listed.insert(LowerCase(p->Name));
  // Only names the ancestors lack are appended, in declaration order.
  for (const auto& p : FDeclaredProps)
    if (listed.insert(LowerCase(p->Name)).second) FRootFirst.push_back(p.get());

  for (PPropInfo p : FRootFirst)
    if (p->IsPublished()) FPublished.push_back(p);
  FSortedPublished = FPublished;
  std::sort(FSortedPublished.begin(), FSortedPublished.end(),
            [](PPropInfo a, PPropInfo b) { return ComparePropNames(a->Name, b->Name) < 0; });

  for (PPropInfo p : FOwnFirst) {
    // emplace keeps the first entry, and FOwnFirst lists the most derived first, so the derived
    // declaration wins the lookup.
    FPropByName.emplace(p->Name, p);
    if (p->IsPublished()) FPublishedByName.emplace(p->Name, p);
  }

  for (const auto& f : FDeclaredFields) FFields.push_back(f.get());
  // The parent's list already holds its own ancestors, so the chain is complete, own fields first.
  if (FParent) FFields.insert(FFields.end(), FParent->FFields.begin(), FParent->FFields.end());
}

// ---- the root class ----------------------------------------------------------------------------------------------

const TClassInfo* TObject::StaticClass() {
  // A function-local static, so the descriptor is built once even with concurrent first calls.
  static const TClassInfo* info = BuildClassInfo<TObject>();
  return info;
}

namespace {
// One counter for all objects. Relaxed ordering is enough because only uniqueness is needed; the
// +1 below makes ids start at 1.
std::atomic<TFreeNotificationId> gLastFreeNotificationId{0};
}  // namespace

TObject::~TObject() {
  if (!FFreeNotifications) return;
  // Each call is taken out before it runs: a notification may free what registered later ones, which take theirs
  // off as they go (see RemoveFreeNotification), and may register new ones, which run too.
  auto& list = *FFreeNotifications;
  // Makes RemoveFreeNotification blank entries instead of erasing them, so the index loop stays
  // valid.
  list.Running = true;
  // The size is re-read each pass, so entries appended by a running notification are called too.
  for (std::size_t i = 0; i < list.Entries.size(); ++i) {
    const TFreeNotification call = std::exchange(list.Entries[i].Call, nullptr);
    if (call) call(this);
  }
}

TFreeNotificationId TObject::AddFreeNotification(TFreeNotification notification) {
  // Objects that never register anything carry only a null pointer.
  if (!FFreeNotifications) FFreeNotifications = std::make_unique<TFreeNotifications>();
  const TFreeNotificationId id = gLastFreeNotificationId.fetch_add(1, std::memory_order_relaxed) + 1;
  FFreeNotifications->Entries.push_back({id, std::move(notification)});
  return id;
}

void TObject::RemoveFreeNotification(TFreeNotificationId id) {
  if (!FFreeNotifications) return;
  auto& list = *FFreeNotifications;
  const auto it = std::find_if(list.Entries.begin(), list.Entries.end(), [id](const auto& e) { return e.Id == id; });
  if (it == list.Entries.end()) return;
  // While the notifications run, the list is walked by position: the entry stays, emptied.
  if (list.Running)
    it->Call = nullptr;
  else
    list.Entries.erase(it);
}

// Entries blanked during destruction are not counted.
std::size_t TObject::FreeNotificationCount() const {
  if (!FFreeNotifications) return 0;
  const auto& entries = FFreeNotifications->Entries;
  return static_cast<std::size_t>(
      std::count_if(entries.begin(), entries.end(), [](const auto& e) { return e.Call != nullptr; }));
}

// Letter case ignored.
bool TObject::ClassNameIs(std::string_view name) const { return SameText(ClassName(), name); }

// ---- the class registry --------------------------------------------------------------------------------------------

void RegisterClass(const TClassInfo* cls) {
  if (!cls) throw EArgumentException("No class to register");
  RegisterType(cls->TypeInfo());
}

const TClassInfo* FindClass(std::string_view name) {
  PTypeInfo type = FindType(name);
  // FindType can return a type of any kind; only class types count.
  return type && type->Kind == tkClass ? type->ClassType() : nullptr;
}

std::uint64_t ClassHandle(TClass cls) {
  // The descriptor's address, widened to 64 bits.
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(cls));
}

TClass FindClassByHandle(std::uint64_t handle) {
  // Zero is never a descriptor's address, so it is answered without a scan; other values are
  // compared against each registered class in turn.
  if (handle == 0) return nullptr;
  for (PTypeInfo type : RegisteredTypes())
    if (type->Kind == tkClass && ClassHandle(type->ClassType()) == handle) return type->ClassType();
  return nullptr;
}

}  // namespace rtl
