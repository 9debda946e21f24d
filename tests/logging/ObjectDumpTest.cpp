/*
 * Checks CloudLog::ObjectToJson, which dumps an object's reflected members as JSON up to a given
 * visibility and nesting depth. "@Class" comes first, then fields before properties, own class
 * before ancestors, and a field hides a later member of the same name. A null member object prints
 * as "(empty)", an object met again as a class-and-address back reference, and a nesting limit
 * leaves member objects out.
 */
#include <gtest/gtest.h>

#include "logging/CloudLogging.h"
#include "rtl/core/Classes.h"
#include "rtl/core/SysUtils.h"

using namespace logging;
using namespace rtl;

namespace dump {

class TLeaf : public TPersistent {
  RTL_CLASS(TLeaf, TPersistent, "x.Dump")

 public:
  int Size = 3;
  static void Describe(TClassBuilder<TLeaf>& b) { b.published("Size", &TLeaf::Size); }
};

class TNode : public TPersistent {
  RTL_CLASS(TNode, TPersistent, "x.Dump")

 public:
  std::string Name = "n";
  std::string Secret = "s";
  TNode* Self = nullptr;
  TLeaf* Leaf = nullptr;
  TLeaf* Missing = nullptr;
  double Ratio = 1.5;
  // Secret is registered a second time as the private field "Name", so at private visibility the
  // dump's "Name" shows "s" and the published Name property is hidden.
  static void Describe(TClassBuilder<TNode>& b) {
    b.published("Name", &TNode::Name)
        .published("Leaf", &TNode::Leaf)
        .published("Missing", &TNode::Missing)
        .published("Ratio", &TNode::Ratio)
        .public_("Secret", &TNode::Secret)
        .field("Name", &TNode::Secret, TMemberVisibility::mvPrivate)
        .field("FSelf", &TNode::Self, TMemberVisibility::mvProtected);
  }
};

class TDerivedNode : public TNode {
  RTL_CLASS(TDerivedNode, TNode, "x.Dump")

 public:
  int Extra = 7;
  static void Describe(TClassBuilder<TDerivedNode>& b) {
    // Extra is exposed both as a published property and as the public field FExtra, so both keys
    // appear at protected visibility.
    b.published("Extra", &TDerivedNode::Extra).field("FExtra", &TDerivedNode::Extra, TMemberVisibility::mvPublic);
  }
};

}  // namespace dump

using namespace dump;

TEST(ObjectDump, FieldsComeBeforePropertiesAndHideThemByName) {
  TNode node;
  TLeaf leaf;
  node.Leaf = &leaf;
  // Private visibility writes the fields Name (from Secret) and FSelf first, then the properties,
  // where the published Name is dropped as hidden by the field.
  EXPECT_EQ(CloudLog::ObjectToJson(&node, TMemberVisibility::mvPrivate, 5),
            R"j({"@Class":"TNode","Name":"s","FSelf":"(empty)","Leaf":{"@Class":"TLeaf","Size":"3"},)j"
            R"j("Missing":"(empty)","Ratio":"1.5"})j");
  // Published visibility writes no fields, so "Name" shows the property value "n".
  EXPECT_EQ(CloudLog::ObjectToJson(&node, TMemberVisibility::mvPublished, 5),
            R"j({"@Class":"TNode","Name":"n","Leaf":{"@Class":"TLeaf","Size":"3"},"Missing":"(empty)","Ratio":"1.5"})j")
      << "fields below the visibility are left out";
}

TEST(ObjectDump, OwnClassFirstThenAncestors) {
  TDerivedNode node;
  // The derived class's field FExtra comes before the base's FSelf, and the fields before Extra
  // and the base's properties; the private Name field is below protected, so the property shows.
  EXPECT_EQ(CloudLog::ObjectToJson(&node, TMemberVisibility::mvProtected, 5),
            R"j({"@Class":"TDerivedNode","FExtra":"7","FSelf":"(empty)","Extra":"7","Name":"n",)j"
            R"j("Leaf":"(empty)","Missing":"(empty)","Ratio":"1.5"})j");
}

TEST(ObjectDump, AnObjectMetAgainIsABackReference) {
  TNode node;
  node.Self = &node;
  const std::string dump = CloudLog::ObjectToJson(&node, TMemberVisibility::mvProtected, 5);
  // Built with the same Format pattern as the back reference, so the node's own address matches
  // the dump's text.
  const std::string reference = Format("(%s @ %p)", {std::string("TNode"), static_cast<const void*>(&node)});
  EXPECT_NE(dump.find(R"j("FSelf":")j" + reference + "\""), std::string::npos) << dump;
  // Searching from position 3 skips the leading "@Class", so a second one would mean the object
  // was written twice.
  EXPECT_EQ(dump.find("@Class", 3), std::string::npos) << "no second object is written";
}

TEST(ObjectDump, TheNestingLimitLeavesMemberObjectsOut) {
  TNode node;
  TLeaf leaf;
  node.Leaf = &leaf;
  // A limit of 1 drops the Leaf member altogether, while Missing, being null, still shows
  // "(empty)"; a limit of 0 or a null object gives an empty string.
  EXPECT_EQ(CloudLog::ObjectToJson(&node, TMemberVisibility::mvPublished, 1),
            R"j({"@Class":"TNode","Name":"n","Missing":"(empty)","Ratio":"1.5"})j");
  EXPECT_EQ(CloudLog::ObjectToJson(&node, TMemberVisibility::mvPublished, 0), "");
  EXPECT_EQ(CloudLog::ObjectToJson(nullptr, TMemberVisibility::mvPublished, 5), "");
}
