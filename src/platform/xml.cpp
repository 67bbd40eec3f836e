#include "platform/xml.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <algorithm>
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

// How far TinyXML moves over one character of text or of a quoted value:
// in a UTF-8 document a lead byte takes the bytes after it along, whatever
// they are (a '<' or a quote among them is not seen); otherwise one byte.
const char* NextChar(const char* p, const char* end, bool utf8) {
  const unsigned char c = static_cast<unsigned char>(*p);
  int n = 1;
  if (utf8) n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 1;
  return end - p > n ? p + n : end;
}

// TinyXML reads a character reference "&#x...;" (or "&#...;") in text and
// in quoted values up to the first ';' after it, across anything, '<' and
// quotes included, when the characters just before that ';' back to an 'x'
// (a '#') are hexadecimal (decimal) digits. Position past the ';' then;
// nullptr otherwise (one character, or TinyXML stops with an error there).
const char* SkipNumericReference(const char* p, const char* end) {
  if (end - p < 3 || p[0] != '&' || p[1] != '#') return nullptr;
  const bool hex = p[2] == 'x';
  const char* from = p + (hex ? 3 : 2);
  if (from >= end) return nullptr;
  const char* semi = static_cast<const char*>(memchr(from, ';', size_t(end - from)));
  if (!semi) return nullptr;
  for (const char* q = semi - 1; *q != (hex ? 'x' : '#'); --q) {
    const unsigned char c = static_cast<unsigned char>(*q);
    if (!(hex ? isxdigit(c) : isdigit(c))) return nullptr;
  }
  return semi + 1;
}

// One step over text or a quoted value, as TinyXML reads it.
const char* NextTextChar(const char* p, const char* end, bool utf8) {
  if (*p == '&')
    if (const char* q = SkipNumericReference(p, end)) return q;
  return NextChar(p, end, utf8);
}

// The first `quote` from p on, stepping as TinyXML does; end when none.
const char* FindQuote(const char* p, const char* end, char quote, bool utf8) {
  while (p < end && *p != quote) p = NextTextChar(p, end, utf8);
  return p;
}

const char kAmbiguousMark = 0;
const char* const kAmbiguous = &kAmbiguousMark;

// Where TinyXML's parser of an "<?xml" declaration ends, from just after
// "<?xml": at the first '>' outside the quoted values of its version,
// encoding and standalone attributes, which may hold '>' and anything else.
// nullptr when TinyXML stops there with an error (it parses nothing after
// it); kAmbiguous when where it ends depends on the document's encoding.
const char* SkipDeclaration(const char* p, const char* end, bool utf8) {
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
        const char* q = FindQuote(p + 1, end, *p, utf8);
        p = q < end ? q + 1 : end;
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

namespace {
int NestingDepth(const char* text, const char* end, bool utf8, bool utf8AfterDeclaration) {
  int depth = 0, deepest = 0;
  const char* p = text;
  while (p < end) {
    if (*p != '<') {  // text up to the next '<'
      p = NextTextChar(p, end, utf8);
      continue;
    }
    if (StartsWith(p, end, "</", false)) {
      // An end tag closes one element (TinyXML stops when it does not match).
      if (depth > 0) --depth;
      p = SkipPast(p, end, ">");
    } else if (StartsWith(p, end, "<?xml", true)) {
      // Its quoted values may hold '>', '<!--' and elements' text.
      p = SkipDeclaration(p + 5, end, utf8);
      if (p == kAmbiguous) return kMaxXmlDepth + 1;
      if (!p) break;
      // A document's first declaration decides its encoding from there on.
      if (utf8AfterDeclaration && depth == 0) utf8 = true;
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
          const char* q = FindQuote(p + 1, end, c, utf8);
          p = q < end ? q + 1 : end;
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
      // DTDs and other "unknown" nodes end at the first '>'.
      p = SkipPast(p + 1, end, ">");
    }
  }
  return deepest;
}
}  // namespace

int XmlNestingDepth(const char* text, size_t length) {
  // TinyXML reads a document as UTF-8 or not depending on its byte-order
  // mark and its first declaration: count each way and keep the deepest.
  const char* end = text + strnlen(text, length);
  return std::max({NestingDepth(text, end, false, false), NestingDepth(text, end, true, false),
                   NestingDepth(text, end, false, true)});
}

std::string NormalizeXmlText(const std::string& text) {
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
  return normal;
}

bool ParseXmlText(TiXmlDocument& doc, const std::string& text, const char* name) {
  const std::string normal = NormalizeXmlText(text);
  doc.SetValue(name ? name : "");
  int depth = XmlNestingDepth(normal.data(), normal.size());
  if (depth > kMaxXmlDepth) {
    LogPrintf("ERR: %s: XML nested %d elements deep, over the limit of %d\n", name ? name : "",
              depth, kMaxXmlDepth);
    return false;
  }
  // TinyXML reads a UTF-8 lead byte together with the bytes after it even
  // at the end of the text: zero bytes past the end keep those reads (up to
  // 4 bytes, then one more step) inside the buffer, and end the text there.
  const std::string padded = normal + std::string(8, '\0');
  doc.Parse(padded.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
  return !doc.Error();
}

bool LoadXmlFile(TiXmlDocument& doc, const char* path) {
  if (!path) return false;
  std::string text;
  if (ReadShowFile(path, &text, kMaxTextFileBytes, "XML file") != ReadResult::Ok) return false;
  return ParseXmlText(doc, text, path);
}
