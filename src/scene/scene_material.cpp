/*
 * Loads a scene material from a path and hands its textures and shader to the drawing code through
 * ids held in the ResourceCache. Load decides between an XML material (several flagged textures
 * plus an optional shader) and a single picture, taking one cache reference per loaded id; Unload
 * gives those references back and resets every slot. When drawing, Begin binds the textures and
 * returns the pass count, BeginPass and EndPass wrap each pass, and End closes the shader. Without
 * a shader, BeginPass sets a fixed-function state of its own.
 */
#include "scene/scene_material.h"

#include <tinyxml.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/xml.h"
#include "render/gfx/device.h"
#include "render/renderer.h"

namespace scene {

namespace {

// Only a present attribute equal to "1" (compared without case) counts, so "true" or "yes" leave
// the flag off.
bool FlagOn(const TiXmlElement* e, const char* attribute) {
  const char* v = e->Attribute(attribute);
  return v && CompareNoCase(v, "1") == 0;
}

// Whether text starts as XML does (after an optional UTF-8 byte order mark
// and blanks): a picture never does.
bool StartsLikeXml(const std::string& text) {
  // Skips a three-byte UTF-8 byte order mark; a shorter text simply fails the compare and starts
  // at 0.
  size_t i = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  // Empty or all-blank text is not XML.
  return i < text.size() && text[i] == '<';
}

}  // namespace

bool SceneMaterial::Load(const char* path) {
  // Releases whatever an earlier Load took before the ids are reset, so reloading the same object
  // does not leak cache references.
  Unload();
  for (int32_t& id : textureIds) id = -1;
  shaderId = -1;
  textureCount = 0;
  isXml = false;
  // Set before any loading so that a later Unload on the picture path really releases, and so the
  // XML path can return it as its result.
  loaded = true;
  name = path ? path : "";
  ResourceCache* cache = GetResourceCache();
  if (!cache || name.empty()) {
    LogPrintf("ERR: Can't load Material %s\n", name.c_str());
    loaded = false;
    return false;
  }

  // A material file is XML or a picture. Only a regular file is read; one
  // small enough to be XML text and starting like XML is parsed as such, the
  // rest is left to the picture loader.
  TiXmlDocument doc;
  const TiXmlElement* material = nullptr;
  int64_t size = 0;
  std::string why;
  // The descriptor is only used to learn the size and is closed at once; when the open fails,
  // ReadShowFile still runs and decides whether the file is refused or merely not text.
  const int fd = OpenRegularFile(name.c_str(), &size, &why);
  if (fd >= 0) close(fd);
  if (fd < 0 || size <= kMaxTextFileBytes) {
    std::string text;
    const ReadResult r = ReadShowFile(name.c_str(), &text, kMaxTextFileBytes, "material");
    // A refused read ends the load; any other failed read falls through to the picture loader.
    if (r == ReadResult::Refused) {
      LogPrintf("ERR: Can't load Material %s\n", name.c_str());
      loaded = false;
      return false;
    }
    // A file that parses but has no top-level `material` element is also treated as a picture.
    if (r == ReadResult::Ok && StartsLikeXml(text) && ParseXmlText(doc, text, name.c_str())) {
      const TiXmlNode* node = doc.FirstChild("material");
      material = node ? node->ToElement() : nullptr;
    }
  }
  if (material) {
    isXml = true;
    int count = 0;
    // All texture elements are counted, but only so the warning can be given.
    for (const TiXmlElement* t = material->FirstChildElement("texture"); t;
         t = t->NextSiblingElement("texture"))
      ++count;
    if (count > kMaxMaterialTextures)
      LogPrintf("WAR: Material %s specified more than %d textures\n", name.c_str(),
                kMaxMaterialTextures);
    for (const TiXmlElement* t = material->FirstChildElement("texture");
         t && textureCount < kMaxMaterialTextures; t = t->NextSiblingElement("texture")) {
      const char* file = t->Attribute("file");
      if (file && *file) {
        int32_t flags = 0;
        // These bits are the same as kTextureGlow, kTextureEnvMap and kTextureEnvMapFlat.
        if (FlagOn(t, "glow")) flags |= 1;
        if (FlagOn(t, "envmap")) flags |= 2;
        if (FlagOn(t, "envmapflat")) flags |= 4;
        const int32_t id = cache->LoadTexture(file, flags);
        // A failed id (negative) is stored too, and the slot is still counted.
        textureIds[textureCount] = id;
        if (id < 0) LogPrintf("ERR: Can't load texture %s on Material %s\n", file, name.c_str());
      } else {
        LogPrintf("ERR: Texture file not specified on Material %s\n", name.c_str());
      }
      // Every texture element takes a slot, even one without a file, so slots keep element order:
      // [a, no file, b] gives slots a, -1, b with textureCount 3.
      ++textureCount;
    }
    // Only the first shader element is read.
    if (const TiXmlElement* s = material->FirstChildElement("shader")) {
      const char* file = s->Attribute("file");
      if (file && *file) {
        shaderId = cache->LoadShader(file);
        if (shaderId < 0)
          LogPrintf("ERR: Can't load Shader %s on Material %s\n", file, name.c_str());
      } else {
        LogPrintf("ERR: Shader file not specified on Material %s\n", name.c_str());
      }
    }
    // An XML material succeeds even when some of its textures or its shader failed.
    return loaded;
  }

  // The picture path uses the whole file as one texture in slot 0, with no flags.
  textureCount = 1;
  textureIds[0] = cache->LoadTexture(name.c_str(), 0);
  if (textureIds[0] < 0) {
    LogPrintf("ERR: Can't load Material %s\n", name.c_str());
    Unload();
    loaded = false;
  }
  return loaded;
}

void SceneMaterial::Unload() {
  if (!loaded) return;
  if (ResourceCache* cache = GetResourceCache()) {
    for (int i = 0; i < textureCount && i < kMaxMaterialTextures; ++i)
      if (textureIds[i] >= 0) cache->ReleaseTexture(textureIds[i]);
    if (shaderId >= 0) cache->ReleaseShader(shaderId);
  }
  for (int32_t& id : textureIds) id = -1;
  shaderId = -1;
  textureCount = 0;
  loaded = false;
}

int32_t SceneMaterial::TextureFlags(int slot) const {
  // Out-of-range, empty and failed slots all report no flags.
  if (slot < 0 || slot >= textureCount || slot >= kMaxMaterialTextures || textureIds[slot] < 0)
    return 0;
  ResourceCache* cache = GetResourceCache();
  const Texture* t = cache ? cache->GetTexture(textureIds[slot]) : nullptr;
  return t ? t->userFlags : 0;
}

bool SceneMaterial::UsesMeshVertex() const {
  // A shader id the cache no longer resolves also selects MeshVertex.
  if (shaderId < 0) return true;
  ResourceCache* cache = GetResourceCache();
  const Shader* s = cache ? cache->GetShader(shaderId) : nullptr;
  return !s || s->HasNoVertexShader();
}

namespace {
Shader* MaterialShader(int32_t id) {
  ResourceCache* cache = GetResourceCache();
  return id >= 0 && cache ? cache->GetShader(id) : nullptr;
}
}  // namespace

int SceneMaterial::Begin() {
  ResourceCache* cache = GetResourceCache();
  if (!cache) return 0;
  // Stage 0 is bound with id -1 first; it is then rebound only when slot 0 holds a valid id.
  cache->BindTexture(-1, 0);
  for (int i = 0; i < textureCount && i < kMaxMaterialTextures; ++i)
    if (textureIds[i] >= 0) cache->BindTexture(textureIds[i], i);
  // With a shader, the pass count is whatever the shader's Begin reports; without one, there is
  // exactly one pass.
  if (Shader* s = MaterialShader(shaderId)) return s->Begin();
  return 1;
}

void SceneMaterial::BeginPass(int pass) {
  // A shader id that does not resolve returns here without setting any state.
  if (shaderId >= 0) {
    if (Shader* s = MaterialShader(shaderId)) s->BeginPass(pass);
    return;
  }
  gfx::Device* d = GetRenderer().device;
  if (!d) return;
  // Fixed-function pass: texture colour times vertex diffuse, alpha from the texture, depth test
  // and depth write on, no blending, and stage 1 disabled so only one texture takes part.
  d->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
  d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  d->SetRenderState(D3DRS_CLIPPING, 1);
  d->SetRenderState(D3DRS_ZENABLE, 1);
  d->SetRenderState(D3DRS_ZWRITEENABLE, 1);
  d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  d->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
  d->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
  d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  d->SetVertexShader(nullptr);
  d->SetPixelShader(nullptr);
}

void SceneMaterial::EndPass() {
  if (Shader* s = MaterialShader(shaderId)) s->EndPass();
}

void SceneMaterial::End() {
  if (Shader* s = MaterialShader(shaderId)) s->End();
}

std::unique_ptr<MaterialBase> LoadSceneMaterial(const char* path) {
  auto m = std::make_unique<SceneMaterial>();
  // On failure the cache receives null instead of a half-loaded material.
  if (!m->Load(path)) return nullptr;
  return m;
}

SceneMaterial* FindSceneMaterial(int32_t id) {
  ResourceCache* cache = GetResourceCache();
  // dynamic_cast yields null when the id holds some other MaterialBase type.
  return cache ? dynamic_cast<SceneMaterial*>(cache->GetMaterial(id)) : nullptr;
}

}  // namespace scene
