// demo.xml, effect and filter definitions through the XML helpers: the
// nesting pre-scan, TinyXML, and the settings read from a parsed document.
// The pre-scan's bound must hold for the tree TinyXML builds.
#include <string>

#include "fuzz_support.h"
#include "platform/files.h"
#include "platform/xml.h"

namespace {
// Depth of the element tree, walked without recursion.
int TreeDepth(const TiXmlNode* root) {
  int deepest = 0;
  const TiXmlNode* node = root->FirstChild();
  int depth = node ? 1 : 0;
  while (node) {
    if (node->ToElement() && depth > deepest) deepest = depth;
    if (node->FirstChild()) {
      node = node->FirstChild();
      ++depth;
      continue;
    }
    while (node && !node->NextSibling()) {
      node = node->Parent();
      --depth;
      if (node == root) node = nullptr;
    }
    if (node) node = node->NextSibling();
  }
  return deepest;
}

// Reads every child's settings as the loaders do.
void ReadSettings(const TiXmlNode* node, int budget) {
  for (const TiXmlNode* c = node->FirstChild(); c && budget > 0; c = c->NextSibling(), --budget) {
    const char* name = c->Value();
    XmlText(node, name, "default");
    XmlInt(node, name, 7);
    XmlFloat(node, name, 1.5f);
    XmlCount(node, name);
    if (const TiXmlElement* e = c->ToElement()) {
      for (const char* a : {"fxclass", "filterclass", "varclass", "file"}) e->Attribute(a);
      ParseFloat(XmlText(e, "value", "0,5"));
    }
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::QuietLog();
  std::string text(reinterpret_cast<const char*>(data), size);
  TiXmlDocument doc;
  bool parsed = ParseXmlText(doc, text, "fuzz.xml");
  // The bound of the text TinyXML was given (line endings made LF).
  const std::string normal = NormalizeXmlText(text);
  int bound = XmlNestingDepth(normal.c_str(), normal.size());
  if (bound <= kMaxXmlDepth && TreeDepth(&doc) > bound) {
    fprintf(stderr, "TinyXML nested %d deep, the pre-scan said %d\n", TreeDepth(&doc), bound);
    __builtin_trap();
  }
  if (!parsed) return 0;
  for (const char* root : {"vjplayer", "layer", "filter", "shader", "material"}) {
    const TiXmlNode* r = doc.FirstChild(root);
    if (!r) continue;
    ReadSettings(r, 256);
    for (const TiXmlNode* c = r->FirstChild(); c; c = c->NextSibling()) ReadSettings(c, 64);
  }
  return 0;
}
