// The filter classes the factory knows. A new class adds one line here.
#include "framework/filter_factory.h"
#include "filter_classes/filter_shader.h"

namespace {
template <class T>
FilterBasic* Make() {
  return new T();
}

const FilterClassEntry kFilterClasses[] = {
    {"FilterBasic", &Make<FilterBasic>},
    {"FilterShader", &Make<FilterShader>},
    {nullptr, nullptr},
};
}  // namespace

const FilterClassEntry* FilterClassTable() { return kFilterClasses; }
