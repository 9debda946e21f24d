/*
 * Smoke-tests the reflection layer: a class declared with RTL_CLASS lists its fields, an accessor
 * pair, an event and a method in Describe, and the tests read them back through its class type.
 * The first test prints every published property with its value, wires OnChange to Handler by
 * name, fires it and checks the effect and the method's name. It also checks that the public List
 * property reads as an array. The second test checks the class names generated for generic lists
 * and dictionaries, adding through the untyped list interface, a collection, and finding a
 * component by name.
 */
#include "rtl/core/Events.h"
#include "rtl/core/Object.h"
#include <gtest/gtest.h>
namespace smoke {
enum TKind { kA, kB, kC };
RTL_ENUM(TKind, "x.Smoke", "kA", "kB", "kC")
RTL_SET(TKinds, TKind, "x.Smoke")
class TBase : public rtl::TObject {
  RTL_CLASS(TBase, rtl::TObject, "x.Smoke")
 public:
  int FCount = 3;
  std::string FName = "n";
  TKind FKind = kB;
  TKinds FKinds{kA, kC};
  rtl::TColor FColor = 255;
  rtl::TDateTime FWhen = 1.5;
  TBase* FNext = nullptr;
  rtl::TNotifyEvent FOnChange;
  std::vector<int> FList{1, 2};
  int GetCount() const { return FCount; }
  void SetCount(int v) { FCount = v; }
  void Handler(rtl::TObject*) { ++FCount; }
  static void Describe(rtl::TClassBuilder<TBase>& b) {
    // Count goes through the getter and setter, while RO has only the getter. FCount is also
    // registered directly as a private field, so the same int is reachable under two names.
    b.published("Count", &TBase::GetCount, &TBase::SetCount)
        .published("Name", &TBase::FName)
        .published("Kind", &TBase::FKind)
        .published("Kinds", &TBase::FKinds)
        .published("Color", &TBase::FColor)
        .published("When", &TBase::FWhen)
        .published("Next", &TBase::FNext)
        .published("OnChange", &TBase::FOnChange)
        .public_("List", &TBase::FList)
        .published("RO", &TBase::GetCount)
        .field("FCount", &TBase::FCount, rtl::TMemberVisibility::mvPrivate)
        .method("Handler", &TBase::Handler);
  }
};
}  // namespace smoke
TEST(Smoke, Works) {
  using namespace smoke;
  auto o = rtl::New<TBase>();
  auto* c = o->ClassType();
  EXPECT_EQ(c->Name(), "TBase");
  EXPECT_EQ(c->Parent()->Name(), "TObject");
  for (auto* p : c->SortedPublishedProperties()) std::cout << p->Name << " " << p->PropType->Name << " = " << p->GetValue(o.get()).ToString() << "\n";
  // Lookups by name ignore case: "onchange" finds OnChange, and "handler" finds Handler.
  auto* ev = c->FindProperty("onchange");
  ev->SetMethod(o.get(), rtl::TMethod{c->FindMethod("handler"), o.get()});
  o->FOnChange(o.get());
  // FCount starts at 3, so one call through the event to Handler gives 4.
  EXPECT_EQ(o->FCount, 4);
  // MethodName maps the code pointer held by the event back to the name it was registered under.
  EXPECT_EQ(c->MethodName(o->FOnChange.GetMethod().Code), "Handler");
  auto lv = c->FindProperty("List")->GetValue(o.get());
  EXPECT_EQ(lv.GetArrayLength(), 2u);
  EXPECT_EQ(lv.GetArrayElement(1).AsInteger(), 2);
}
#include "rtl/core/Generics.h"
#include "rtl/core/Classes.h"
TEST(Smoke, Generics) {
  rtl::TList<std::string> ls;
  EXPECT_EQ(ls.ClassName(), "TList<System.string>");
  rtl::TObjectList<smoke::TBase> lo;
  // Generic names carry each argument's qualified name: std::string is System.string, and TBase is
  // x.Smoke.TBase from the string given to its RTL_CLASS.
  EXPECT_EQ(lo.ClassName(), "TObjectList<x.Smoke.TBase>");
  EXPECT_EQ(lo.ClassParent()->Name(), "TList<x.Smoke.TBase>");
  lo.Add(rtl::New<smoke::TBase>());
  rtl::IGenericList* gl = &lo;
  // Adding through the untyped IGenericList lands in the same list as Add, hence a count of 2.
  gl->AddItemObject(rtl::New<smoke::TBase>());
  EXPECT_EQ(gl->GetCount(), 2);
  EXPECT_EQ(gl->ItemClass()->Name(), "TBase");
  rtl::TObjectDictionary<std::string, smoke::TBase*> d;
  EXPECT_EQ(d.ClassName(), "TObjectDictionary<System.string,x.Smoke.TBase>");
  d.Add("a", new smoke::TBase());
  rtl::TCollection c;
  c.Add();
  EXPECT_EQ(c.Count(), 1);
  auto comp = rtl::New<rtl::TComponent>();
  auto* child = comp->CreateComponent<rtl::TComponent>();
  child->SetName("abc");
  EXPECT_EQ(comp->FindComponent("ABC"), child);
  // TPointerList reports itself as plain TList.
  EXPECT_EQ(rtl::TPointerList::StaticClass()->Name(), "TList");
}
