// The object model: TObject, class descriptors with their properties, fields, published methods and attributes,
// the builder with which a class declares its reflection beside its definition, and two-phase creation.
//
//   class TFoo : public TPersistent {
//     RTL_CLASS(TFoo, TPersistent, "x.Unit")
//    public:
//     static void Describe(rtl::TClassBuilder<TFoo>& b) { b.published("Name", &TFoo::FName); }
//    private:
//     std::string FName;
//   };
#pragma once

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "rtl/core/TypeInfo.h"
#include "rtl/core/Value.h"

namespace rtl {

enum class TMemberVisibility : std::uint8_t { mvPrivate, mvProtected, mvPublic, mvPublished };

// How the persistence engine may create an object of a class with no arguments.
enum class TClassFamily : std::uint8_t { Plain, Persistent, Component, CollectionItem };

class TCustomAttribute;
template <class C>
class TClassBuilder;

// Reads and writes one property or field of an object. The typed accessors avoid a TValue on hot paths; each
// raises EInvalidCast when the member's value is not of that kind. No object raises EArgumentException, and an
// object of a class that does not have the member EInvalidCast; neither is read or written.
class TPropAccessor {
 public:
  virtual ~TPropAccessor() = default;
  virtual TValue Get(const TObject* obj) const = 0;
  virtual void Set(TObject* obj, const TValue& v) const = 0;
  virtual std::int64_t GetOrd(const TObject* obj) const { return Get(obj).AsOrdinal(); }
  virtual void SetOrd(TObject* obj, std::int64_t v) const;
  virtual double GetFloat(const TObject* obj) const { return Get(obj).AsExtended(); }
  virtual void SetFloat(TObject* obj, double v) const;
  virtual std::string GetStr(const TObject* obj) const { return Get(obj).AsString(); }
  virtual void SetStr(TObject* obj, const std::string& v) const;
  virtual TObject* GetObj(const TObject* obj) const { return Get(obj).AsObject(); }
  virtual void SetObj(TObject* obj, TObject* v) const;
  virtual TMethod GetMethod(const TObject* obj) const { return Get(obj).AsMethod(); }
  virtual void SetMethod(TObject* obj, const TMethod& v) const;

 protected:
  PTypeInfo FType = nullptr;
};

// A property: published or public, field-backed or through accessor methods, possibly read-only or write-only.
struct TPropInfo {
  std::string Name;
  PTypeInfo PropType = nullptr;
  const TClassInfo* Parent = nullptr;  // the declaring class
  TMemberVisibility Visibility = TMemberVisibility::mvPublished;
  bool IsReadable = true;
  bool IsWritable = true;
  // The property owns the object it holds (it is backed by a std::unique_ptr): writing it hands the new object
  // over and frees the old one. A dynamic array of objects backed by a std::vector of std::unique_ptr owns its
  // elements the same way. Other object properties and arrays only refer to their objects.
  bool OwnsObject = false;
  std::vector<std::shared_ptr<const TCustomAttribute>> Attributes;
  std::unique_ptr<TPropAccessor> Access;

  TTypeKind Kind() const { return PropType->Kind; }
  bool IsPublished() const { return Visibility == TMemberVisibility::mvPublished; }
  template <class A>
  const A* Attribute() const;

  // Reading a write-only or writing a read-only property raises EPropertyError.
  TValue GetValue(const TObject* obj) const;
  void SetValue(TObject* obj, const TValue& v) const;
  std::int64_t GetOrd(const TObject* obj) const;
  void SetOrd(TObject* obj, std::int64_t v) const;
  double GetFloat(const TObject* obj) const;
  void SetFloat(TObject* obj, double v) const;
  std::string GetStr(const TObject* obj) const;
  void SetStr(TObject* obj, const std::string& v) const;
  TObject* GetObj(const TObject* obj) const;
  void SetObj(TObject* obj, TObject* v) const;
  TMethod GetMethod(const TObject* obj) const;
  void SetMethod(TObject* obj, const TMethod& v) const;

 private:
  void CheckReadable() const;
  void CheckWritable() const;
};
using PPropInfo = const TPropInfo*;

// A data member with its visibility, as the object dump lists it.
struct TFieldInfo {
  std::string Name;
  PTypeInfo FieldType = nullptr;
  const TClassInfo* Parent = nullptr;
  TMemberVisibility Visibility = TMemberVisibility::mvPrivate;
  std::unique_ptr<TPropAccessor> Access;

  TValue GetValue(const TObject* obj) const { return Access->Get(obj); }
  void SetValue(TObject* obj, const TValue& v) const { Access->Set(obj, v); }
};

// A published method. Invoker holds a std::function<R(TObject*, A...)> of the method's signature; Key identifies
// the C++ member function, so an event bound to it finds its published name.
struct TMethodInfo {
  std::string Name;
  const TClassInfo* Parent = nullptr;
  const std::type_info* Signature = nullptr;
  std::any Invoker;
  std::string Key;
};

// Hashing and equality of names with ASCII letters folded, for lookups by name that allocate nothing.
struct TNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept;
};
struct TNameEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept;
};

// The descriptor of a class. Built once, on first use, then read-only.
class TClassInfo {
 public:
  const std::string& Name() const { return FName; }
  const std::string& UnitName() const { return FUnitName; }
  std::string QualifiedName() const { return FUnitName.empty() ? FName : FUnitName + "." + FName; }
  const TClassInfo* Parent() const { return FParent; }
  PTypeInfo TypeInfo() const { return FTypeInfo; }
  TClassFamily Family() const { return FFamily; }

  bool InheritsFrom(const TClassInfo* ancestor) const;
  // The class itself or an ancestor is named exactly so.
  bool InheritsFrom(std::string_view name) const;

  // Creates an instance with the class's own parameterless constructor (or the creator the class declared) and
  // runs AfterConstruction; nullptr when the class is abstract or has neither.
  std::unique_ptr<TObject> CreateInstance() const;
  bool CanCreate() const { return FFactory != nullptr; }

  // Members this class declares itself, in declaration order.
  const std::vector<std::unique_ptr<TPropInfo>>& DeclaredProperties() const { return FDeclaredProps; }
  const std::vector<std::unique_ptr<TFieldInfo>>& DeclaredFields() const { return FDeclaredFields; }
  const std::vector<std::unique_ptr<TMethodInfo>>& DeclaredMethods() const { return FDeclaredMethods; }

  // Every property (all visibilities): own class first, then each ancestor, each in declaration order. A
  // property redeclared in a descendant is listed once, with the descendant's declaration.
  const std::vector<PPropInfo>& Properties() const { return FOwnFirst; }
  // The same properties, the root class's first.
  const std::vector<PPropInfo>& PropertiesRootFirst() const { return FRootFirst; }
  // The published properties, root class's first.
  const std::vector<PPropInfo>& PublishedProperties() const { return FPublished; }
  // The published properties sorted by name with ComparePropNames.
  const std::vector<PPropInfo>& SortedPublishedProperties() const { return FSortedPublished; }
  // Every field, own class first, then each ancestor, each in declaration order.
  const std::vector<const TFieldInfo*>& Fields() const { return FFields; }

  // Lookups ignore ASCII letter case; the most derived declaration wins.
  PPropInfo FindProperty(std::string_view name) const;
  PPropInfo FindPublishedProperty(std::string_view name) const;
  const TFieldInfo* FindField(std::string_view name) const;
  const TMethodInfo* FindMethod(std::string_view name) const;
  // The name under which this class (or an ancestor) publishes a method; "" when it publishes none such.
  std::string MethodName(const TMethodInfo* code) const;

 private:
  template <class C>
  friend class TClassBuilder;
  template <class C>
  friend const TClassInfo* BuildClassInfo();

  void Finish();

  std::string FName;
  std::string FUnitName;
  const TClassInfo* FParent = nullptr;
  PTypeInfo FTypeInfo = nullptr;
  TClassFamily FFamily = TClassFamily::Plain;
  std::unique_ptr<TObject> (*FFactory)() = nullptr;
  std::vector<std::unique_ptr<TPropInfo>> FDeclaredProps;
  std::vector<std::unique_ptr<TFieldInfo>> FDeclaredFields;
  std::vector<std::unique_ptr<TMethodInfo>> FDeclaredMethods;
  std::vector<PPropInfo> FOwnFirst;
  std::vector<PPropInfo> FRootFirst;
  std::vector<PPropInfo> FPublished;
  std::vector<PPropInfo> FSortedPublished;
  std::vector<const TFieldInfo*> FFields;
  std::unordered_map<std::string, PPropInfo, TNameHash, TNameEqual> FPropByName;
  std::unordered_map<std::string, PPropInfo, TNameHash, TNameEqual> FPublishedByName;
};
using TClass = const TClassInfo*;

// The order in which persisted objects list their properties: names compared byte by byte on their UTF-8 form
// with the 0x20 bit cleared (so letters ignore case, digits come before letters and "_" after "Z"); a name that
// is a prefix of the other comes first; names with bytes of 128 and above compare by collation.
int ComparePropNames(std::string_view a, std::string_view b);

// ---- the root class ----------------------------------------------------------------------------------------------

// Called with an object's address when it is destroyed, on the destroying thread: for caches keyed by object.
using TFreeNotification = std::function<void(const TObject* obj)>;
// Names one registered free notification of an object, so that it can be taken off again; never 0.
using TFreeNotificationId = std::uint64_t;

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject();

  static std::string RtlClassName() { return "TObject"; }
  static const char* RtlUnitName() { return "System"; }
  static const TClassInfo* StaticClass();
  virtual const TClassInfo* ClassType() const { return StaticClass(); }

  std::string ClassName() const { return ClassType()->Name(); }
  bool ClassNameIs(std::string_view name) const;
  const TClassInfo* ClassParent() const { return ClassType()->Parent(); }
  std::string UnitName() const { return ClassType()->UnitName(); }
  std::string QualifiedClassName() const { return ClassType()->QualifiedName(); }
  bool InheritsFrom(const TClassInfo* c) const { return ClassType()->InheritsFrom(c); }

  // Runs once the most derived constructor has finished, when the object is made by New or a class factory.
  virtual void AfterConstruction() {}
  virtual std::string ToString() const { return ClassName(); }

  // Registers a call made when this object is destroyed (after the derived parts are gone: only the address is
  // left to use), in the order registered. An object's notifications are its own: changing them is safe while
  // other threads change or free other objects, but not against a concurrent destruction of the same object.
  TFreeNotificationId AddFreeNotification(TFreeNotification notification);
  // Takes a notification off, so that it is not called and its callable is let go of; one that already ran or was
  // taken off is passed over. Taken off while the object is being destroyed (by another notification), it is not
  // called either.
  void RemoveFreeNotification(TFreeNotificationId id);
  // The notifications still registered.
  std::size_t FreeNotificationCount() const;

 private:
  struct TFreeNotifications {
    struct TEntry {
      TFreeNotificationId Id;
      TFreeNotification Call;  // empty once taken off while the object is being destroyed
    };
    std::vector<TEntry> Entries;
    bool Running = false;  // the object is being destroyed and runs its notifications
  };
  std::unique_ptr<TFreeNotifications> FFreeNotifications;  // made by the first notification
};

template <class C>
const TClassInfo* BuildClassInfo();

template <class A>
const A* TPropInfo::Attribute() const {
  for (const auto& a : Attributes)
    if (auto* typed = dynamic_cast<const A*>(a.get())) return typed;
  return nullptr;
}

// Two-phase creation: construct, then AfterConstruction.
template <class T, class... Args>
std::unique_ptr<T> New(Args&&... args) {
  auto obj = std::make_unique<T>(std::forward<Args>(args)...);
  obj->AfterConstruction();
  return obj;
}

// Interface query.
template <class I>
I* Supports(TObject* obj) {
  return dynamic_cast<I*>(obj);
}
template <class I>
const I* Supports(const TObject* obj) {
  return dynamic_cast<const I*>(obj);
}

// ---- declaring a class ---------------------------------------------------------------------------------------------

struct TReadOnlyTag {};
struct TWriteOnlyTag {};
inline constexpr TReadOnlyTag ReadOnly{};
inline constexpr TWriteOnlyTag WriteOnly{};

namespace detail {

// What a member pointer reads or writes, and the C++ value type it carries.
template <class C, class M>
struct MemberTraits;
template <class C, class V, class C2>
  requires(!std::is_function_v<V>)
struct MemberTraits<C, V C2::*> {
  using Value = V;
  static constexpr bool Owns = false;
  static V Get(const C& obj, V C2::*m) { return obj.*m; }
  static void Set(C& obj, V C2::*m, const V& v) { obj.*m = v; }
};
// An owning object field: reads as its object, and writing hands the object over (the old one is freed).
template <class C, class V, class D, class C2>
struct MemberTraits<C, std::unique_ptr<V, D> C2::*> {
  using Value = V*;
  static constexpr bool Owns = true;
  static V* Get(const C& obj, std::unique_ptr<V, D> C2::*m) { return (obj.*m).get(); }
  static void Set(C& obj, std::unique_ptr<V, D> C2::*m, V* const& v) {
    if ((obj.*m).get() != v) (obj.*m).reset(v);
  }
};
// Hands the objects of an array over to an owning vector: those it holds already stay, the others are taken over,
// and those left out are freed. An object given twice is refused before anything changes.
template <class V, class D, class A>
void AdoptElements(std::vector<std::unique_ptr<V, D>, A>& held, const std::vector<V*>& given) {
  std::vector<V*> sorted;
  sorted.reserve(given.size());
  std::copy_if(given.begin(), given.end(), std::back_inserter(sorted), [](V* v) { return v != nullptr; });
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
    throw EInvalidOperation("An object cannot be held twice by an owning array");
  std::vector<std::unique_ptr<V, D>, A> next;
  next.reserve(given.size());
  // Nothing below can fail: the objects kept are let go by the old vector before it is freed.
  for (V* v : given) next.emplace_back(v);
  for (auto& old : held)
    if (old && std::binary_search(sorted.begin(), sorted.end(), old.get())) static_cast<void>(old.release());
  held.swap(next);
}
// An owning array of objects: reads as the array of its objects, and writing hands the objects over.
template <class C, class V, class D, class A, class C2>
struct MemberTraits<C, std::vector<std::unique_ptr<V, D>, A> C2::*> {
  static_assert(std::is_base_of_v<TObject, V>, "an owning array holds objects");
  using Value = std::vector<V*>;
  static constexpr bool Owns = true;
  static Value Get(const C& obj, std::vector<std::unique_ptr<V, D>, A> C2::*m) {
    Value result;
    result.reserve((obj.*m).size());
    for (const auto& element : obj.*m) result.push_back(element.get());
    return result;
  }
  static void Set(C& obj, std::vector<std::unique_ptr<V, D>, A> C2::*m, const Value& v) { AdoptElements(obj.*m, v); }
};
template <class C, class R, class C2>
struct MemberTraits<C, R (C2::*)() const> {
  using Value = std::decay_t<R>;
  static Value Get(const C& obj, R (C2::*m)() const) { return (obj.*m)(); }
};
// A getter that is not const (it may fill a cache) is still a reader: reflection reads through const objects.
template <class C, class R, class C2>
struct MemberTraits<C, R (C2::*)()> {
  using Value = std::decay_t<R>;
  static Value Get(const C& obj, R (C2::*m)()) { return (const_cast<C&>(obj).*m)(); }
};
template <class C, class P, class C2>
struct MemberTraits<C, void (C2::*)(P)> {
  using Value = std::decay_t<P>;
  static void Set(C& obj, void (C2::*m)(P), const Value& v) { (obj.*m)(v); }
};

// Whether a property declared with this getter owns its object.
template <class C, class G>
constexpr bool OwnsItsObject() {
  if constexpr (std::is_member_object_pointer_v<G>)
    return MemberTraits<C, G>::Owns;
  else
    return false;
}

// Raises EArgumentException for no object, EInvalidCast for an object that is not of cls nor of a descendant.
void CheckDescendant(const TObject* obj, const TClassInfo* cls);

template <class C, class V>
class TMemberAccessor : public TPropAccessor {
 public:
  using Getter = std::function<V(const C&)>;
  using Setter = std::function<void(C&, const V&)>;
  // cls: the descriptor of C.
  TMemberAccessor(const TClassInfo& cls, Getter g, Setter s) : FClass(cls), FGet(std::move(g)), FSet(std::move(s)) {
    FType = TypeOf<V>();
  }

  TValue Get(const TObject* obj) const override { return ValueTraits<V>::ToValue(FGet(Self(obj))); }
  void Set(TObject* obj, const TValue& v) const override { FSet(Self(obj), ValueTraits<V>::FromValue(v)); }

  std::int64_t GetOrd(const TObject* obj) const override {
    if constexpr (Category == TValueCategory::Ordinal) return ToOrdinal(FGet(Self(obj)));
    else return TPropAccessor::GetOrd(obj);
  }
  void SetOrd(TObject* obj, std::int64_t v) const override {
    if constexpr (Category == TValueCategory::Ordinal) FSet(Self(obj), FromOrdinal<V>(v));
    else TPropAccessor::SetOrd(obj, v);
  }
  double GetFloat(const TObject* obj) const override {
    if constexpr (Category == TValueCategory::Float) return static_cast<double>(FGet(Self(obj)));
    else return TPropAccessor::GetFloat(obj);
  }
  void SetFloat(TObject* obj, double v) const override {
    if constexpr (Category == TValueCategory::Float) FSet(Self(obj), V(v));
    else TPropAccessor::SetFloat(obj, v);
  }
  std::string GetStr(const TObject* obj) const override {
    if constexpr (Category == TValueCategory::String) return static_cast<const std::string&>(FGet(Self(obj)));
    else return TPropAccessor::GetStr(obj);
  }
  void SetStr(TObject* obj, const std::string& v) const override {
    if constexpr (Category == TValueCategory::String) FSet(Self(obj), V(v));
    else TPropAccessor::SetStr(obj, v);
  }
  TObject* GetObj(const TObject* obj) const override {
    if constexpr (Category == TValueCategory::Object)
      return const_cast<TObject*>(static_cast<const TObject*>(FGet(Self(obj))));
    else return TPropAccessor::GetObj(obj);
  }

 private:
  static constexpr TValueCategory Category = CategoryOf<V>();
  const C& Self(const TObject* obj) const {
    Check(obj);
    return *static_cast<const C*>(obj);
  }
  C& Self(TObject* obj) const {
    Check(obj);
    return *static_cast<C*>(obj);
  }
  // Reflection is used generically, so the object is checked; inline only where it is of C exactly, as it mostly is.
  void Check(const TObject* obj) const {
    if (!obj || obj->ClassType() != &FClass) [[unlikely]]
      CheckDescendant(obj, &FClass);
  }
  const TClassInfo& FClass;
  Getter FGet;
  Setter FSet;
};

template <class M>
std::string MemberKey(M m) {
  std::string key(typeid(M).name());
  key.append(reinterpret_cast<const char*>(&m), sizeof(m));
  return key;
}

}  // namespace detail

template <class C>
class TClassBuilder {
 public:
  explicit TClassBuilder(TClassInfo& info) : FInfo(info) {}

  // published("Name", &T::FName)                 field, read and write
  // published("Count", &T::GetCount)             getter only: read-only
  // published("Name", &T::FName, &T::SetName)    any getter with any setter
  // published("AOG", &T::FAOG, ReadOnly)         read-only field
  // published("Value", WriteOnly, &T::SetValue) write-only
  template <class G>
  TClassBuilder& published(std::string name, G getter) {
    return Add(std::move(name), TMemberVisibility::mvPublished, getter);
  }
  template <class G, class S>
  TClassBuilder& published(std::string name, G getter, S setter) {
    return Add(std::move(name), TMemberVisibility::mvPublished, getter, setter);
  }
  template <class G>
  TClassBuilder& public_(std::string name, G getter) {
    return Add(std::move(name), TMemberVisibility::mvPublic, getter);
  }
  template <class G, class S>
  TClassBuilder& public_(std::string name, G getter, S setter) {
    return Add(std::move(name), TMemberVisibility::mvPublic, getter, setter);
  }

  // Places an attribute on the property declared last.
  template <class A, class... Args>
  TClassBuilder& attr(Args&&... args) {
    FInfo.FDeclaredProps.back()->Attributes.push_back(std::make_shared<const A>(std::forward<Args>(args)...));
    return *this;
  }

  template <class V, class C2>
  TClassBuilder& field(std::string name, V C2::*member, TMemberVisibility visibility) {
    using T = detail::MemberTraits<C, V C2::*>;
    auto f = std::make_unique<TFieldInfo>();
    f->Name = std::move(name);
    f->FieldType = TypeOf<V>();
    f->Parent = &FInfo;
    f->Visibility = visibility;
    f->Access = std::make_unique<detail::TMemberAccessor<C, V>>(
        FInfo, [member](const C& o) { return T::Get(o, member); },
        [member](C& o, const V& v) { T::Set(o, member, v); });
    FInfo.FDeclaredFields.push_back(std::move(f));
    return *this;
  }

  // How a class without a parameterless constructor is made by reflection: a function without captures that gives
  // a new instance, e.g. creator([] { return std::make_unique<TFoo>(nullptr); }). AfterConstruction runs after it.
  template <class F>
  TClassBuilder& creator(F) {
    static_assert(std::is_empty_v<F> && std::is_default_constructible_v<F>, "the creator must not capture");
    FInfo.FFactory = []() -> std::unique_ptr<TObject> {
      std::unique_ptr<TObject> obj = F{}();
      if (obj) obj->AfterConstruction();
      return obj;
    };
    return *this;
  }

  template <class R, class C2, class... A>
  TClassBuilder& method(std::string name, R (C2::*m)(A...)) {
    auto info = std::make_unique<TMethodInfo>();
    info->Name = std::move(name);
    info->Parent = &FInfo;
    info->Signature = &typeid(R(A...));
    info->Invoker = std::function<R(TObject*, A...)>(
        [m](TObject* self, A... args) -> R { return (static_cast<C2*>(self)->*m)(std::forward<A>(args)...); });
    info->Key = detail::MemberKey(m);
    FInfo.FDeclaredMethods.push_back(std::move(info));
    return *this;
  }

 private:
  template <class G>
  TClassBuilder& Add(std::string name, TMemberVisibility vis, G getter) {
    if constexpr (std::is_member_object_pointer_v<G>) {
      return Add(std::move(name), vis, getter, getter);
    } else {
      using V = typename detail::MemberTraits<C, G>::Value;
      return Push(std::move(name), vis, TypeOf<V>(), true, false,
                  std::make_unique<detail::TMemberAccessor<C, V>>(
                      FInfo, [getter](const C& o) { return detail::MemberTraits<C, G>::Get(o, getter); }, nullptr));
    }
  }

  template <class G, class S>
  TClassBuilder& Add(std::string name, TMemberVisibility vis, G getter, S setter) {
    AddAccessors(std::move(name), vis, getter, setter);
    FInfo.FDeclaredProps.back()->OwnsObject = detail::OwnsItsObject<C, G>();
    return *this;
  }

  template <class G, class S>
  TClassBuilder& AddAccessors(std::string name, TMemberVisibility vis, G getter, S setter) {
    if constexpr (std::is_same_v<S, TReadOnlyTag>) {
      using V = typename detail::MemberTraits<C, G>::Value;
      return Push(std::move(name), vis, TypeOf<V>(), true, false,
                  std::make_unique<detail::TMemberAccessor<C, V>>(
                      FInfo, [getter](const C& o) { return detail::MemberTraits<C, G>::Get(o, getter); }, nullptr));
    } else if constexpr (std::is_same_v<G, TWriteOnlyTag>) {
      using V = typename detail::MemberTraits<C, S>::Value;
      return Push(std::move(name), vis, TypeOf<V>(), false, true,
                  std::make_unique<detail::TMemberAccessor<C, V>>(
                      FInfo, nullptr, [setter](C& o, const V& v) { detail::MemberTraits<C, S>::Set(o, setter, v); }));
    } else {
      using V = typename detail::MemberTraits<C, G>::Value;
      static_assert(std::is_same_v<V, typename detail::MemberTraits<C, S>::Value>,
                    "the getter and the setter of a property must carry the same type");
      return Push(std::move(name), vis, TypeOf<V>(), true, true,
                  std::make_unique<detail::TMemberAccessor<C, V>>(
                      FInfo, [getter](const C& o) { return detail::MemberTraits<C, G>::Get(o, getter); },
                      [setter](C& o, const V& v) { detail::MemberTraits<C, S>::Set(o, setter, v); }));
    }
  }

  TClassBuilder& Push(std::string name, TMemberVisibility vis, PTypeInfo type, bool readable, bool writable,
                      std::unique_ptr<TPropAccessor> access) {
    auto p = std::make_unique<TPropInfo>();
    p->Name = std::move(name);
    p->PropType = type;
    p->Parent = &FInfo;
    p->Visibility = vis;
    p->IsReadable = readable;
    p->IsWritable = writable;
    p->Access = std::move(access);
    FInfo.FDeclaredProps.push_back(std::move(p));
    return *this;
  }

  TClassInfo& FInfo;
};

template <class C>
const TClassInfo* BuildClassInfo() {
  auto* info = new TClassInfo();  // descriptors live until exit
  info->FName = C::RtlClassName();
  info->FUnitName = C::RtlUnitName();
  if constexpr (!std::is_same_v<C, TObject>) info->FParent = C::inherited::StaticClass();
  info->FTypeInfo = TypeOf<C*>();
  if constexpr (std::is_default_constructible_v<C> && !std::is_abstract_v<C>)
    info->FFactory = []() -> std::unique_ptr<TObject> { return New<C>(); };
  if constexpr (requires(TClassBuilder<C>& b) { C::Describe(b); }) {
    TClassBuilder<C> builder(*info);
    C::Describe(builder);
  }
  info->Finish();
  return info;
}

// Declares a class's identity inside its definition. Parent must be the class's direct C++ base.
#define RTL_CLASS_NAMED(Cls, Parent, Unit, NameExpr)                                          \
 public:                                                                                      \
  using inherited = Parent;                                                                   \
  static std::string RtlClassName() { return NameExpr; }                                      \
  static const char* RtlUnitName() { return Unit; }                                           \
  static const ::rtl::TClassInfo* StaticClass() {                                             \
    static const ::rtl::TClassInfo* info = ::rtl::BuildClassInfo<Cls>();                      \
    return info;                                                                              \
  }                                                                                           \
  const ::rtl::TClassInfo* ClassType() const override { return StaticClass(); }               \
                                                                                              \
 private:                                                                                     \
  template <class>                                                                            \
  friend const ::rtl::TClassInfo* ::rtl::BuildClassInfo();                                    \
                                                                                              \
 private:

#define RTL_CLASS(Cls, Parent, Unit) RTL_CLASS_NAMED(Cls, Parent, Unit, #Cls)

// Base of attribute classes placed on properties.
class TCustomAttribute : public TObject {
  RTL_CLASS(TCustomAttribute, TObject, "System")
};

// ---- the class registry: classes found by name -----------------------------------------------------------------

// Registers a class (and its type) so that FindClass finds it by name or by qualified name, letter case ignored. No
// class raises EArgumentException.
void RegisterClass(const TClassInfo* cls);
template <class C>
void RegisterClass() {
  RegisterClass(C::StaticClass());
}
const TClassInfo* FindClass(std::string_view name);

// The number that names a class to another process (the broker's memory-usage request lists classes by it).
std::uint64_t ClassHandle(TClass cls);
// The registered class whose handle is handle, or nullptr. The number is only compared with the handles of the
// registered classes, never used as an address, so it may come from anywhere.
TClass FindClassByHandle(std::uint64_t handle);

}  // namespace rtl
