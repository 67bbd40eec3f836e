// The filter factory (class name -> new filter) and the definition loader,
// which never fails: anything it cannot use becomes a plain FilterBasic.
#pragma once
#include <memory>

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

// Reads a filter definition (root `filter` with `filterclass`) relative to
// the current directory. Always returns a loaded filter.
std::unique_ptr<FilterBasic> LoadFilterFile(const char* fileName);
