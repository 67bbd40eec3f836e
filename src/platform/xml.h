// Settings stored as the text of child elements, read through TinyXML.
#pragma once
#include <tinyxml.h>

#include <cstddef>
#include <string>

const char* XmlText(const TiXmlNode* node, const char* name, const char* def);
int XmlInt(const TiXmlNode* node, const char* name, int def);
float XmlFloat(const TiXmlNode* node, const char* name, float def);
int XmlCount(const TiXmlNode* node, const char* name);

// TinyXML parses nested elements recursively: a file nested some ten
// thousand elements deep overflows the stack. Show files nest a handful of
// levels; deeper files are refused before TinyXML sees them.
constexpr int kMaxXmlDepth = 256;

// An upper bound of the element nesting TinyXML reaches when it parses
// `text` (up to its first zero byte): its elements, comments, CDATA
// sections, declarations and quoted attribute values are told apart as
// TinyXML does up to the point where TinyXML would stop with an error.
int XmlNestingDepth(const char* text, size_t length);

// The text TiXmlDocument::LoadFile hands its parser: up to the first zero
// byte, CR LF and lone CR made LF.
std::string NormalizeXmlText(const std::string& text);

// Parses `text` as TiXmlDocument::LoadFile would parse a file holding it
// (line endings made LF, the text ends at a zero byte). Refuses text nested
// deeper than kMaxXmlDepth with "ERR: <name>: XML nested <n> elements deep,
// over the limit of 256". True when the document parsed without error.
bool ParseXmlText(TiXmlDocument& doc, const std::string& text, const char* name);

// TiXmlDocument::LoadFile for show files: only a regular file of at most
// kMaxTextFileBytes is read (others are refused with an "ERR: " line), and
// the nesting is bounded as above. A missing file fails silently, as
// LoadFile does.
bool LoadXmlFile(TiXmlDocument& doc, const char* path);
