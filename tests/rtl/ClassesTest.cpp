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
