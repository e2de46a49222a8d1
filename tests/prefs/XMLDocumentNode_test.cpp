/*
 * Builds small node trees by hand and checks attributes, text, ownership of children and lookup by
 * name. A child made with new belongs to its parent once AddChild has taken it, so the tests
 * delete none themselves; the roots live on the stack. TracedNode makes destruction visible by
 * writing names into a log that the test compares. The two ways to look up children, FindChildren
 * over a set of parents and FindFirstChild on one parent, are held to the same answers.
 */
#include "prefs/XMLDocumentNode.h"

#include <gtest/gtest.h>

#include <memory>

using vex::XMLDocumentNode;
using Attributes = std::vector<std::pair<std::string, std::string>>;

TEST(XMLDocumentNode, AttributesComeBackInByteOrderWithTheLastValue) {
  XMLDocumentNode element("Pref");
  element.SetAttribute("b", "1");
  element.SetAttribute("a", "2");
  element.SetAttribute("B", "3");
  element.SetAttribute("b", "4");
  // Byte order puts the capital first: B is 0x42, a is 0x61 and b is 0x62. The second value for b
  // replaced the first, so b appears once, with 4.
  EXPECT_EQ(element.GetAttributes(), (Attributes{{"B", "3"}, {"a", "2"}, {"b", "4"}}));
  std::string value = "untouched";
  EXPECT_TRUE(element.FindAttribute("b", value));
  EXPECT_EQ(value, "4");
  // Names are case-sensitive, and a failed lookup leaves the caller's value as it was, here still
  // 4.
  EXPECT_FALSE(element.FindAttribute("A", value));
  EXPECT_EQ(value, "4");
}

TEST(XMLDocumentNode, VersionIsAnAttributeOnlyOfElements) {
  XMLDocumentNode document;
  EXPECT_TRUE(document.IsDocument());
  document.SetAttribute("version", "1.1");
  // Only the exact name is special on a document. A capital or a trailing blank makes an ordinary
  // attribute, which GetAttributes lists while it leaves the version out.
  document.SetAttribute("Version", "x");
  document.SetAttribute("version ", "y");
  EXPECT_EQ(document.GetVersion(), "1.1");
  EXPECT_EQ(document.GetAttributes(), (Attributes{{"Version", "x"}, {"version ", "y"}}));

  XMLDocumentNode element("Pref");
  EXPECT_FALSE(element.IsDocument());
  element.SetAttribute("version", "1.1");
  EXPECT_EQ(element.GetVersion(), "");
  EXPECT_EQ(element.GetAttributes(), (Attributes{{"version", "1.1"}}));
}

TEST(XMLDocumentNode, TextIsSetAndAppended) {
  XMLDocumentNode element("Pref");
  element.AppendText("a");
  element.AppendText("b");
  EXPECT_EQ(element.GetText(), "ab");
  element.SetText(element.GetText() + "c");
  EXPECT_EQ(element.GetText(), "abc");
  element.SetText("");
  EXPECT_EQ(element.GetText(), "");
}

namespace {

// Records the order in which nodes are destroyed.
class TracedNode : public XMLDocumentNode {
 public:
  TracedNode(const std::string& name, std::vector<std::string>& log)
      : XMLDocumentNode(name), log_(log) {}
  // This body runs before the base class destructor, so GetName still works here, and the node's
  // children are still alive when its name is logged.
  ~TracedNode() override { log_.push_back(GetName()); }

 private:
  // Held by reference, so the log must be declared before the nodes and thus outlive them.
  std::vector<std::string>& log_;
};

}  // namespace

TEST(XMLDocumentNode, RemoveChildDestroysOnlyThatVeryChild) {
  std::vector<std::string> destroyed;
  XMLDocumentNode parent("Parent");
  auto* first = new TracedNode("A", destroyed);
  // Both children carry the same name, so only their addresses tell them apart.
  auto* second = new TracedNode("A", destroyed);
  parent.AddChild(first);
  // A null child is ignored: the size checked below is 2, not 3.
  parent.AddChild(nullptr);
  parent.AddChild(second);
  ASSERT_EQ(parent.GetChildren().size(), 2u);

  // Never added to the parent, so removal must fail although the name matches. It logs its own
  // destruction too, but only at the end of the test, after the last check.
  TracedNode sameName("A", destroyed);
  EXPECT_FALSE(parent.RemoveChild(&sameName));
  EXPECT_FALSE(parent.RemoveChild(nullptr));
  EXPECT_TRUE(destroyed.empty());

  EXPECT_TRUE(parent.RemoveChild(second));
  EXPECT_EQ(destroyed, std::vector<std::string>{"A"});
  // The log holds just the name A, which either child could have left; the remaining pointer shows
  // that the first one survived.
  EXPECT_EQ(parent.GetChildren(), std::vector<XMLDocumentNode*>{first});
  EXPECT_FALSE(parent.RemoveChild(second));
}

TEST(XMLDocumentNode, DestroyingTheDocumentDestroysTheTreeDepthFirst) {
  std::vector<std::string> destroyed;
  {
    XMLDocumentNode document;
    auto* a = new TracedNode("a", destroyed);
    auto* a1 = new TracedNode("a1", destroyed);
    a1->AddChild(new TracedNode("a1x", destroyed));
    a->AddChild(a1);
    a->AddChild(new TracedNode("a2", destroyed));
    document.AddChild(a);
    document.AddChild(new TracedNode("b", destroyed));
  }
  // A traced node logs before its own children go, so parents come before their children.
  EXPECT_EQ(destroyed, (std::vector<std::string>{"a", "a1", "a1x", "a2", "b"}));
}

TEST(XMLDocumentNode, LookupsFollowChildrenAddedAndRemoved) {
  XMLDocumentNode parent("Parent");
  auto* key1 = new XMLDocumentNode("Key1");
  auto* key22 = new XMLDocumentNode("Key22");
  auto* blankKey3 = new XMLDocumentNode(" Key3");
  parent.AddChild(key1);
  parent.AddChild(key22);
  parent.AddChild(blankKey3);
  // The steps build on each other: each removes one child, or none in the first, and lists what
  // every name must find from then on. A removed node is destroyed, so no later step expects its
  // pointer.
  struct Step {
    XMLDocumentNode* removed;
    std::vector<XMLDocumentNode*> key1, key22, key3;
  } steps[] = {
      {nullptr, {key1}, {key22}, {blankKey3}},
      {key22, {key1}, {}, {blankKey3}},
      {key1, {}, {}, {blankKey3}},
  };
  for (const Step& step : steps) {
    if (step.removed != nullptr) ASSERT_TRUE(parent.RemoveChild(step.removed));
    vex::SearchResult<XMLDocumentNode> from;
    from.nodes = {&parent};
    EXPECT_EQ(vex::FindChildren(from, "Key1").nodes, step.key1);
    EXPECT_EQ(vex::FindChildren(from, "Key22").nodes, step.key22);
    EXPECT_EQ(vex::FindChildren(from, "Key3").nodes, step.key3);
  }
  auto* key4 = new XMLDocumentNode("Key4");
  parent.AddChild(key4);
  EXPECT_EQ(parent.FindFirstChild("Key4"), key4);
  EXPECT_EQ(parent.FindFirstChild("Key3"), blankKey3);
}

TEST(FindChildren, ListsMatchingChildrenInDocumentAndParentOrder) {
  XMLDocumentNode first("P1");
  XMLDocumentNode second("P2");
  auto* a1 = new XMLDocumentNode("A");
  auto* b = new XMLDocumentNode("B");
  auto* a2 = new XMLDocumentNode("A");
  auto* a3 = new XMLDocumentNode("A");
  // Names of one length that share their end, as the keys of one file often do.
  auto* key12 = new XMLDocumentNode("Key12");
  auto* key22 = new XMLDocumentNode("Key22");
  first.AddChild(a1);
  first.AddChild(key12);
  first.AddChild(b);
  first.AddChild(key22);
  first.AddChild(a2);
  second.AddChild(a3);
  second.AddChild(new XMLDocumentNode(""));
  // Names are read as one word of text: leading blanks go, a second word spoils the match.
  auto* blankA = new XMLDocumentNode(" \tA");
  second.AddChild(blankA);
  second.AddChild(new XMLDocumentNode("A B"));
  second.AddChild(new XMLDocumentNode("A "));
  XMLDocumentNode childless("P3");

  // The childless parent stands in the middle to show that it adds nothing and does not end the
  // search.
  vex::SearchResult<XMLDocumentNode> both;
  both.nodes = {&first, &childless, &second};
  // For A the result runs through the first parent (a1, a2) and then the second (a3, blankA).
  // Leading blanks are dropped from a child's name but not from the name sought, so " A" finds
  // nothing. The child "A " does not match A either, and an empty name finds nothing although a
  // child with an empty name exists.
  struct Case {
    std::string name;
    std::vector<XMLDocumentNode*> expected;
  } cases[] = {
      {"A", {a1, a2, a3, blankA}}, {" A", {}},    {"B", {b}},   {"a", {}},   {"", {}},
      {"Key22", {key22}},          {"Kez22", {}}, {"Key2", {}}, {"A B", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vex::FindChildren(both, c.name).nodes, c.expected) << c.name;
    // The lookup of one parent finds what the search finds first there.
    for (XMLDocumentNode* parent : both.nodes) {
      vex::SearchResult<XMLDocumentNode> one;
      one.nodes = {parent};
      auto found = vex::FindChildren(one, c.name).nodes;
      EXPECT_EQ(parent->FindFirstChild(c.name), found.empty() ? nullptr : found.front())
          << c.name << " in " << parent->GetName();
    }
  }

  vex::SearchResult<XMLDocumentNode> none;
  none.nodes = {&childless};
  EXPECT_TRUE(vex::FindChildren(none, "A").nodes.empty());
}
