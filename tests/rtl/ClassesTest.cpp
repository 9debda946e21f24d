#include "rtl/core/Classes.h"

#include <gtest/gtest.h>

#include "../common/TestSupport.h"
#include "Fixtures.h"

using namespace rtl;
using namespace fixture;

TEST(Classes, AssignWithoutSupportNamesBothClasses) {
  TChild a;
  TBase b;
  EXPECT_EQ(testsupport::MessageOf<EConvertError>([&] { a.Assign(&b); }), "Cannot assign a TBase to a TChild");
  EXPECT_EQ(testsupport::MessageOf<EConvertError>([&] { a.Assign(nullptr); }), "Cannot assign a nil to a TChild");
}

TEST(Classes, ComponentsOwnTheirChildrenAndKeepNamesUnique) {
  auto owner = New<TWidget>();
  auto* a = owner->CreateComponent<TWidget>();
  a->SetName("First");
  auto* b = owner->CreateComponent<TWidget>();
  EXPECT_EQ(owner->ComponentCount(), 2);
  EXPECT_EQ(a->Owner(), owner.get());
  EXPECT_EQ(owner->FindComponent("first"), a);
  EXPECT_EQ(owner->FindComponent(""), nullptr);
  struct Case {
    const char* name;
    const char* message;
  };
  const Case bad[] = {
      {"first", "A component named first already exists"},
      {"1abc", "Component name \"1abc\" is not a valid identifier"},
      {"a b", "Component name \"a b\" is not a valid identifier"},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testsupport::MessageOf<EComponentError>([&] { b->SetName(c.name); }), c.message);
  }
  std::unique_ptr<TComponent> taken = owner->RemoveComponent(a);
  EXPECT_EQ(taken->Owner(), nullptr);
  EXPECT_EQ(owner->ComponentCount(), 1);
  EXPECT_EQ(TWidget::StaticClass()->FindPublishedProperty("Name")->GetStr(taken.get()), "First");
}

TEST(Classes, CollectionsMakeItemsOfTheirItemClass) {
  TCollection items(TCountedItem::StaticClass());
  auto* first = static_cast<TCountedItem*>(items.Add());
  first->Caption = "one";
  auto* second = items.Insert(0);
  EXPECT_EQ(second->ClassType(), TCountedItem::StaticClass());
  EXPECT_EQ(items.Count(), 2);
  EXPECT_EQ(first->Index(), 1);
  EXPECT_EQ(first->Collection(), &items);
  EXPECT_EQ(items.FindItemID(first->ID()), first);
  EXPECT_THROW(items.Items(2), EListError);
  EXPECT_EQ(testsupport::MessageOf<EListError>([&] { items.Delete(5); }), "List index out of bounds (5)");
  TCollection copy(TCountedItem::StaticClass());
  copy.Assign(&items);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(static_cast<TCountedItem*>(copy.Items(1))->Caption, "one");
  EXPECT_THROW(items.AddItem(std::make_unique<TCollectionItem>()), EInvalidCast);
  TCollection abstractItems(TAbstract::StaticClass());
  EXPECT_THROW(abstractItems.Add(), EInvalidOperation);
}

TEST(Classes, ThePointerListHoldsReferencesItDoesNotOwn) {
  TChild a, b;
  TPointerList list;
  list.Add(&a);
  list.Add(&b);
  list.Exchange(0, 1);
  EXPECT_EQ(list.Items(0), &b);
  EXPECT_EQ(list.Remove(&b), 0);
  EXPECT_EQ(list.IndexOf(&a), 0);
  EXPECT_THROW(list.Items(3), EListError);
  EXPECT_EQ(list.ClassName(), "TList");
}

namespace {

// The IDs of a collection's items and the class names of a pointer list's, as the free notifications read them while
// items go.
std::string Ids(const TCollection& items) {
  std::string text;
  for (int i = 0; i < items.Count(); ++i) text += (i ? "," : "") + std::to_string(items.Items(i)->ID());
  return "[" + text + "]";
}

std::string Classes(const TPointerList& list) {
  std::string text;
  for (int i = 0; i < list.Count(); ++i) text += (i ? "," : "") + list.Items(i)->ClassName();
  return "[" + text + "]";
}

}  // namespace

// An item's free notification may look at the container that frees it: it sees the container whole, without the item
// that goes. Before, a collection freed its items in the middle of its vector's erase or clear (the sanitizer build
// saw a null item or a read of a freed one, a plain build crashed), and a pointer list freed with adopted items still
// named them while they went (a read of a freed item in the sanitizer build).
TEST(Classes, WhatRunsWhileAContainerFreesAnItemSeesItWholeWithoutThatItem) {
  struct TCase {
    const char* name;
    std::function<void(std::unique_ptr<TCollection>&)> free;
    std::vector<std::string> seen;  // by the notification of each item freed, in the order freed
    int left;                       // items in the collection afterwards
  };
  const std::vector<TCase> collectionCases = {
      {"Delete of the first item", [](auto& items) { items->Delete(0); }, {"0:[1,2,3]"}, 3},
      {"Delete of a middle item", [](auto& items) { items->Delete(2); }, {"2:[0,1,3]"}, 3},
      {"Clear", [](auto& items) { items->Clear(); }, {"3:[0,1,2]", "2:[0,1]", "1:[0]", "0:[]"}, 0},
      {"the collection freed", [](auto& items) { items.reset(); }, {"3:[0,1,2]", "2:[0,1]", "1:[0]", "0:[]"}, 0},
  };
  for (const TCase& c : collectionCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> seen;  // outlives the collection, whose items may still go at the end of the case
    auto items = std::make_unique<TCollection>(TCountedItem::StaticClass());
    for (int i = 0; i < 4; ++i) {
      TCollectionItem* item = items->Add();
      const TCollection* collection = items.get();
      const int id = item->ID();
      item->AddFreeNotification([&seen, collection, id](const TObject*) {
        seen.push_back(std::to_string(id) + ":" + Ids(*collection) +
                       (collection->FindItemID(id) ? " (still found)" : ""));
      });
    }
    c.free(items);
    EXPECT_EQ(seen, c.seen);
    if (!items) continue;
    EXPECT_EQ(items->Count(), c.left);
    EXPECT_EQ(items->Add()->Collection(), items.get()) << "the collection is used again";
  }

  for (const bool viaClear : {false, true}) {
    SCOPED_TRACE(viaClear ? "a pointer list cleared" : "a pointer list freed");
    std::vector<std::string> seen;
    TChild kept;
    auto list = std::make_unique<TPointerList>();
    list->Add(&kept);
    for (int i = 0; i < 3; ++i) {
      auto adopted = std::make_unique<TChild>();
      adopted->AddFreeNotification([&seen, l = list.get()](const TObject*) { seen.push_back(Classes(*l)); });
      list->Adopt(std::move(adopted));
    }
    if (viaClear) {
      list->Clear();
      EXPECT_EQ(list->Count(), 0);
      list->Add(&kept);
      EXPECT_EQ(list->Items(0), &kept) << "the list is used again";
    } else {
      list.reset();
    }
    EXPECT_EQ(seen, (std::vector<std::string>(3, "[]")));
  }

  // An adopted item whose free notification adopts another while the list is freed: that one goes too, once the list
  // has let go of it.
  std::vector<int> counts;
  auto list = std::make_unique<TPointerList>();
  auto first = std::make_unique<TChild>();
  first->AddFreeNotification([&, l = list.get()](const TObject*) {
    auto second = std::make_unique<TChild>();
    second->AddFreeNotification([&counts, l](const TObject*) { counts.push_back(l->Count()); });
    l->Adopt(std::move(second));
  });
  list->Adopt(std::move(first));
  list.reset();
  EXPECT_EQ(counts, (std::vector<int>{0}));
}

namespace {

// A component's name and, in brackets, those of the components it owns, at every depth.
std::string Tree(const TComponent& component) {
  std::string text = component.Name();
  if (component.ComponentCount() == 0) return text;
  text += "(";
  for (int i = 0; i < component.ComponentCount(); ++i) text += (i ? "," : "") + Tree(*component.Components(i));
  return text + ")";
}

}  // namespace

// A container given no object refuses it with EArgumentException and stays as it was, in use. Before, both calls read
// through the null pointer (UBSan: member access within null pointer; a plain build crashed).
TEST(Classes, ContainersGivenNoObjectRefuseItAndStayAsTheyWere) {
  TCollection items(TCountedItem::StaticClass());
  items.Add();
  auto owner = New<TWidget>();
  owner->SetName("Owner");
  owner->CreateComponent<TWidget>()->SetName("Kept");
  const auto state = [&] { return Ids(items) + " " + Tree(*owner); };
  struct TCase {
    const char* name;
    std::function<void()> call;
    std::string message;
  };
  const std::vector<TCase> cases = {
      {"TCollection::AddItem", [&] { items.AddItem(nullptr); }, "No item to add"},
      {"TComponent::InsertComponent", [&] { owner->InsertComponent(nullptr); }, "No component to insert"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = state();
    EXPECT_EQ(testsupport::MessageOf<EArgumentException>(c.call), c.message);
    EXPECT_EQ(state(), before);
  }
  items.Add();
  owner->CreateComponent<TWidget>()->SetName("Added");
  EXPECT_EQ(state(), "[0,1] Owner(Kept,Added)") << "both are used again";
}

// A component offered to itself, or to a component it owns at any depth, would own itself and never be freed: the
// offer is refused with EInvalidOperation, the caller's pointer keeps the component, and the tree stays as it was.
// Before, both were taken silently, the caller's pointer was left empty and the cycle leaked (LeakSanitizer).
TEST(Classes, AComponentIsNeitherInsertedIntoItselfNorIntoAComponentItOwns) {
  struct TCase {
    const char* name;
    int depth;         // of the component offered the root: 0 is the root itself
    bool asComponent;  // the caller holds the root as a TComponent, not as its own class
  };
  const std::vector<TCase> cases = {
      {"itself", 0, false},
      {"its child", 1, false},
      {"its grandchild", 2, false},
      {"itself, held as a TComponent", 0, true},
      {"its grandchild, held as a TComponent", 2, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TWidget> widget = New<TWidget>();
    std::unique_ptr<TComponent> component;
    TComponent* root = widget.get();
    if (c.asComponent) component = std::move(widget);
    root->SetName("Root");
    TComponent* child = root->CreateComponent<TWidget>();
    child->SetName("Child");
    TComponent* grandchild = child->CreateComponent<TWidget>();
    grandchild->SetName("Grandchild");
    TComponent* target = c.depth == 0 ? root : c.depth == 1 ? child : grandchild;
    EXPECT_EQ(testsupport::MessageOf<EInvalidOperation>([&] {
                if (c.asComponent)
                  target->InsertComponent(std::move(component));
                else
                  target->InsertComponent(std::move(widget));
              }),
              "A component cannot own itself or a component that owns it");
    ASSERT_EQ(c.asComponent ? component.get() : widget.get(), root) << "the caller keeps the component";
    EXPECT_EQ(root->Owner(), nullptr);
    EXPECT_EQ(Tree(*root), "Root(Child(Grandchild))");
    EXPECT_EQ(grandchild->Owner(), child);
  }
}
