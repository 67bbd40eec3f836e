/*
 * Runs the heat filter as two effect-file passes per frame and keeps its feedback state in three
 * render textures made at Load and released at Unload. Render writes the heat buffer chosen by
 * useA, reading the source, the previous frame and the other buffer. It composites that buffer to
 * the back buffer, copies the source into previousFrame, then flips useA. The two buffers
 * therefore alternate frame by frame.
 */
#include "filter_classes/filter_heat.h"

#include "filter_classes/composite.h"
#include "platform/log.h"
#include "render/builtin_resources.h"
#include "shading/passes.h"

namespace {
constexpr int kHeatUpdateShader = 4;     // heat1.fx
constexpr int kHeatCompositeShader = 5;  // heat2.fx
}  // namespace

// Releases the three textures if the filter is still loaded when it is destroyed.
FilterHeat::~FilterHeat() { FilterHeat::Unload(); }

bool FilterHeat::Load(const TiXmlElement* element) {
  FilterBasic::Load(element);
  useA = false;
  if (ResourceCache* cache = Resources()) {
    auto make = [cache] {
      // All three textures are 640 x 480 A8R8G8B8 whatever the display size. Without a cache, no
      // texture is created and the ids keep their previous values.
      return cache->CreateRenderTexture(640, 480, D3DFMT_A8R8G8B8, false, true, false, 0);
    };
    previousFrame = make();
    heatA = make();
    heatB = make();
  }
  return loaded;
}

void FilterHeat::Unload() {
  // Returns at once when not loaded. After releasing, the ids are reset to -1.
  if (!loaded) return;
  if (ResourceCache* cache = Resources()) {
    for (int32_t id : {previousFrame, heatA, heatB}) cache->ReleaseTexture(id);
  }
  previousFrame = heatA = heatB = -1;
  FilterBasic::Unload();
}

void FilterHeat::Render(Renderer& r, const EffectOutput& source, float layerFade) {
  ResourceCache* cache = Resources();
  if (!r.device || !cache) return;
  Shader* update = cache->GetShader(BuiltinShaderId(kHeatUpdateShader));
  Shader* composite = cache->GetShader(BuiltinShaderId(kHeatCompositeShader));
  Texture* previous = cache->GetTexture(previousFrame);
  Texture* source_ = cache->GetTexture(source.textureId);
  if (!update || !update->valid || !composite || !composite->valid || !previous ||
      !cache->GetTexture(heatA) || !cache->GetTexture(heatB) || !source_) {
    // The flag is a function static, so the warning prints once for all heat filters together, not
    // once per filter.
    static bool reported = false;
    if (!reported) {
      reported = true;
      LogPrintf("WAR: FilterHeat without heat1.fx, heat2.fx or its buffers draws its layer plainly\n");
    }
    FilterBasic::Render(r, source, layerFade);
    return;
  }

  r.EndScene();
  r.BeginScene();
  // Frame by frame: the first Render (useA false) writes heatB and reads heatA; the next writes
  // heatA and reads heatB, which the frame before wrote.
  const int32_t target = useA ? heatA : heatB;
  const int32_t other = useA ? heatB : heatA;
  r.RestoreDefaultStates();
  r.SetRenderTarget(target);
  cache->BindTexture(source.textureId, 0);
  cache->BindTexture(previousFrame, 1);
  cache->BindTexture(other, 2);
  RunShaderPasses(*update, [&r] { DrawViewportQuad(r, false); });

  r.RestoreDefaultStates();
  r.SetRenderTarget(-1);
  r.SetFiltering(0, true);
  cache->BindTexture(target, 0);
  // Binding -1 to stage 1 keeps previousFrame from staying bound there during the composite pass.
  cache->BindTexture(-1, 1);
  ApplyBlendStates(r, source, layerFade);
  RunShaderPasses(*composite, [&r] { DrawViewportQuad(r, false); });

  // The source as it is now is next frame's previous frame.
  r.EndScene();
  // The copy runs between EndScene and BeginScene. If either surface is missing, previousFrame
  // keeps the older frame, but the buffers still flip.
  if (source_->surface && previous->surface)
    r.device->StretchRect(source_->surface, nullptr, previous->surface, nullptr, D3DTEXF_POINT);
  r.BeginScene();
  useA = !useA;
}
