/*
 * Compares the writer's output with exact expected strings, first for EscapeText alone and then
 * for WriteNode on whole trees. Written collects what WriteNode sends to a stream, so the trees
 * need no file. The last test closes the circle: it puts a file on disk, loads it with
 * ExpatDOMBuilder and expects the same bytes when the loaded document is written.
 */
#include "prefs/XMLWriter.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "prefs/ExpatDOMBuilder.h"
#include "prefs/PrefsTestSupport.h"

using vex::XMLDocumentNode;

namespace {

std::string Written(const XMLDocumentNode* node) {
  std::ostringstream out;
  vex::WriteNode(out, node);
  return out.str();
}

}  // namespace

TEST(EscapeText, ReplacesTheSpecialCharactersAndTheWhiteSpaceAReaderWouldChange) {
  using vex::EscapeContext;
  // The row with nine bytes shows that a tab, control characters, a zero and UTF-8 sequences pass
  // through text unchanged. Its length is spelled out on both sides, since a bare literal would
  // end at the zero.
  struct Case {
    std::string text;
    EscapeContext context;
    std::string escaped;
  } cases[] = {
      {"a<b", EscapeContext::Text, "a&lt;b"},
      {"\"&'<>", EscapeContext::Text, "&quot;&amp;&apos;&lt;&gt;"},
      {"\"&'<>", EscapeContext::AttributeValue, "&quot;&amp;&apos;&lt;&gt;"},
      {"&amp;", EscapeContext::Text, "&amp;amp;"},
      {std::string("\t\x01\0\xc3\xa9\xf0\x9f\x98\x80", 9), EscapeContext::Text,
       std::string("\t\x01\0\xc3\xa9\xf0\x9f\x98\x80", 9)},
      // A reader turns CR and CR LF into LF in text, and every tab, LF and CR into a
      // blank in an attribute value.
      {"a\tb\nc\rd\r\ne f", EscapeContext::Text, "a\tb\nc&#13;d&#13;\ne f"},
      {"a\tb\nc\rd\r\ne f", EscapeContext::AttributeValue, "a&#9;b&#10;c&#13;d&#13;&#10;e f"},
      {"", EscapeContext::Text, ""},
      {"", EscapeContext::AttributeValue, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vex::EscapeText(c.text.begin(), c.text.end(), c.context), c.escaped);
  }
}

TEST(WriteNode, WritesTheDocumentOneElementPerLine) {
  XMLDocumentNode document;
  document.SetAttribute("version", "1.0");
  document.SetAttribute("encoding", "UTF-8");
  auto* root = new XMLDocumentNode("Preferences");
  document.AddChild(root);
  auto* value = new XMLDocumentNode("AutoCheck");
  value->SetText("1");
  root->AddChild(value);
  auto* map = new XMLDocumentNode("Map");
  for (const char* key : {"k1", "k\"2"}) {
    auto* entry = new XMLDocumentNode("MapPrefEntry");
    entry->SetAttribute("MapPrefKey", key);
    entry->SetText("a<b");
    map->AddChild(entry);
  }
  root->AddChild(map);
  auto* empty = new XMLDocumentNode("Empty");
  empty->SetAttribute("z", "1");
  // Set after z but written before it, because attributes come out in byte order of their names.
  empty->SetAttribute("a", "&");
  root->AddChild(empty);
  EXPECT_EQ(Written(&document),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
            "<Preferences>\n"
            "<AutoCheck>1</AutoCheck>\n"
            "<Map>\n"
            "<MapPrefEntry MapPrefKey=\"k1\">a&lt;b</MapPrefEntry>\n"
            "<MapPrefEntry MapPrefKey=\"k&quot;2\">a&lt;b</MapPrefEntry>\n"
            "</Map>\n"
            "<Empty a=\"&amp;\" z=\"1\"></Empty>\n"
            "</Preferences>\n");
}

TEST(WriteNode, WritesTheTextOfAnElementWithChildrenInsteadOfALineEnd) {
  XMLDocumentNode element("Outer");
  element.SetText("t");
  element.AddChild(new XMLDocumentNode("Inner"));
  // The text t stands where an element with children but no text gets a line end. A line end
  // follows each child, not the node handed to WriteNode, so nothing comes after the closing Outer
  // tag.
  EXPECT_EQ(Written(&element), "<Outer>t<Inner></Inner>\n</Outer>");
}

TEST(WriteNode, RoundTripsAFileItWroteByteForByte) {
  // What a load gives back for a file this writer wrote must write the same bytes again:
  // the line end after a start tag comes back as the element's text.
  const std::string file =
      std::string(prefstest::kDeclaration) +
      "<Preferences>\n"
      "<AutoCheck>1</AutoCheck>\n"
      "<Name>a &lt;&amp;&gt; &quot;b&quot; &apos;c&apos; \xc3\xa9\xf0\x9f\x98\x80\tx</Name>\n"
      "<Empty></Empty>\n"
      "<Map>\n"
      "<MapPrefEntry MapPrefKey=\"&lt;&quot;k&amp;&apos;\">0</MapPrefEntry>\n"
      "<MapPrefEntry MapPrefKey=\"z\"></MapPrefEntry>\n"
      "</Map>\n"
      "</Preferences>\n";
  testsupport::TempFolder temp;
  std::string path = temp.File("prefs.dat");
  testsupport::WriteFileBytes(path, file);
  vex::ExpatDOMBuilder<XMLDocumentNode> builder;
  ASSERT_TRUE(builder.Prepare());
  ASSERT_TRUE(builder.ParseFile(path));
  // Equality also depends on the input using the writer's own forms, such as &quot; and &apos; in
  // text and separate start and end tags for Empty. Another spelling of the same XML would not
  // come back byte for byte.
  EXPECT_EQ(Written(builder.Document()), file);
}
