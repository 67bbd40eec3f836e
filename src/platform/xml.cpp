#include "platform/xml.h"

#include <climits>
#include <cstdlib>

#include "platform/files.h"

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
