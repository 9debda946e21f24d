// The class library's persistent families: TPersistent (Assign), TComponent (Name, Owner and owned components),
// TCollection with TCollectionItem, and the untyped object list that runs under the name "TList".
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/core/Object.h"

namespace rtl {

class TPersistent : public TObject {
  RTL_CLASS(TPersistent, TObject, "System.Classes")

 public:
  // Copies the source's state into this object; a source this class cannot take raises EConvertError
  // "Cannot assign a TFoo to a TBar".
  virtual void Assign(const TPersistent* source);
  virtual std::string GetNamePath() const { return ClassName(); }

 protected:
  // Lets a source copy itself into a destination class that does not know it.
  virtual void AssignTo(TPersistent* dest) const;
  [[noreturn]] void AssignError(const TPersistent* source) const;
};

class TInterfacedPersistent : public TPersistent {
  RTL_CLASS(TInterfacedPersistent, TPersistent, "System.Classes")
};

// A component has a Name unique among its owner's components and owns the components it is given.
class TComponent : public TPersistent {
  RTL_CLASS(TComponent, TPersistent, "System.Classes")

 public:
  TComponent() = default;
  ~TComponent() override;

  const std::string& Name() const { return FName; }
  // Raises EComponentError for a name that is not an identifier or that another component of the same owner has.
  void SetName(const std::string& name);
  int Tag() const { return FTag; }
  void SetTag(int tag) { FTag = tag; }
  TComponent* Owner() const { return FOwner; }
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int index) const;
  // The owned component of that name, letter case ignored; nullptr when there is none.
  TComponent* FindComponent(std::string_view name) const;

  // Takes ownership of a component; it is freed with this one unless removed first. A component refused stays with
  // the caller's pointer, and the tree as it was: no component raises EArgumentException; this component, or one
  // that owns it at any depth, EInvalidOperation (it would own itself and never be freed); a component that has an
  // owner already, EInvalidOperation; a name that an owned component has, EComponentError.
  template <std::derived_from<TComponent> T>
  TComponent* InsertComponent(std::unique_ptr<T>&& component) {
    TComponent* inserted = Take(component.get());
    static_cast<void>(component.release());
    return inserted;
  }
  // The same for a pointer of the base class, and for nullptr.
  TComponent* InsertComponent(std::unique_ptr<TComponent>&& component) {
    return InsertComponent<TComponent>(std::move(component));
  }
  std::unique_ptr<TComponent> RemoveComponent(TComponent* component);
  // Creates a component owned by this one (two-phase, as New).
  template <class T, class... Args>
  T* CreateComponent(Args&&... args) {
    auto obj = std::make_unique<T>(std::forward<Args>(args)...);
    T* raw = obj.get();
    InsertComponent(std::move(obj));
    raw->AfterConstruction();
    return raw;
  }

  std::string GetNamePath() const override { return FName; }

  static void Describe(TClassBuilder<TComponent>& b);

 private:
  // Lists the component as owned, or raises with nothing changed; the caller's pointer lets go of it only then.
  TComponent* Take(TComponent* component);

  std::string FName;
  int FTag = 0;
  TComponent* FOwner = nullptr;
  std::vector<std::unique_ptr<TComponent>> FComponents;
};

class TCollection;

class TCollectionItem : public TPersistent {
  RTL_CLASS(TCollectionItem, TPersistent, "System.Classes")

 public:
  TCollectionItem() = default;
  TCollection* Collection() const { return FCollection; }
  int Index() const;
  int ID() const { return FID; }
  virtual std::string DisplayName() const { return ClassName(); }
  std::string GetNamePath() const override;

 private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
  int FID = 0;
};

// An owning, ordered list of items of one item class.
class TCollection : public TPersistent {
  RTL_CLASS(TCollection, TPersistent, "System.Classes")

 public:
  explicit TCollection(const TClassInfo* itemClass = TCollectionItem::StaticClass());
  ~TCollection() override;

  const TClassInfo* ItemClass() const { return FItemClass; }
  int Count() const { return static_cast<int>(FItems.size()); }
  // Raises EListError "List index out of bounds (n)" for an index outside the list.
  TCollectionItem* Items(int index) const;
  // A new item of the item class at the end (EInvalidOperation when the class cannot be created).
  TCollectionItem* Add();
  TCollectionItem* Insert(int index);
  // Appends an item made elsewhere; it must be of the item class (EInvalidCast otherwise, EArgumentException for no
  // item).
  TCollectionItem* AddItem(std::unique_ptr<TCollectionItem> item);
  void Delete(int index);
  void Clear();
  TCollectionItem* FindItemID(int id) const;
  void Assign(const TPersistent* source) override;

  static void Describe(TClassBuilder<TCollection>& b);

 private:
  friend class TCollectionItem;
  const TClassInfo* FItemClass;
  std::vector<std::unique_ptr<TCollectionItem>> FItems;
  int FNextID = 0;
};

class TOwnedCollection : public TCollection {
  RTL_CLASS(TOwnedCollection, TCollection, "System.Classes")

 public:
  explicit TOwnedCollection(TPersistent* owner = nullptr, const TClassInfo* itemClass = TCollectionItem::StaticClass())
      : TCollection(itemClass), FOwner(owner) {}
  TPersistent* Owner() const { return FOwner; }

 private:
  TPersistent* FOwner;
};

// The class library's untyped list ("TList"): an ordered list of object references it does not own.
class TPointerList : public TObject {
  RTL_CLASS_NAMED(TPointerList, TObject, "System.Classes", "TList")

 public:
  TPointerList() = default;
  // Frees the adopted items, as Clear does.
  ~TPointerList() override;

  int Count() const { return static_cast<int>(FItems.size()); }
  TObject* Items(int index) const;
  void SetItems(int index, TObject* item);
  int Add(TObject* item);
  // Adds an item the list keeps alive: it is freed by Clear or with the list (not when it is deleted or removed
  // from the list, which other code may do while it still holds the item).
  int Adopt(std::unique_ptr<TObject> item);
  void Insert(int index, TObject* item);
  void Delete(int index);
  int Remove(TObject* item);
  int IndexOf(const TObject* item) const;
  // Also frees the items the list adopted.
  void Clear();
  void Exchange(int a, int b);
  void Move(int from, int to);
  void Sort(const std::function<bool(const TObject*, const TObject*)>& less);
  int Capacity() const { return static_cast<int>(FItems.capacity()); }
  void SetCapacity(int capacity);
  void SetCount(int count);
  std::vector<TObject*> ToArray() const { return FItems; }

  static void Describe(TClassBuilder<TPointerList>& b);

 private:
  void CheckIndex(int index) const;
  std::vector<TObject*> FItems;
  std::vector<std::unique_ptr<TObject>> FAdopted;
  // Counts the changes of the items, so that a sort sees whether its less changed the list.
  std::uint64_t FChanges = 0;
};

// "List index out of bounds (n)".
[[noreturn]] void ListIndexError(int index);

}  // namespace rtl
