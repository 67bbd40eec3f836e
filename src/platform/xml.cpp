#include "platform/xml.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/log.h"

namespace {
// The value of the first child named `name`'s first child, or null.
const char* ChildText(const TiXmlNode* node, const char* name) {
  if (!node) return nullptr;
  const TiXmlNode* child = node->FirstChild(name);
  if (!child) return nullptr;
  const TiXmlNode* text = child->FirstChild();
  if (!text) return nullptr;
  return text->Value();
}

// atoi's reading (blanks, sign, digits up to the first other character, no
// digits gives 0), with values beyond int32 clamped instead of undefined.
int ToInt(const char* text) {
  long v = strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}
}  // namespace

const char* XmlText(const TiXmlNode* node, const char* name, const char* def) {
  const char* t = ChildText(node, name);
  return t ? t : def;
}

int XmlInt(const TiXmlNode* node, const char* name, int def) {
  const char* t = ChildText(node, name);
  return t ? ToInt(t) : def;
}

float XmlFloat(const TiXmlNode* node, const char* name, float def) {
  const char* t = ChildText(node, name);
  return t ? ParseFloat(t) : def;
}

int XmlCount(const TiXmlNode* node, const char* name) {
  if (!node) return 0;
  int n = 0;
  for (const TiXmlNode* c = node->FirstChild(name); c; c = c->NextSibling(name)) n++;
  return n;
}

namespace {
bool StartsWith(const char* p, const char* end, const char* word, bool ignoreCase) {
  for (; *word; ++p, ++word) {
    if (p >= end) return false;
    char a = *p, b = *word;
    if (ignoreCase) {
      a = char(tolower(static_cast<unsigned char>(a)));
      b = char(tolower(static_cast<unsigned char>(b)));
    }
    if (a != b) return false;
  }
  return true;
}

// Position just past `word` from p on, or end when it never comes.
const char* SkipPast(const char* p, const char* end, const char* word) {
  for (; p < end; ++p)
    if (StartsWith(p, end, word, false)) return p + strlen(word);
  return end;
}

// TinyXML takes any byte from 127 up for a letter.
bool StartsElementName(unsigned char c) { return c >= 127 || isalpha(c) || c == '_'; }

bool IsXmlSpace(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// The UTF-8 byte-order marks TinyXML skips as white space in UTF-8 documents
// (and reads as text in others).
bool StartsByteOrderMark(const char* p, const char* end) {
  return StartsWith(p, end, "\xEF\xBB\xBF", false) || StartsWith(p, end, "\xEF\xBF\xBE", false) ||
         StartsWith(p, end, "\xEF\xBF\xBF", false);
}

const char kAmbiguousMark = 0;
const char* const kAmbiguous = &kAmbiguousMark;

// Where TinyXML's parser of an "<?xml" declaration ends, from just after
// "<?xml": at the first '>' outside the quoted values of its version,
// encoding and standalone attributes, which may hold '>' and anything else.
// nullptr when TinyXML stops there with an error (it parses nothing after
// it); kAmbiguous when where it ends depends on the document's encoding.
const char* SkipDeclaration(const char* p, const char* end) {
  while (p < end) {
    if (*p == '>') return p + 1;
    while (p < end && IsXmlSpace(*p)) ++p;
    if (p >= end) return nullptr;
    if (StartsByteOrderMark(p, end)) return kAmbiguous;
    if (StartsWith(p, end, "version", true) || StartsWith(p, end, "encoding", true) ||
        StartsWith(p, end, "standalone", true)) {
      // name = value, the value quoted or up to a space, '/' or '>'
      while (p < end && (isalnum(static_cast<unsigned char>(*p)) || *p == '_' || *p == '-' ||
                         *p == '.' || *p == ':' || static_cast<unsigned char>(*p) >= 127))
        ++p;
      while (p < end && IsXmlSpace(*p)) ++p;
      if (p >= end || *p != '=') return nullptr;
      ++p;
      while (p < end && IsXmlSpace(*p)) ++p;
      if (p >= end) return nullptr;
      if (StartsByteOrderMark(p, end)) return kAmbiguous;
      if (*p == '"' || *p == '\'') {
        const char* q = static_cast<const char*>(memchr(p + 1, *p, size_t(end - p - 1)));
        p = q ? q + 1 : end;
      } else {
        for (; p < end && !IsXmlSpace(*p) && *p != '/' && *p != '>'; ++p)
          if (*p == '"' || *p == '\'') return nullptr;
      }
    } else {
      while (p < end && *p != '>' && !IsXmlSpace(*p)) ++p;
    }
  }
  return nullptr;
}
}  // namespace

int XmlNestingDepth(const char* text, size_t length) {
  const char* end = text + strnlen(text, length);
  int depth = 0, deepest = 0;
  const char* p = text;
  while (p < end) {
    if (*p != '<') {  // text up to the next '<'
      ++p;
      continue;
    }
    if (StartsWith(p, end, "</", false)) {
      // An end tag closes one element (TinyXML stops when it does not match).
      if (depth > 0) --depth;
      p = SkipPast(p, end, ">");
    } else if (StartsWith(p, end, "<?xml", true)) {
      // Its quoted values may hold '>', '<!--' and elements' text.
      p = SkipDeclaration(p + 5, end);
      if (p == kAmbiguous) return kMaxXmlDepth + 1;
      if (!p) break;
    } else if (StartsWith(p, end, "<!--", false)) {
      p = SkipPast(p + 4, end, "-->");
    } else if (StartsWith(p, end, "<![CDATA[", false)) {
      p = SkipPast(p + 9, end, "]]>");
    } else if (p + 1 < end && StartsElementName(static_cast<unsigned char>(p[1]))) {
      // An element: its tag runs to the first '>' outside a quoted value.
      // A quote anywhere in the tag starts a quoted region; where TinyXML
      // would not take it for one it stops with an error there, so what
      // follows does not matter.
      ++depth;
      if (depth > deepest) deepest = depth;
      ++p;
      bool closed = false;
      while (p < end) {
        char c = *p;
        if (c == '"' || c == '\'') {
          const char* q = static_cast<const char*>(memchr(p + 1, c, size_t(end - p - 1)));
          p = q ? q + 1 : end;
          continue;
        }
        if (c == '/' && p + 1 < end && p[1] == '>') {
          closed = true;  // empty element
          p += 2;
          break;
        }
        ++p;
        if (c == '>') break;
      }
      if (closed) --depth;
    } else {
      // Declarations, DTDs and other "unknown" nodes end at the first '>'.
      // (Should TinyXML read past a quoted '>' in a declaration, we only
      // count more elements than it will, never fewer.)
      p = SkipPast(p + 1, end, ">");
    }
  }
  return deepest;
}

bool ParseXmlText(TiXmlDocument& doc, const std::string& text, const char* name) {
  // As LoadFile: the text ends at the first zero byte, CR LF and lone CR
  // become LF.
  std::string normal;
  normal.reserve(text.size());
  for (size_t i = 0; i < text.size() && text[i] != '\0'; ++i) {
    if (text[i] == '\r') {
      normal += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      normal += text[i];
    }
  }
  doc.SetValue(name ? name : "");
  int depth = XmlNestingDepth(normal.data(), normal.size());
  if (depth > kMaxXmlDepth) {
    LogPrintf("ERR: %s: XML nested %d elements deep, over the limit of %d\n", name ? name : "",
              depth, kMaxXmlDepth);
    return false;
  }
  doc.Parse(normal.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
  return !doc.Error();
}

bool LoadXmlFile(TiXmlDocument& doc, const char* path) {
  if (!path) return false;
  std::string text;
  if (ReadShowFile(path, &text, kMaxTextFileBytes, "XML file") != ReadResult::Ok) return false;
  return ParseXmlText(doc, text, path);
}
