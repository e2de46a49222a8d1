#include "prefs/ExpatDOMBuilder.h"

#include <gtest/gtest.h>

#include "prefs/PrefsTestSupport.h"

using vex::XMLDocumentNode;

namespace {

// name[attributes]{text}(children), enough to compare whole trees.
std::string Dump(const XMLDocumentNode* node) {
  std::string out = node->GetName();
  auto attributes = node->GetAttributes();
  if (!attributes.empty()) {
    out += '[';
    for (std::size_t i = 0; i < attributes.size(); ++i) {
      if (i) out += ',';
      out += attributes[i].first + '=' + attributes[i].second;
    }
    out += ']';
  }
  out += '{' + node->GetText() + '}';
  auto children = node->GetChildren();
  if (!children.empty()) {
    out += '(';
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (i) out += ',';
      out += Dump(children[i]);
    }
    out += ')';
  }
  return out;
}

class ExpatDOMBuilderTest : public ::testing::Test {
 protected:
  bool Parse(const std::string& bytes) {
    testsupport::WriteFileBytes(path, bytes);
    EXPECT_TRUE(builder.Prepare());
    return builder.ParseFile(path);
  }
  std::string Tree() const { return Dump(builder.Document()); }

  testsupport::TempFolder temp;
  std::string path = temp.File("prefs.dat");
  vex::ExpatDOMBuilder<XMLDocumentNode> builder;
};

}  // namespace

TEST_F(ExpatDOMBuilderTest, GathersTextByTheRulesOfTheFileLayout) {
  struct Case {
    const char* xml;
    const char* tree;
  } cases[] = {
      // Text before the first child is the parent's; text after an end tag is dropped.
      {"<a>x<b>y</b>z</a>", "[encoding=UTF-8]{}(a{x}(b{y}))"},
      {"<Preferences>\n<A>1</A>\n<B></B>\n</Preferences>\n",
       "[encoding=UTF-8]{}(Preferences{\n}(A{1},B{}))"},
      {"<a>x&amp;y</a>", "[encoding=UTF-8]{}(a{x&y})"},
      {"<a>&lt;<![CDATA[<b>&amp;]]>&#65;&#x1F600;</a>",
       "[encoding=UTF-8]{}(a{<<b>&amp;A\xf0\x9f\x98\x80})"},
      {"<a/>", "[encoding=UTF-8]{}(a{})"},
      {"<a z=\"1\" b='2' m=\"&quot;&apos;\"/>", "[encoding=UTF-8]{}(a[b=2,m=\"',z=1]{})"},
      {"<a>\xc3\xa9</a>", "[encoding=UTF-8]{}(a{\xc3\xa9})"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(Parse(c.xml)) << c.xml;
    EXPECT_EQ(Tree(), c.tree) << c.xml;
  }
}

TEST_F(ExpatDOMBuilderTest, KeepsTheDeclaredVersionButAlwaysSaysUtf8) {
  struct Case {
    const char* xml;
    const char* version;
    const char* tree;
  } cases[] = {
      {"<a>\xe9</a>", "1.0", nullptr},  // undeclared: UTF-8, so the byte is an error
      {"<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<a/>", "1.0", "[encoding=UTF-8]{}(a{})"},
      {"<?xml version=\"1.1\" encoding=\"ISO-8859-1\"?><a>\xe9</a>", "1.1",
       "[encoding=UTF-8]{}(a{\xc3\xa9})"},
  };
  for (const Case& c : cases) {
    bool parsed = Parse(c.xml);
    EXPECT_EQ(parsed, c.tree != nullptr) << c.xml;
    EXPECT_EQ(builder.Document()->GetVersion(), c.version) << c.xml;
    if (c.tree) EXPECT_EQ(Tree(), c.tree) << c.xml;
  }
}

TEST_F(ExpatDOMBuilderTest, MissingAndEmptyFilesGiveAnEmptyDocument) {
  ASSERT_TRUE(builder.Prepare());
  EXPECT_TRUE(builder.ParseFile(temp.File("missing.dat")));
  EXPECT_EQ(Tree(), "[encoding=UTF-8]{}");
  EXPECT_EQ(builder.Document()->GetVersion(), "1.0");
  EXPECT_TRUE(Parse(""));
  EXPECT_EQ(Tree(), "[encoding=UTF-8]{}");
}

// A file that is there but cannot be read to its end tells nothing of what it holds: it is
// no empty document, whatever the bytes read so far parse to. A folder is no file.
TEST_F(ExpatDOMBuilderTest, AFileThatCannotBeReadToItsEndIsAFailedRead) {
  // Well-formed without its last byte, and longer than one chunk.
  const std::string xml = "<a>" + std::string(2000, 'x') + "</a>\n";
  using platform::FileReadFault;
  struct Case {
    const char* name;
    FileReadFault fault;
    std::size_t afterBytes;
  } cases[] = {
      {"the open is refused", FileReadFault::Open, 0},
      {"the size cannot be had", FileReadFault::Size, 0},
      {"the first read fails", FileReadFault::Read, 0},
      {"a read fails at a chunk border", FileReadFault::Read, 1024},
      {"a read fails mid-chunk", FileReadFault::Read, 1500},
      {"a read fails before the last byte", FileReadFault::Read, xml.size() - 1},
  };
  testsupport::WriteFileBytes(path, xml);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      prefstest::ScopedReadFault fault(path, c.fault, c.afterBytes);
      ASSERT_TRUE(builder.Prepare());
      EXPECT_FALSE(builder.ParseFile(path));
      EXPECT_TRUE(builder.ReadFailed());
    }
    ASSERT_TRUE(builder.Prepare());
    EXPECT_FALSE(builder.ReadFailed());
    EXPECT_TRUE(builder.ParseFile(path));
    EXPECT_FALSE(builder.ReadFailed());
  }
  // Neither a missing file nor a folder in its place is a file that cannot be read.
  for (const std::string& other : {temp.File("missing.dat"), temp.Path()}) {
    SCOPED_TRACE(other);
    prefstest::ScopedReadFault fault(other, FileReadFault::Open);
    ASSERT_TRUE(builder.Prepare());
    EXPECT_TRUE(builder.ParseFile(other));
    EXPECT_FALSE(builder.ReadFailed());
    EXPECT_EQ(Tree(), "[encoding=UTF-8]{}");
  }
}

TEST_F(ExpatDOMBuilderTest, ParseErrorsFailAndKeepWhatWasBuilt) {
  EXPECT_FALSE(Parse("<a>1</a><b>2</b>"));  // a second top element
  EXPECT_EQ(Tree(), "[encoding=UTF-8]{}(a{1})");
  EXPECT_FALSE(Parse("<a><b></a>"));
  EXPECT_FALSE(Parse("<a>\x01</a>"));
  EXPECT_FALSE(Parse("<a>"));
  // The bytes were all read: a parse error is no failed read.
  EXPECT_FALSE(builder.ReadFailed());
}

TEST_F(ExpatDOMBuilderTest, PrepareDiscardsTheEarlierTree) {
  ASSERT_TRUE(Parse("<a/>"));
  ASSERT_TRUE(builder.Prepare());
  EXPECT_EQ(Tree(), "[encoding=UTF-8]{}");
}

TEST_F(ExpatDOMBuilderTest, GathersTextAcrossChunkBorders) {
  // References and a CDATA section straddle the 1024-byte chunk borders.
  std::string text;
  std::string xml = "<a>";
  while (xml.size() < 1020) {
    xml += 'x';
    text += 'x';
  }
  xml += "&amp;&#x263A;";
  text += "&\xe2\x98\xba";
  while (xml.size() < 2040) {
    xml += 'y';
    text += 'y';
  }
  xml += "<![CDATA[<z>]]>";
  text += "<z>";
  xml += "</a>";
  ASSERT_TRUE(Parse(xml));
  auto children = builder.Document()->GetChildren();
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0]->GetText(), text);
}

TEST_F(ExpatDOMBuilderTest, EndsEveryFileWithAFinalCallAlsoAtAChunkBorder) {
  // An unclosed element is an error only once the parser is told the input ended, so it
  // shows that the final call is made, also as a call with no bytes after full chunks.
  for (std::size_t size : {1023u, 1024u, 1025u, 2047u, 2048u, 2049u, 3072u}) {
    std::string closed = "<a>" + std::string(size - 7, 'x') + "</a>";
    ASSERT_EQ(closed.size(), size);
    EXPECT_TRUE(Parse(closed)) << size;
    EXPECT_EQ(builder.Document()->GetChildren().at(0)->GetText().size(), size - 7) << size;
    std::string unclosed = "<a>" + std::string(size - 3, 'x');
    EXPECT_FALSE(Parse(unclosed)) << size;
  }
}
