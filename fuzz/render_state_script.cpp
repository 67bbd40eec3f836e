// Render-state scripts: the XML of a `shader` element read into the states it
// records and the shader elements it names.
#include <string>

#include "fuzz_support.h"
#include "platform/xml.h"
#include "shading/render_state_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::QuietLog();
  TiXmlDocument doc;
  if (!ParseXmlText(doc, std::string(reinterpret_cast<const char*>(data), size), "fuzz.xml"))
    return 0;
  const TiXmlNode* node = doc.FirstChild("shader");
  if (!node || !node->ToElement()) return 0;
  shading::RenderStateScript script;
  shading::ParseScriptElement(node->ToElement(), &script);
  return 0;
}
