/*
 * Creates filters by name from FilterClassTable and loads a filter definition file, always
 * returning a usable filter. LoadFilterFile sorts the outcome into a FilterFileStatus and, on
 * failure, stores a reason text in `detail` and hands back a FilterBasic loaded without
 * definition.
 */
#include "framework/filter_factory.h"

#include <tinyxml.h>
#include <unistd.h>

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

std::unique_ptr<FilterBasic> LoadFilterFile(const char* fileName, FilterFileStatus* status,
                                            std::string* detail) {
  // Missing is the fallback: it covers a null file name and a file that neither loads, reports a
  // parse error nor exists.
  FilterFileStatus result = FilterFileStatus::Missing;
  std::string why;
  TiXmlDocument doc;
  if (fileName && LoadXmlFile(doc, fileName)) {
    TiXmlNode* node = doc.FirstChild("filter");
    if (!node) {
      result = FilterFileStatus::NotAFilter;
      const TiXmlElement* root = doc.RootElement();
      // The detail names the root element actually found, or is empty for a document without one.
      why = root ? root->Value() : "";
    } else {
      result = FilterFileStatus::ClassFailed;
      TiXmlElement* element = node->ToElement();
      const char* filterclass = element ? element->Attribute("filterclass") : nullptr;
      if (!filterclass) {
        LogPrintf("ERR: FilterClass not specified on Filter %s\n", fileName);
      } else {
        const std::string className = filterclass;
        std::unique_ptr<FilterBasic> filter = CreateFilter(className.c_str());
        if (!filter) {
          std::string known;
          for (const FilterClassEntry* e = FilterClassTable(); e->name; ++e)
            known += std::string(known.empty() ? "" : ", ") + e->name;
          LogPrintf("WAR: %s: there is no filter class %s (the classes are %s)\n", fileName,
                    className.c_str(), known.c_str());
        }
        if (filter) {
          if (filter->Load(element)) {
            // Returns before the status and detail writes below, so `detail` stays as the caller
            // had it.
            if (status) *status = FilterFileStatus::Loaded;
            return filter;
          }
          filter.reset();
        }
        LogPrintf("ERR: Can't load FilterClass %s\n", className.c_str());
      }
    }
  } else if (fileName && doc.Error()) {
    result = FilterFileStatus::NotXml;
    why = std::string(doc.ErrorDesc()) + " at line " + std::to_string(doc.ErrorRow());
  } else if (fileName && access(fileName, F_OK) == 0) {
    result = FilterFileStatus::Unreadable;
  }
  if (status) *status = result;
  if (detail) *detail = why;
  auto plain = std::make_unique<FilterBasic>();
  plain->Load(nullptr);
  return plain;
}
