#include "framework/filter_factory.h"

#include <tinyxml.h>

#include <string>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/xml.h"

std::unique_ptr<FilterBasic> CreateFilter(const char* className) {
  if (!className) return nullptr;
  for (const FilterClassEntry* e = FilterClassTable(); e->name; ++e)
    if (CompareNoCase(e->name, className) == 0) return std::unique_ptr<FilterBasic>(e->make());
  return nullptr;
}

std::unique_ptr<FilterBasic> LoadFilterFile(const char* fileName) {
  TiXmlDocument doc;
  if (fileName && LoadXmlFile(doc, fileName)) {
    TiXmlNode* node = doc.FirstChild("filter");
    if (node) {
      TiXmlElement* element = node->ToElement();
      const char* filterclass = element ? element->Attribute("filterclass") : nullptr;
      if (!filterclass) {
        LogPrintf("ERR: FilterClass not specified on Filter %s\n", fileName);
      } else {
        const std::string className = filterclass;
        std::unique_ptr<FilterBasic> filter = CreateFilter(className.c_str());
        if (filter) {
          if (filter->Load(element)) return filter;
          filter.reset();
        }
        LogPrintf("ERR: Can't load FilterClass %s\n", className.c_str());
      }
    }
  }
  auto plain = std::make_unique<FilterBasic>();
  plain->Load(nullptr);
  return plain;
}
