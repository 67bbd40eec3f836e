// The filter classes the factory knows. A new class adds one line here.
#include "framework/filter_factory.h"
#include "filter_classes/filter_shader.h"
#include "filter_classes/filter_blur.h"
#include "filter_classes/filter_dist.h"
#include "filter_classes/filter_glow.h"
#include "filter_classes/filter_heat.h"
#include "filter_classes/filter_pixelate.h"
#include "filter_classes/filter_rgb.h"
#include "filter_classes/filter_scanner.h"

namespace {
// Each class gets its own instantiation, so every entry's maker pointer differs per class; the
// class reference groups names that share a maker as aliases.
template <class T>
FilterBasic* Make() {
  return new T();
}

// The row with a null name must stay last, because readers walk the table until they reach it. The
// row order is the order the reference page lists filters in.
const FilterClassEntry kFilterClasses[] = {
    {"FilterBasic", &Make<FilterBasic>},
    {"FilterShader", &Make<FilterShader>},
    {"FilterGlow", &Make<FilterGlow>},
    {"FilterBlur", &Make<FilterBlur>},
    {"FilterPixelate", &Make<FilterPixelate>},
    {"FilterScanner", &Make<FilterScanner>},
    {"FilterRGB", &Make<FilterRGB>},
    {"FilterDist", &Make<FilterDist>},
    {"FilterHeat", &Make<FilterHeat>},
    {nullptr, nullptr},
};
}  // namespace

// Returns the static array itself, so it stays valid for the whole run.
const FilterClassEntry* FilterClassTable() { return kFilterClasses; }
