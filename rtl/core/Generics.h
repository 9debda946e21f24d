// Generic containers with the class library's run-time names ("TList<System.string>",
// "TObjectList<x.FileServiceTypes.TbsFile>", "TDictionary<System.string,x.Unit.TFoo>") and the type-erased item
// access through which persistence reads and fills them without knowing their item type.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rtl/core/Object.h"

namespace rtl {

enum TCollectionNotification { cnAdded, cnRemoved, cnExtracted };

// Item access of a generic list whatever its item type. The typed accessors raise EInvalidCast when the items
// are not of that kind.
class IGenericList {
 public:
  virtual ~IGenericList() = default;
  virtual int GetCount() const = 0;
  virtual void ClearItems() = 0;
  virtual PTypeInfo ItemType() const = 0;
  // The class of object items; nullptr for lists of values.
  const TClassInfo* ItemClass() const { return ItemType()->ClassType(); }
  virtual bool OwnsItems() const = 0;
  virtual TValue GetItemValue(int index) const = 0;
  // Appends a value; an object item is accepted only by a list that does not own its items.
  virtual void AddItemValue(const TValue& value) = 0;
  // Appends an object the list takes ownership of; only an owning list accepts it.
  virtual void AddItemObject(std::unique_ptr<TObject> item) = 0;
  virtual std::string GetItemString(int index) const = 0;
  virtual void AddItemString(const std::string& value) = 0;
  virtual std::int32_t GetItemInteger(int index) const = 0;
  virtual void AddItemInteger(std::int32_t value) = 0;
  virtual double GetItemDouble(int index) const = 0;
  virtual void AddItemDouble(double value) = 0;
  virtual TObject* GetItemObject(int index) const = 0;
};

// Entry access of a generic dictionary, in the dictionary's own order.
class IGenericDictionary {
 public:
  virtual ~IGenericDictionary() = default;
  virtual int GetCount() const = 0;
  virtual void ClearItems() = 0;
  virtual PTypeInfo KeyType() const = 0;
  virtual PTypeInfo ValueType() const = 0;
  const TClassInfo* ValueClass() const { return ValueType()->ClassType(); }
  virtual bool OwnsValues() const = 0;
  virtual TValue GetKey(int index) const = 0;
  virtual TValue GetValue(int index) const = 0;
  // Adds an entry; object values are accepted only by a dictionary that does not own its values.
  virtual void AddPair(const TValue& key, const TValue& value) = 0;
  // Adds an entry whose object value the dictionary takes ownership of; only an owning dictionary accepts it.
  virtual void AddPairObject(const TValue& key, std::unique_ptr<TObject> value) = 0;
};

namespace detail {
[[noreturn]] void ArgumentOutOfRange();
[[noreturn]] void NotOwningContainer();
[[noreturn]] void OwningContainer();
[[noreturn]] void DuplicateKey();
[[noreturn]] void KeyNotFound();
[[noreturn]] void WrongItemKind();

// Whether x lies in the storage of items, as one of them or as a part of one (not in memory an item owns elsewhere).
// No reference names a packed bool.
template <class X, class Item>
bool IsWithin(const X& x, const std::vector<Item>& items) {
  if constexpr (std::is_same_v<Item, bool>) {
    return false;
  } else {
    const auto* p = reinterpret_cast<const unsigned char*>(std::addressof(x));
    const auto* first = reinterpret_cast<const unsigned char*>(items.data());
    const auto* last = first + items.size() * sizeof(Item);
    return std::less_equal<>()(first, p) && std::less<>()(p, last);
  }
}

// Sorts [first, last) stably by less, reading and writing nothing outside the range and the buffer it makes, whatever
// less answers: a less that is no strict weak order (one that answers at random) leaves the same items in some order.
// Guarded insertion sorts make runs of 8 (fewer comparisons than std::stable_sort makes), which bounded merges through
// a buffer of the same items join. less is handed the items themselves, never an item being moved. The items are
// moved around, so a less that throws leaves them in no particular state: sort a copy or an order of indices.
template <class It, class Less>
void StableSort(It first, It last, Less&& less) {
  using Item = typename std::iterator_traits<It>::value_type;
  constexpr std::ptrdiff_t kRun = 8;
  const std::ptrdiff_t count = last - first;
  for (std::ptrdiff_t start = 0; start < count; start += kRun) {
    const It runStart = first + start;
    const It runEnd = first + std::min(start + kRun, count);
    for (It i = runStart + 1; i < runEnd; ++i) {
      Item item = std::move(*i);
      It j = i;
      for (; j != runStart && less(item, *(j - 1)); --j) *j = std::move(*(j - 1));
      *j = std::move(item);
    }
  }
  if (count <= kRun) return;
  std::vector<Item> buffer(std::make_move_iterator(first), std::make_move_iterator(last));
  bool inBuffer = true;  // the runs start out in the buffer, moved there whole
  for (std::ptrdiff_t width = kRun; width < count; width *= 2) {
    auto mergeRuns = [&](auto from, auto to) {
      for (std::ptrdiff_t start = 0; start < count; start += 2 * width) {
        auto a = from + start;
        const auto aEnd = from + std::min(start + width, count);
        auto b = aEnd;
        const auto bEnd = from + std::min(start + 2 * width, count);
        auto out = to + start;
        while (a != aEnd && b != bEnd) {
          if (less(*b, *a))
            *out++ = std::move(*b++);
          else
            *out++ = std::move(*a++);
        }
        out = std::move(a, aEnd, out);
        std::move(b, bEnd, out);
      }
    };
    if (inBuffer)
      mergeRuns(buffer.begin(), first);
    else
      mergeRuns(first, buffer.begin());
    inBuffer = !inBuffer;
  }
  if (inBuffer) std::move(buffer.begin(), buffer.end(), first);
}
}  // namespace detail

template <class T>
class TList : public TObject, public IGenericList {
  RTL_CLASS_NAMED(TList, TObject, "System.Generics.Collections", "TList<" + TypeOf<T>()->QualifiedName() + ">")

 public:
  using value_type = T;
  // What reading an item gives: a reference, or a copy for a list of booleans, whose items are packed bits.
  using const_reference = std::conditional_t<std::is_same_v<T, bool>, bool, const T&>;
  TList() = default;
  ~TList() override = default;

  int Count() const { return static_cast<int>(FItems.size()); }
  void SetCount(int count) {
    if (count < 0) detail::ArgumentOutOfRange();
    while (Count() > count) Delete(Count() - 1);
    FItems.resize(static_cast<std::size_t>(count));
    ++FChanges;
  }
  int Capacity() const { return static_cast<int>(FItems.capacity()); }
  void SetCapacity(int capacity) {
    if (capacity < Count()) detail::ArgumentOutOfRange();
    FItems.reserve(static_cast<std::size_t>(capacity));
  }
  const_reference Items(int index) const {
    Check(index);
    return FItems[static_cast<std::size_t>(index)];
  }
  const_reference operator[](int index) const { return Items(index); }
  // Setting a slot to the object it holds changes nothing, so that an owning list keeps it; every other value is
  // stored as given, even one that == calls equal to what the slot holds (-0.0 over 0.0).
  void SetItem(int index, const T& value) {
    Check(index);
    const auto slot = static_cast<std::size_t>(index);
    if constexpr (std::is_pointer_v<T>)
      if (FItems[slot] == value) return;
    if constexpr (std::is_trivially_copyable_v<T>) {
      // The value may live in what the removal frees (a field of the object an owning list replaces): the new item is
      // told from a copy made before anything changes, which costs nothing for such items.
      const T added = value;
      T old = FItems[slot];
      FItems[slot] = added;
      ++FChanges;
      Notify(old, cnRemoved);
      Notify(added, cnAdded);
    } else {
      if (IsOwnItem(value)) {
        const T copy = value;
        SetItem(index, copy);
        return;
      }
      T old = FItems[slot];
      FItems[slot] = value;  // into the slot's own memory
      ++FChanges;
      Notify(old, cnRemoved);
      Notify(value, cnAdded);
    }
  }
  int Add(const T& value) {
    return AddThen(value, [] {});
  }
  void Insert(int index, const T& value) {
    if (index < 0 || index > Count()) detail::ArgumentOutOfRange();
    if (IsOwnItem(value)) {
      const T copy = value;
      Insert(index, copy);
      return;
    }
    FItems.insert(FItems.begin() + index, value);
    ++FChanges;
    Notify(value, cnAdded);
  }
  void Delete(int index) {
    Check(index);
    T old = FItems[static_cast<std::size_t>(index)];
    FItems.erase(FItems.begin() + index);
    ++FChanges;
    Notify(old, cnRemoved);
  }
  int Remove(const T& value) {
    int index = IndexOf(value);
    if (index >= 0) Delete(index);
    return index;
  }
  // Takes the item out without the removal notification (an owning list does not free it).
  T Extract(const T& value) {
    int index = IndexOf(value);
    if (index < 0) return T{};
    T item = FItems[static_cast<std::size_t>(index)];
    FItems.erase(FItems.begin() + index);
    ++FChanges;
    Notify(item, cnExtracted);
    return item;
  }
  void Clear() {
    while (!FItems.empty()) Delete(Count() - 1);
  }
  int IndexOf(const T& value) const {
    auto it = std::find(FItems.begin(), FItems.end(), value);
    return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
  }
  bool Contains(const T& value) const { return IndexOf(value) >= 0; }
  void Exchange(int a, int b) {
    Check(a);
    Check(b);
    if constexpr (std::is_same_v<T, bool>)
      FItems.swap(FItems[static_cast<std::size_t>(a)], FItems[static_cast<std::size_t>(b)]);
    else
      std::swap(FItems[static_cast<std::size_t>(a)], FItems[static_cast<std::size_t>(b)]);
    ++FChanges;
  }
  void Move(int from, int to) {
    Check(from);
    Check(to);
    T item = FItems[static_cast<std::size_t>(from)];
    FItems.erase(FItems.begin() + from);
    FItems.insert(FItems.begin() + to, item);
    ++FChanges;
  }
  const_reference First() const { return Items(0); }
  const_reference Last() const { return Items(Count() - 1); }
  // Stable. The list keeps its items while less compares them: a less that throws leaves them in their old order.
  // One that changes the list is called no more, and the list stays as it left it; the items that call was handed
  // may be gone by then (an owning list freed them), so it must not read them after its change. Small items that copy
  // as bytes (numbers, pointers, and so every object list) are sorted as a copy; others stay in place while an order
  // of their indices is sorted, then applied. A less that is no strict weak order leaves the same items in some order.
  void Sort(const std::function<bool(const T&, const T&)>& less = std::less<T>()) {
    const std::uint64_t changes = FChanges;
    if constexpr (std::is_trivially_copyable_v<T> && sizeof(T) <= 2 * sizeof(void*)) {
      std::vector<T> sorted = FItems;
      detail::StableSort(sorted.begin(), sorted.end(),
                         [&](const T& a, const T& b) { return FChanges == changes && less(a, b); });
      if (FChanges != changes) return;
      FItems.swap(sorted);
    } else {
      std::vector<std::size_t> order(FItems.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      detail::StableSort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return FChanges == changes && less(FItems[a], FItems[b]);
      });
      if (FChanges != changes) return;
      std::vector<T> sorted;
      sorted.reserve(FItems.size());
      for (const std::size_t from : order) sorted.push_back(std::move_if_noexcept(FItems[from]));
      FItems = std::move(sorted);
    }
    ++FChanges;
  }
  std::vector<T> ToArray() const { return FItems; }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

  // IGenericList
  int GetCount() const override { return Count(); }
  void ClearItems() override { Clear(); }
  PTypeInfo ItemType() const override { return TypeOf<T>(); }
  bool OwnsItems() const override { return false; }
  TValue GetItemValue(int index) const override { return TValue::From(Items(index)); }
  void AddItemValue(const TValue& value) override {
    if (OwnsItems() && value.IsObject()) detail::OwningContainer();
    Add(value.AsType<T>());
  }
  void AddItemObject(std::unique_ptr<TObject> item) override {
    if constexpr (IsObjectPointer<T>) {
      if (!OwnsItems()) detail::NotOwningContainer();
      auto* typed = dynamic_cast<T>(item.get());
      if (item && !typed) detail::WrongItemKind();
      AddThen(typed, [&] { item.release(); });
    } else {
      detail::WrongItemKind();
    }
  }
  std::string GetItemString(int index) const override {
    if constexpr (std::is_same_v<T, std::string>) return Items(index);
    else detail::WrongItemKind();
  }
  void AddItemString(const std::string& value) override {
    if constexpr (std::is_same_v<T, std::string>) Add(value);
    else detail::WrongItemKind();
  }
  std::int32_t GetItemInteger(int index) const override {
    if constexpr (std::is_integral_v<T>) return static_cast<std::int32_t>(Items(index));
    else detail::WrongItemKind();
  }
  void AddItemInteger(std::int32_t value) override {
    if constexpr (std::is_integral_v<T>) Add(static_cast<T>(value));
    else detail::WrongItemKind();
  }
  double GetItemDouble(int index) const override {
    if constexpr (std::is_floating_point_v<T>) return Items(index);
    else detail::WrongItemKind();
  }
  void AddItemDouble(double value) override {
    if constexpr (std::is_floating_point_v<T>) Add(static_cast<T>(value));
    else detail::WrongItemKind();
  }
  TObject* GetItemObject(int index) const override {
    if constexpr (IsObjectPointer<T>) return Items(index);
    else detail::WrongItemKind();
  }

  static void Describe(TClassBuilder<TList>& b) {
    b.public_("Capacity", &TList::Capacity, &TList::SetCapacity)
        .public_("Count", &TList::Count, &TList::SetCount)
        .public_("List", &TList::ToArray);
  }

 protected:
  // Told of each item added or removed, after the change. A subclass's hook may change the list: the value it is
  // told is the caller's argument, or a copy when that argument was one of the list's own items, never a reference
  // into the items. A set tells the new item from a copy when the items copy as bytes (numbers, pointers), so an
  // argument that lives in what the removal frees (a field of the object an owning list replaces) is told whole; for
  // other items, an argument borrowed from memory that an item owns (an element of a stored vector) is the caller's
  // to copy.
  virtual void Notify(const T&, TCollectionNotification) {}
  // Appends the value, then calls stored (which must not throw: an owning add takes the object over there), then
  // notifies. An add that fails to store calls nothing; once stored, the item stays whatever the hook throws.
  template <class Stored>
  int AddThen(const T& value, Stored&& stored) {
    if (IsOwnItem(value)) {
      const T copy = value;
      return AddThen(copy, std::forward<Stored>(stored));
    }
    FItems.push_back(value);
    ++FChanges;
    stored();
    Notify(value, cnAdded);
    return Count() - 1;
  }
  std::vector<T> FItems;

 private:
  // Counts the changes of the items, so that a sort sees whether its less changed the list.
  std::uint64_t FChanges = 0;
  // Whether a reference names one of the list's own items, which a change of the list or a hook may move or
  // overwrite while the reference is still in use.
  bool IsOwnItem(const T& value) const { return detail::IsWithin(value, FItems); }
  void Check(int index) const {
    if (index < 0 || index >= Count()) detail::ArgumentOutOfRange();
  }
};

// A list of objects that, while OwnsObjects is set, frees the items it removes and those it holds when freed.
template <class T>
class TObjectList : public TList<T*> {
  RTL_CLASS_NAMED(TObjectList, TList<T*>, "System.Generics.Collections",
                  "TObjectList<" + TypeOf<T*>()->QualifiedName() + ">")

 public:
  explicit TObjectList(bool ownsObjects = true) : FOwnsObjects(ownsObjects) {}
  ~TObjectList() override { this->Clear(); }

  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool v) { FOwnsObjects = v; }
  bool OwnsItems() const override { return FOwnsObjects; }
  // Appends an object the list takes ownership of; one that cannot be added is freed. Once added, the list owns it,
  // also when the added-notification throws.
  T* Add(std::unique_ptr<T> item) {
    T* const added = item.get();
    this->AddThen(added, [&] { item.release(); });
    return added;
  }
  using TList<T*>::Add;

  static void Describe(TClassBuilder<TObjectList>& b) {
    b.public_("OwnsObjects", &TObjectList::OwnsObjects, &TObjectList::SetOwnsObjects);
  }

 protected:
  void Notify(T* const& item, TCollectionNotification action) override {
    if (action == cnRemoved && FOwnsObjects) delete item;
  }

 private:
  bool FOwnsObjects;
};

template <class K, class V>
class TDictionary : public TObject, public IGenericDictionary {
  RTL_CLASS_NAMED(TDictionary, TObject, "System.Generics.Collections",
                  "TDictionary<" + TypeOf<K>()->QualifiedName() + "," + TypeOf<V>()->QualifiedName() + ">")

 public:
  TDictionary() = default;
  ~TDictionary() override = default;

  int Count() const { return static_cast<int>(FItems.size()); }
  // Raises EListError "Duplicates not allowed" when the key is there already. The key or the value may be the
  // dictionary's own (a stored value used as a key): it is copied first, since the add may move the entries and a hook
  // may change them. Whole or not at all, so that an owning add that fails leaves nothing that names its object; once
  // stored, an entry stays (an owning dictionary owns its object) whatever the hooks throw.
  void Add(const K& key, const V& value) {
    AddThen(key, value, [] {});
  }
  // Setting a key to the object it holds changes nothing, so that an owning dictionary keeps it; every other value is
  // stored as given.
  void AddOrSetValue(const K& key, const V& value) {
    if constexpr (!std::is_trivially_copyable_v<V>) {
      if (IsOwnEntry(key) || IsOwnEntry(value)) {
        const K keyCopy = key;
        const V valueCopy = value;
        AddOrSetValue(keyCopy, valueCopy);
        return;
      }
    }
    auto it = FIndex.find(key);
    if (it == FIndex.end()) {
      Add(key, value);
      return;
    }
    const std::size_t pos = it->second;
    if constexpr (std::is_pointer_v<V>)
      if (FItems[pos].second == value) return;
    V old = FItems[pos].second;
    if constexpr (std::is_trivially_copyable_v<V>) {
      // The value may live in what the removal frees (a field of the object an owning dictionary replaces): the new
      // value is told from a copy made before anything changes, which costs nothing for such values.
      const V added = value;
      FItems[pos].second = added;
      ValueNotify(old, cnRemoved);
      ValueNotify(added, cnAdded);
    } else {
      FItems[pos].second = value;  // into the entry's own memory
      ValueNotify(old, cnRemoved);
      ValueNotify(value, cnAdded);
    }
  }
  bool ContainsKey(const K& key) const { return FIndex.count(key) != 0; }
  bool TryGetValue(const K& key, V& value) const {
    auto it = FIndex.find(key);
    if (it == FIndex.end()) return false;
    value = FItems[it->second].second;
    return true;
  }
  // Raises EListError "Item not found" for a missing key.
  const V& Items(const K& key) const {
    auto it = FIndex.find(key);
    if (it == FIndex.end()) detail::KeyNotFound();
    return FItems[it->second].second;
  }
  const V& operator[](const K& key) const { return Items(key); }
  // The index is mended in place, which needs no memory: a removal cannot fail half-way and leave entries that no key
  // finds.
  void Remove(const K& key) {
    auto it = FIndex.find(key);
    if (it == FIndex.end()) return;
    const std::size_t pos = it->second;
    auto entry = std::move(FItems[pos]);
    FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(pos));
    FIndex.erase(it);
    for (auto& indexed : FIndex)
      if (indexed.second > pos) --indexed.second;
    KeyNotify(entry.first, cnRemoved);
    ValueNotify(entry.second, cnRemoved);
  }
  void Clear() {
    while (!FItems.empty()) Remove(FItems.back().first);
  }
  std::vector<K> Keys() const {
    std::vector<K> keys;
    for (const auto& e : FItems) keys.push_back(e.first);
    return keys;
  }
  std::vector<V> Values() const {
    std::vector<V> values;
    for (const auto& e : FItems) values.push_back(e.second);
    return values;
  }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

  // IGenericDictionary
  int GetCount() const override { return Count(); }
  void ClearItems() override { Clear(); }
  PTypeInfo KeyType() const override { return TypeOf<K>(); }
  PTypeInfo ValueType() const override { return TypeOf<V>(); }
  bool OwnsValues() const override { return false; }
  TValue GetKey(int index) const override { return TValue::From(Entry(index).first); }
  TValue GetValue(int index) const override { return TValue::From(Entry(index).second); }
  void AddPair(const TValue& key, const TValue& value) override {
    if (OwnsValues() && value.IsObject()) detail::OwningContainer();
    Add(key.AsType<K>(), value.AsType<V>());
  }
  void AddPairObject(const TValue& key, std::unique_ptr<TObject> value) override {
    if constexpr (IsObjectPointer<V>) {
      if (!OwnsValues()) detail::NotOwningContainer();
      auto* typed = dynamic_cast<V>(value.get());
      if (value && !typed) detail::WrongItemKind();
      AddThen(key.AsType<K>(), typed, [&] { value.release(); });
    } else {
      detail::WrongItemKind();
    }
  }

  static void Describe(TClassBuilder<TDictionary>& b) { b.public_("Count", &TDictionary::Count); }

 protected:
  // Told of each key and value added or removed, after the change. A subclass's hook may change the dictionary: what
  // it is told is the caller's argument, or a copy when that argument was one of the dictionary's own keys or values,
  // never a reference into the entries. A set tells the new value from a copy when the values copy as bytes (numbers,
  // pointers), so an argument that lives in what the removal frees (a field of the object an owning dictionary
  // replaces) is told whole; for other values, an argument borrowed from memory that an entry owns (an element of a
  // stored vector) is the caller's to copy.
  virtual void KeyNotify(const K&, TCollectionNotification) {}
  virtual void ValueNotify(const V&, TCollectionNotification) {}

 private:
  template <class X>
  bool IsOwnEntry(const X& x) const {
    return detail::IsWithin(x, FItems);
  }
  // Adds the entry, then calls stored (which must not throw: an owning add takes the object over there), then
  // notifies. An add that fails to store calls nothing; once stored, the entry stays whatever the hooks throw.
  template <class Stored>
  void AddThen(const K& key, const V& value, Stored&& stored) {
    if (IsOwnEntry(key) || IsOwnEntry(value)) {
      const K keyCopy = key;
      const V valueCopy = value;
      AddThen(keyCopy, valueCopy, std::forward<Stored>(stored));
      return;
    }
    const auto [indexed, added] = FIndex.try_emplace(key, FItems.size());
    if (!added) detail::DuplicateKey();
    try {
      FItems.emplace_back(key, value);
    } catch (...) {
      FIndex.erase(indexed);
      throw;
    }
    stored();
    KeyNotify(key, cnAdded);
    ValueNotify(value, cnAdded);
  }
  const std::pair<K, V>& Entry(int index) const {
    if (index < 0 || index >= Count()) detail::ArgumentOutOfRange();
    return FItems[static_cast<std::size_t>(index)];
  }

  std::vector<std::pair<K, V>> FItems;  // insertion order
  std::unordered_map<K, std::size_t> FIndex;
};

// A dictionary that frees its object keys and/or values when they leave it.
template <class K, class V>
class TObjectDictionary : public TDictionary<K, V> {
  using Base = TDictionary<K, V>;
  RTL_CLASS_NAMED(TObjectDictionary, Base, "System.Generics.Collections",
                  "TObjectDictionary<" + TypeOf<K>()->QualifiedName() + "," + TypeOf<V>()->QualifiedName() + ">")

 public:
  explicit TObjectDictionary(bool ownsKeys = false, bool ownsValues = true) : FOwnsKeys(ownsKeys), FOwnsValues(ownsValues) {}
  ~TObjectDictionary() override { this->Clear(); }
  bool OwnsValues() const override { return FOwnsValues; }

 protected:
  void KeyNotify(const K& key, TCollectionNotification action) override {
    if constexpr (IsObjectPointer<K>)
      if (action == cnRemoved && FOwnsKeys) delete key;
  }
  void ValueNotify(const V& value, TCollectionNotification action) override {
    if constexpr (IsObjectPointer<V>)
      if (action == cnRemoved && FOwnsValues) delete value;
  }

 private:
  bool FOwnsKeys;
  bool FOwnsValues;
};

}  // namespace rtl
