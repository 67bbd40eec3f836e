// Show files that are not what they claim: FIFOs, devices and directories
// where a file is expected, files past 2 GiB, XML nested past what TinyXML's
// recursion survives. Each is refused at once with a message.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/log_capture.h"
#include "platform/files.h"
#include "platform/xml.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::string Nested(int depth, const std::string& open = "<a>", const std::string& close = "</a>") {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(HostileFiles, OnlyRegularFilesAreOpened) {
  TempDir dir;
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir.path() / "folder");
  struct Case {
    std::string path;
    const char* binaryMessage;
  } cases[] = {
      {fifo, ": not a regular file\n"},
      {"/dev/zero", ": not a regular file\n"},
      {dir.file("folder"), "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto start = std::chrono::steady_clock::now();
    LogCapture log;
    BinaryFile f;
    EXPECT_FALSE(f.Open(c.path.c_str()));
    EXPECT_TRUE(log.Contains("ERR: Can't open file " + c.path + c.binaryMessage)) << log.Text();
    std::string text;
    EXPECT_EQ(ReadShowFile(c.path.c_str(), &text, kMaxTextFileBytes, "effect file"),
              ReadResult::Refused);
    EXPECT_TRUE(log.Contains("ERR: Can't read effect file " + c.path + ": ")) << log.Text();
    TiXmlDocument doc;
    EXPECT_FALSE(LoadXmlFile(doc, c.path.c_str()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  // A missing file is the caller's to report: nothing is logged.
  LogCapture log;
  std::string text;
  EXPECT_EQ(ReadShowFile(dir.file("missing").c_str(), &text, 10, "x"), ReadResult::Missing);
  TiXmlDocument doc;
  EXPECT_FALSE(LoadXmlFile(doc, dir.file("missing").c_str()));
  EXPECT_EQ(log.Text(), "");
}

TEST(HostileFiles, SizesPast2GiBAreKeptAndBoundTheReads) {
  TempDir dir;
  const std::string big = dir.file("big.png");
  {
    std::ofstream(big) << "\x89PNG";
  }
  fs::resize_file(big, (int64_t(3) << 30) + 5);  // sparse
  BinaryFile f;
  ASSERT_TRUE(f.Open(big.c_str()));
  EXPECT_EQ(f.Size(), (int64_t(3) << 30) + 5);
  f.Seek(int64_t(3) << 30, 0);
  EXPECT_EQ(f.Tell(), int64_t(3) << 30);
  char tail[8] = {};
  EXPECT_EQ(f.Read(tail, 1, 8), 5);
  EXPECT_TRUE(f.AtEnd());

  LogCapture log;
  std::string bytes;
  EXPECT_EQ(ReadShowFile(big.c_str(), &bytes, kMaxPictureFileBytes, "picture"), ReadResult::Refused);
  EXPECT_TRUE(bytes.empty());
  EXPECT_TRUE(log.Contains("ERR: Can't read picture " + big + ": 3221225477 bytes, over the limit of " +
                           std::to_string(kMaxPictureFileBytes) + "\n"))
      << log.Text();
  // Within the limit, exactly the bytes on disk.
  dir.Write("small.txt", "four");
  EXPECT_EQ(ReadShowFile(dir.file("small.txt").c_str(), &bytes, 4, "x"), ReadResult::Ok);
  EXPECT_EQ(bytes, "four");
  EXPECT_EQ(ReadShowFile(dir.file("small.txt").c_str(), &bytes, 3, "x"), ReadResult::Refused);
}

TEST(XmlNesting, PreScanBoundsWhatTinyXmlNests) {
  struct Case {
    const char* what;
    std::string text;
    int depth;
  } cases[] = {
      {"flat", "<layer><effect fxclass=\"FXImage\"><name>x</name></effect></layer>", 3},
      {"empty elements", "<a><b/><b/><b /></a>", 2},
      {"declaration and comment", "<?xml version=\"1.0\"?><!-- <a><a><a> --><a/>", 1},
      // Closing tags inside comments, CDATA and quoted values close nothing.
      {"closes in a comment", "<a><!-- </a></a> --><b><c/></b></a>", 3},
      {"closes in CDATA", "<a><![CDATA[</a></a>]]><b><c/></b></a>", 3},
      {"quoted /> and >", "<a v=\"/>\" w='>'><b x=\"</a>\"><c/></b></a>", 3},
      {"nested", Nested(300), 300},
      {"unclosed", "<a><a><a><a>", 4},
      {"stray close tags first", "</a></a></a>" + Nested(5), 5},
      // A declaration's quoted version may hold '>' and a comment's start.
      {"quoted declaration", "<?xml version=\"1.0>\n<!--\"?><a><b><c/></b></a>", 3},
      // In a UTF-8 document TinyXML takes a lead byte and the bytes after it
      // as one character: the '<' of "</a>" after a lead byte is text, and
      // every <a> stays open.
      {"end tags eaten by lead bytes", [] {
         std::string s = "<?xml version=\"1.0\"?>";
         for (int i = 0; i < 300; ++i) s += "<a>x\xC3</a>";
         return s;
       }(),
       300},
      // TinyXML reads "&#x...;" and "&#...;" to the next ';' when the digits
      // before it reach back to the 'x' or '#': the tags between are text.
      {"hex reference over an end tag", "<r>&#x</x;<l><m/></l>", 3},
      {"decimal reference over end tags", "<r><s>&#</s></r>#12;<l/></s></r>", 3},
      {"reference in a quoted value", "<r a=\"&#x\"/></r>x1;\"><l/></r>", 2},
      {"not a reference: a letter before the ';'", "<r>&#x</r>g;<l/>", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(XmlNestingDepth(c.text.c_str(), c.text.size()), c.depth);
  }
  // What TinyXML itself builds of such text in a document its declaration
  // makes UTF-8.
  {
    std::string s = "<?xml version=\"1.0\"?>";
    for (int i = 0; i < 20; ++i) s += "<a>x\xC3</a>";
    TiXmlDocument doc;
    ParseXmlText(doc, s, "utf8.xml");
    int levels = 0;
    for (const TiXmlNode* n = doc.FirstChildElement("a"); n; n = n->FirstChildElement("a")) ++levels;
    EXPECT_EQ(levels, 20);
    EXPECT_EQ(XmlNestingDepth(s.c_str(), s.size()), 20);
  }
  // The same cases through TinyXML: it builds no deeper than the pre-scan
  // says.
  for (const char* text : {"<r>&#x</x;<l><m/></l>", "<r><s>&#</s></r>#12;<l/></s></r>",
                           "<r a=\"&#x\"/></r>x1;\"><l/></r>"}) {
    TiXmlDocument doc;
    ParseXmlText(doc, text, "reference.xml");
    int deepest = 0;
    std::function<void(const TiXmlNode*, int)> walk = [&](const TiXmlNode* n, int depth) {
      for (const TiXmlElement* e = n->FirstChildElement(); e; e = e->NextSiblingElement()) {
        deepest = std::max(deepest, depth + 1);
        walk(e, depth + 1);
      }
    };
    walk(&doc, 0);
    EXPECT_EQ(deepest, XmlNestingDepth(text, strlen(text))) << text;
  }
  // Text after a zero byte is not XML (as for TinyXML's LoadFile).
  std::string zero = Nested(2) + std::string(1, '\0') + Nested(9);
  EXPECT_EQ(XmlNestingDepth(zero.c_str(), zero.size()), 2);
}

TEST(XmlNesting, DeepFilesAreRefusedWithTheirDepthAndShallowOnesParse) {
  TempDir dir;
  // 50 000 levels overflowed TinyXML's recursion; at the limit it parses.
  const std::string deep = dir.Write("deep.xml", "<vjplayer>" + Nested(50000) + "</vjplayer>");
  const std::string edge = dir.Write("edge.xml", Nested(kMaxXmlDepth, "<x>", "</x>"));
  LogCapture log;
  TiXmlDocument doc;
  EXPECT_FALSE(LoadXmlFile(doc, deep.c_str()));
  EXPECT_TRUE(log.Contains("ERR: " + deep + ": XML nested 50001 elements deep, over the limit of 256\n"))
      << log.Text();
  TiXmlDocument ok;
  EXPECT_TRUE(LoadXmlFile(ok, edge.c_str()));
  // As LoadFile reads a file: CR LF and lone CR become LF.
  TiXmlDocument crlf;
  ASSERT_TRUE(ParseXmlText(crlf, "<a v=\"1\r\n2\r3\"/>", "crlf.xml"));
  EXPECT_STREQ(crlf.FirstChildElement("a")->Attribute("v"), "1\n2\n3");
}

// In a UTF-8 document TinyXML takes a lead byte together with the bytes
// after it, even when the text ends there, and steps past the end (found by
// fuzzing; what it then reads depends on the heap, so only the outcome is
// checked here): the text ends at the lead byte and fails cleanly.
TEST(XmlNesting, TextEndingInALeadByteIsReadWithinItsBuffer) {
  for (const char* tail : {"<!-- x \xDA", "text \xE0", "<a v='\xF4", "<!-- \xF4\xF4\xF4\xF4\xDA"}) {
    SCOPED_TRACE(tail);
    TiXmlDocument doc;
    EXPECT_FALSE(ParseXmlText(doc, std::string("<?xml version=\"1.0\"?><vjplayer><a>") + tail,
                              "lead.xml"));
  }
}

}  // namespace
