/*
 * Implements the persistent classes: assignment by double dispatch, a component tree whose owners
 * free their children and keep child names unique without regard to case, a collection that
 * creates its items from a class description and numbers them, and a list of object references
 * that does not own them. All three lists raise the same bounds error through ListIndexError. Each
 * container takes an element out before freeing it, so code that runs during the free sees the
 * container without it. The pointer list counts its changes so that a sort can tell whether its
 * comparison changed the list.
 */
#include "rtl/core/Classes.h"

#include <algorithm>

#include "rtl/core/Generics.h"
#include "rtl/core/SysUtils.h"

namespace rtl {

// Shared by Components, both Items methods, both Insert methods and CheckIndex.
void ListIndexError(int index) { throw EListError("List index out of bounds (" + IntToStr(index) + ")"); }

// ---- TPersistent ---------------------------------------------------------------------------------------------------

void TPersistent::Assign(const TPersistent* source) {
  // AssignError never returns, so a null source raises "Cannot assign a nil to a <this class>" and
  // the next line does not run.
  if (!source) AssignError(nullptr);
  // A class whose Assign does not know the source asks the source to copy itself into this object.
  source->AssignTo(this);
}

// Reached when neither side knows the other; the error names the source's class, then the
// destination's.
void TPersistent::AssignTo(TPersistent* dest) const { dest->AssignError(this); }

void TPersistent::AssignError(const TPersistent* source) const {
  const std::string sourceName = source ? source->ClassName() : "nil";
  throw EConvertError("Cannot assign a " + sourceName + " to a " + ClassName());
}

// ---- TComponent ----------------------------------------------------------------------------------------------------

namespace {

// An identifier starts with an ASCII letter or underscore and continues with those or digits:
// "_a1" passes, while "1a" and "" fail.
bool IsValidIdent(std::string_view s) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (s.empty() || !alpha(s[0])) return false;
  return std::all_of(s.begin(), s.end(), [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

}  // namespace

TComponent::~TComponent() {
  // Children go first, last inserted first, while this object is still whole.
  while (!FComponents.empty()) {
    // Moved out of the list before it is freed, so the child's destructor sees this owner without
    // it; its owner link is cleared first.
    auto child = std::move(FComponents.back());
    FComponents.pop_back();
    child->FOwner = nullptr;
  }
}

void TComponent::SetName(const std::string& name) {
  if (name == FName) return;
  // The empty name skips both checks, so any number of unnamed components may share an owner.
  if (!name.empty() && !IsValidIdent(name))
    throw EComponentError("Component name \"" + name + "\" is not a valid identifier");
  if (FOwner && !name.empty()) {
    TComponent* other = FOwner->FindComponent(name);
    // FindComponent ignores case, so renaming "Btn" to "BTN" finds this same component and is
    // allowed, while "BTN" held by a sibling raises.
    if (other && other != this) throw EComponentError("A component named " + name + " already exists");
  }
  FName = name;
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount()) ListIndexError(index);
  return FComponents[static_cast<std::size_t>(index)].get();
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  // Unnamed components are never found, so they never clash.
  if (name.empty()) return nullptr;
  for (const auto& c : FComponents)
    if (SameText(c->FName, name)) return c.get();
  return nullptr;
}

TComponent* TComponent::Take(TComponent* component) {
  if (!component) throw EArgumentException("No component to insert");
  // Walks from this component up through its owners: if A owns B, B taking A meets A on the way
  // and raises.
  for (const TComponent* owner = this; owner; owner = owner->FOwner)
    if (owner == component) throw EInvalidOperation("A component cannot own itself or a component that owns it");
  // Every check runs before the list or the owner link changes, so a refusal leaves the tree as it
  // was.
  if (!component->FName.empty() && FindComponent(component->FName))
    throw EComponentError("A component named " + component->FName + " already exists");
  if (component->FOwner) throw EInvalidOperation("The component already has an owner");
  FComponents.emplace_back(component);
  component->FOwner = this;
  return component;
}

// nullptr when the component is not owned here; otherwise the caller gets ownership back and the
// component has no owner.
std::unique_ptr<TComponent> TComponent::RemoveComponent(TComponent* component) {
  auto it = std::find_if(FComponents.begin(), FComponents.end(), [&](const auto& c) { return c.get() == component; });
  if (it == FComponents.end()) return nullptr;
  std::unique_ptr<TComponent> removed = std::move(*it);
  FComponents.erase(it);
  removed->FOwner = nullptr;
  return removed;
}

void TComponent::Describe(TClassBuilder<TComponent>& b) {
  b.published("Name", &TComponent::Name, &TComponent::SetName)
      .published("Tag", &TComponent::Tag, &TComponent::SetTag)
      .public_("Owner", &TComponent::Owner)
      .public_("ComponentCount", &TComponent::ComponentCount);
}

// ---- TCollection ---------------------------------------------------------------------------------------------------

int TCollectionItem::Index() const {
  // A linear search of the collection; -1 for an item that belongs to no collection.
  if (!FCollection) return -1;
  const auto& items = FCollection->FItems;
  auto it = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.get() == this; });
  return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

std::string TCollectionItem::GetNamePath() const {
  if (!FCollection) return ClassName();
  // The third item of a collection whose path is "TCollection" gives "TCollection[2]".
  return FCollection->GetNamePath() + "[" + IntToStr(Index()) + "]";
}

TCollection::TCollection(const TClassInfo* itemClass) : FItemClass(itemClass) {}

TCollection::~TCollection() { Clear(); }

TCollectionItem* TCollection::Items(int index) const {
  if (index < 0 || index >= Count()) ListIndexError(index);
  return FItems[static_cast<std::size_t>(index)].get();
}

TCollectionItem* TCollection::Add() { return Insert(Count()); }

TCollectionItem* TCollection::Insert(int index) {
  if (index < 0 || index > Count()) ListIndexError(index);
  // The object stays owned here until the cast succeeds, so an object of the wrong class is freed
  // when the error is raised.
  std::unique_ptr<TObject> obj = FItemClass ? FItemClass->CreateInstance() : nullptr;
  auto* item = dynamic_cast<TCollectionItem*>(obj.get());
  if (!item) throw EInvalidOperation("Cannot create an item of " + (FItemClass ? FItemClass->Name() : "nil"));
  obj.release();
  item->FCollection = this;
  // IDs only grow and are never reused, not even after Delete, Clear or Assign, so an old ID finds
  // nothing.
  item->FID = FNextID++;
  // An index equal to Count appends.
  FItems.insert(FItems.begin() + index, std::unique_ptr<TCollectionItem>(item));
  return item;
}

TCollectionItem* TCollection::AddItem(std::unique_ptr<TCollectionItem> item) {
  if (!item) throw EArgumentException("No item to add");
  // The item's class must be the item class or derive from it.
  if (!item->ClassType()->InheritsFrom(FItemClass))
    throw EInvalidCast("Invalid class typecast");
  item->FCollection = this;
  item->FID = FNextID++;
  FItems.push_back(std::move(item));
  return FItems.back().get();
}

// An item is taken out before it is freed, so that what runs while it goes (its free notifications) sees the
// collection whole, without it.
void TCollection::Delete(int index) {
  if (index < 0 || index >= Count()) ListIndexError(index);
  // Freed only when this local goes out of scope, after the erase.
  std::unique_ptr<TCollectionItem> item = std::move(FItems[static_cast<std::size_t>(index)]);
  FItems.erase(FItems.begin() + index);
}

// Last item first, each taken out before it is freed, as Delete does.
void TCollection::Clear() {
  while (!FItems.empty()) {
    std::unique_ptr<TCollectionItem> item = std::move(FItems.back());
    FItems.pop_back();
  }
}

TCollectionItem* TCollection::FindItemID(int id) const {
  for (const auto& i : FItems)
    if (i->FID == id) return i.get();
  return nullptr;
}

void TCollection::Assign(const TPersistent* source) {
  // A source that is not a collection goes through the base Assign, which raises unless the
  // source's AssignTo handles this collection.
  const auto* other = dynamic_cast<const TCollection*>(source);
  if (!other) {
    TPersistent::Assign(source);
    return;
  }
  // Without this, Clear would empty the source before it is copied.
  if (other == this) return;
  Clear();
  // Each copy is a new item of this collection's item class, with a new ID, filled by its own
  // Assign.
  for (const auto& item : other->FItems) Add()->Assign(item.get());
}

void TCollection::Describe(TClassBuilder<TCollection>& b) { b.public_("Count", &TCollection::Count); }

// ---- TPointerList --------------------------------------------------------------------------------------------------

void TPointerList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) ListIndexError(index);
}

TObject* TPointerList::Items(int index) const {
  CheckIndex(index);
  return FItems[static_cast<std::size_t>(index)];
}

void TPointerList::SetItems(int index, TObject* item) {
  CheckIndex(index);
  FItems[static_cast<std::size_t>(index)] = item;
  // Each change to the items bumps FChanges, which Sort compares.
  ++FChanges;
}

int TPointerList::Add(TObject* item) {
  FItems.push_back(item);
  ++FChanges;
  return Count() - 1;
}

int TPointerList::Adopt(std::unique_ptr<TObject> item) {
  FAdopted.push_back(std::move(item));
  // The returned index is that of the reference added to the list; ownership stays in FAdopted.
  return Add(FAdopted.back().get());
}

// Again while a free notification of an adopted item has added or adopted more.
TPointerList::~TPointerList() {
  while (!FItems.empty() || !FAdopted.empty()) Clear();
}

// The list is emptied before the adopted items are freed, so that what runs while they go (their free notifications)
// finds no item that is gone, and may add to the list.
void TPointerList::Clear() {
  FItems.clear();
  ++FChanges;
  // The references are gone before the adopted objects are freed at the end of this function;
  // clearing the moved-from vector keeps any adoption made while they are freed, for the
  // destructor's next round.
  std::vector<std::unique_ptr<TObject>> adopted = std::move(FAdopted);
  FAdopted.clear();
}

void TPointerList::Insert(int index, TObject* item) {
  if (index < 0 || index > Count()) ListIndexError(index);
  FItems.insert(FItems.begin() + index, item);
  ++FChanges;
}

void TPointerList::Delete(int index) {
  CheckIndex(index);
  FItems.erase(FItems.begin() + index);
  ++FChanges;
}

// Only the first occurrence is removed; the result is where it was, or -1.
int TPointerList::Remove(TObject* item) {
  int index = IndexOf(item);
  if (index >= 0) Delete(index);
  return index;
}

int TPointerList::IndexOf(const TObject* item) const {
  auto it = std::find(FItems.begin(), FItems.end(), item);
  return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

void TPointerList::Exchange(int a, int b) {
  CheckIndex(a);
  CheckIndex(b);
  std::swap(FItems[static_cast<std::size_t>(a)], FItems[static_cast<std::size_t>(b)]);
  ++FChanges;
}

void TPointerList::Move(int from, int to) {
  // Returns before checking the indices, so an equal pair is accepted even when out of range.
  if (from == to) return;
  CheckIndex(from);
  CheckIndex(to);
  TObject* item = FItems[static_cast<std::size_t>(from)];
  FItems.erase(FItems.begin() + from);
  // Removes, then inserts at the target: [a,b,c] with Move(0,2) becomes [b,c,a].
  FItems.insert(FItems.begin() + to, item);
  ++FChanges;
}

// A copy is sorted, so that a less that throws leaves the list in its old order. Once the less changes the list it is
// called no more (the copy may hold items it freed), and the list stays as it left it.
void TPointerList::Sort(const std::function<bool(const TObject*, const TObject*)>& less) {
  const std::uint64_t changes = FChanges;
  std::vector<TObject*> sorted = FItems;
  detail::StableSort(sorted.begin(), sorted.end(),
                     [&](const TObject* a, const TObject* b) { return FChanges == changes && less(a, b); });
  if (FChanges != changes) return;
  FItems.swap(sorted);
  ++FChanges;
}

void TPointerList::SetCapacity(int capacity) {
  // Reserving never shrinks, so a capacity between Count and the current capacity changes nothing.
  if (capacity < Count()) throw EListError("List capacity out of bounds (" + IntToStr(capacity) + ")");
  FItems.reserve(static_cast<std::size_t>(capacity));
}

void TPointerList::SetCount(int count) {
  if (count < 0) throw EListError("List count out of bounds (" + IntToStr(count) + ")");
  // Growing fills with null references; shrinking drops references only and frees no adopted
  // object.
  FItems.resize(static_cast<std::size_t>(count), nullptr);
  ++FChanges;
}

void TPointerList::Describe(TClassBuilder<TPointerList>& b) {
  // List gives a copy of the references and has no setter.
  b.public_("Capacity", &TPointerList::Capacity, &TPointerList::SetCapacity)
      .public_("Count", &TPointerList::Count, &TPointerList::SetCount)
      .public_("List", &TPointerList::ToArray);
}

}  // namespace rtl
