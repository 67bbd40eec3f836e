/*
 * Implements a filter driven by an effect file named in its XML. Load reads the shader path, up to
 * three texture files and a list of var elements. It builds one table row and one VarValue per var
 * in document order, so parameter index, row and values index coincide. SetParam decodes script
 * bytes into the matching VarValue. Render pushes each value whose constant index is above 0, then
 * draws every pass with the source on stage 0 and the loaded textures on stages 1 to 3.
 */
#include "filter_classes/filter_shader.h"

#include <tinyxml.h>

#include <cstring>

#include "framework/render_access.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/xml.h"

namespace {

// Variable classes, in the order their names are looked up.
const char* const kVarClasses[] = {"CHECK_BOX", "EDIT_BOX", "COMBO_BOX", "SLIDER"};

int VarClass(const TiXmlElement* var) {
  const char* name = var->Attribute("varclass");
  // Missing or unknown classes give -1, which Load handles like EDIT_BOX. Load compares the
  // returned position with the class constants, so kVarClasses must follow their order.
  if (!name) return -1;
  for (int k = 0; k < 4; ++k)
    if (CompareNoCase(name, kVarClasses[k]) == 0) return k;
  return -1;
}

int CountChildren(const TiXmlElement* parent, const char* name) {
  int n = 0;
  for (const TiXmlElement* e = parent->FirstChildElement(name); e; e = e->NextSiblingElement(name))
    ++n;
  return n;
}

}  // namespace

FilterShader::~FilterShader() { FilterShader::Unload(); }

float FilterShader::ValueAsFloat(const VarValue& v) {
  switch (v.kind) {
    // A bool is read from its first byte alone, so the other three bytes are ignored.
    case VALUE_BOOL: return float(v.value[0]);
    case VALUE_INT: {
      int32_t i;
      std::memcpy(&i, v.value, 4);
      return float(i);
    }
    // Floats, and any other kind, are read back bit for bit.
    default: {
      float f;
      std::memcpy(&f, v.value, 4);
      return f;
    }
  }
}

bool FilterShader::Load(const TiXmlElement* element) {
  FilterBasic::Load(element);
  shaderId = -1;
  for (int32_t& id : textureIds) id = -1;
  values.clear();
  paramTable.Clear();
  varCount = 0;
  ResourceCache* cache = Resources();
  // The filter's name is used only in log messages; without one, "Unnamed" is printed.
  const char* filterName = name ? name->c_str() : "Unnamed";

  // A null element counts as a missing shader path and leaves the filter not loaded.
  const char* shaderPath = element ? XmlText(element, "shader", nullptr) : nullptr;
  if (!shaderPath) {
    loaded = false;
  } else {
    shaderId = cache ? cache->LoadShader(shaderPath) : -1;
    if (shaderId < 0) {
      LogPrintf("ERR: Can't load Shader %s from Filter %s\n", shaderPath, filterName);
      loaded = false;
    }
  }
  // Past this point element and cache are both non-null, since a non-negative shaderId needs both.
  if (!loaded) return false;

  if (CountChildren(element, "texture") > 3)
    LogPrintf("WAR: FilterShader %s specified more than 3 textures, discarding rest\n", filterName);
  // stage still advances for a texture element without a file, so that stage stays -1 and later
  // textures keep their places. The third texture element always loads into stage 2.
  int stage = 0;
  for (const TiXmlElement* t = element->FirstChildElement("texture"); t && stage < 3;
       t = t->NextSiblingElement("texture"), ++stage) {
    const char* file = t->Attribute("file");
    if (!file) {
      LogPrintf("ERR: Texture file not specified from FilterShader %s\n", filterName);
      continue;
    }
    textureIds[stage] = cache->LoadTexture(file, 0);
    if (textureIds[stage] < 0)
      LogPrintf("ERR: Can't load texture %s from FilterShader %s\n", file, filterName);
  }

  // There is one value for every var element whatever its class, which keeps values aligned with
  // the table rows.
  varCount = CountChildren(element, "var");
  values.assign(size_t(varCount), VarValue());
  int f = 0;
  for (const TiXmlElement* var = element->FirstChildElement("var"); var;
       var = var->NextSiblingElement("var"), ++f) {
    VarValue& v = values[size_t(f)];
    const char* varName = XmlText(var, "name", "unnamed");
    int cls = VarClass(var);
    if (cls == CHECK_BOX || cls == SLIDER || cls == COMBO_BOX) {
      int row = paramTable.Add(cls, varName, true);
      // A var without register text is bound to the V_Var1 constant.
      v.constantIndex = FindConstant(XmlText(var, "register", "V_Var1"));
      if (cls == COMBO_BOX) {
        for (const TiXmlElement* o = var->FirstChildElement("option"); o;
             o = o->NextSiblingElement("option"))
          paramTable.AddOption(row, o->GetText() ? o->GetText() : "");
        v.kind = VALUE_INT;
        // Combo values start as ints read from their value text, and the other rows as floats.
        // ValueAsFloat later turns either into the float sent to the constant.
        int32_t i = XmlInt(var, "value", 0);
        std::memcpy(v.value, &i, 4);
      } else {
        v.kind = VALUE_FLOAT;
        float x = XmlFloat(var, "value", 0.0f);
        std::memcpy(v.value, &x, 4);
      }
    } else {
      // EDIT_BOX, or a class we do not know: the position is taken by a row
      // that no script value can set, and nothing is written for it.
      paramTable.Add(EDIT_BOX, varName, false);
      v.constantIndex = -1;
    }
  }
  return true;
}

void FilterShader::Unload() {
  if (!loaded) return;
  if (ResourceCache* cache = Resources()) {
    for (int32_t id : textureIds) cache->ReleaseTexture(id);
    cache->ReleaseShader(shaderId);
  }
  for (int32_t& id : textureIds) id = -1;
  shaderId = -1;
  values.clear();
  paramTable.Clear();
  varCount = 0;
  FilterBasic::Unload();
}

void FilterShader::Render(Renderer& renderer, const EffectOutput& source, float layerFade) {
  // Index 0 is INVSCREENW, which belongs to the renderer.
  for (const VarValue& v : values)
    if (v.constantIndex > 0) SetConstantValue(v.constantIndex, ValueAsFloat(v));
  renderer.RestoreDefaultStates();
  ResourceCache* cache = Resources();
  Shader* shader = cache ? cache->GetShader(shaderId) : nullptr;
  // The constants have already been written even when the shader is not found.
  if (!shader) return;
  int passes = shader->Begin();
  for (int i = 0; i < passes; ++i) {
    cache->BindTexture(source.textureId, 0);
    for (int k = 0; k < 3; ++k) cache->BindTexture(textureIds[k], k + 1);
    shader->BeginPass(i);
    // The layer's blend states are applied after BeginPass, so they are the last states set before
    // each draw.
    ApplyBlendStates(renderer, source, layerFade);
    DrawViewportQuadUV(renderer, {source.texCorner0[0], source.texCorner0[1]},
                       {source.texCorner1[0], source.texCorner1[1]});
    shader->EndPass();
  }
  shader->End();
}

void FilterShader::SetParam(int index, const void* value) {
  // The index is checked against varCount, which equals the number of rows and values, before
  // values is touched.
  if (index < 0 || index >= varCount || !value) return;
  // Script values arrive as four bytes decoded by the row's kind; a check
  // box's byte becomes 0.0 or 1.0 rather than the bits of a float.
  ScriptParam p;
  if (!DecodeScriptParam(paramTable.Data(), index, value, &p)) return;
  VarValue& v = values[size_t(index)];
  switch (p.kind) {
    // A check box is stored as float 1.0 or 0.0 because Load gave it VALUE_FLOAT, so ValueAsFloat
    // reads it back as that number.
    case CHECK_BOX: {
      float x = p.checked ? 1.0f : 0.0f;
      std::memcpy(v.value, &x, 4);
      break;
    }
    case COMBO_BOX:
      // The option is stored as an int's bytes, matching the VALUE_INT kind that Load gave combo
      // rows.
      std::memcpy(v.value, &p.option, 4);
      break;
    case SLIDER:
      std::memcpy(v.value, &p.number, 4);
      break;
    // EDIT_BOX rows leave the stored value as it was.
    default:
      break;
  }
}

const void* FilterShader::GetParam(int index) {
  if (index < 0 || index >= varCount) return nullptr;
  // The address points into values and is only meaningful until the next Load or Unload clears or
  // reassigns the vector.
  return values[size_t(index)].value;
}

const ParamDesc* FilterShader::GetParamTable() { return paramTable.Data(); }
