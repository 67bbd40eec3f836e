// The filter factory (class name -> new filter) and the definition loader,
// which never fails: anything it cannot use becomes a plain FilterBasic.
#pragma once
#include <memory>
#include <string>

#include "framework/filter_basic.h"

using FilterMaker = FilterBasic* (*)();
struct FilterClassEntry {
  const char* name;  // compared without regard to case
  FilterMaker make;
};

// The registered classes, ending with {nullptr, nullptr}; defined with the
// filter classes (filter_classes/filter_table.cpp).
const FilterClassEntry* FilterClassTable();

// A new, unloaded filter of that class, or null for an unknown name.
std::unique_ptr<FilterBasic> CreateFilter(const char* className);

// What became of a definition file: Loaded, or why a plain filter stands in
// for it. Missing, NotXml and NotAFilter are silent in the loader (the name
// "none" of every new instance is normally Missing); the class failures log
// their "ERR: " lines.
enum class FilterFileStatus { Loaded, Missing, Unreadable, NotXml, NotAFilter, ClassFailed };

// Reads a filter definition (root `filter` with `filterclass`) relative to
// the current directory. Always returns a loaded filter. `status` and
// `detail` (the parser's reason, or the root element found) are optional.
std::unique_ptr<FilterBasic> LoadFilterFile(const char* fileName,
                                            FilterFileStatus* status = nullptr,
                                            std::string* detail = nullptr);
