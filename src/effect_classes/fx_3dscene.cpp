/*
 * Runs a 3D scene as a layer effect. Load builds a Scene3D from the file named by `fxfile`, takes
 * the duration from the scene's frame range and rate, and writes the scene's camera names into the
 * shared "Camera" row. Update advances the scene by the effect's scaled step. Render either clears
 * to the background colour or keeps the last picture and blends a saved copy back in for motion
 * blur. Parameters are addressed by group: -1 is the effect's own table, then objects, lights,
 * cameras and fog, and every per-item call is bounds-checked against the scene's counts.
 */
#include "effect_classes/fx_3dscene.h"

#include <tinyxml.h>

#include <cmath>
#include <string>

#include "framework/render_access.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/xml.h"
#include "render/builtin_resources.h"

using scene::Scene3D;

namespace {

// These values are the `group` argument of every parameter method; GetParamTable maps each one to
// its table.
enum Group { GROUP_EFFECT = -1, GROUP_OBJECTS = 0, GROUP_LIGHTS = 1, GROUP_CAMERAS = 2, GROUP_FOG = 3 };
constexpr int kMotionBlurTexture = 4;  // built-in 256 x 256 scratch target

// A mutable function-local static, so ListCameras can rewrite row 0 in place while EffectTable
// hands out the same array as const.
ParamDesc* MutableEffectTable() {
  static ParamDesc table[] = {
      MakeParam(COMBO_BOX, 0, "Camera", true),
      MakeParam(CHECK_BOX, 1, "Clear", true),
      MakeParam(SLIDER, 2, "AlphaBack", true),
      MakeParam(SLIDER, 3, "Red", true),
      MakeParam(SLIDER, 4, "Green", true),
      MakeParam(SLIDER, 5, "Blue", true),
      MakeParam(CHECK_BOX, 6, "Motion Blur", true),
      MakeParam(SLIDER, 7, "Motion Intens", true),
      ParamEnd(),
  };
  return table;
}

// The "Camera" row lists the cameras of `s`: "1", "2", ... every one of them.
void ListCameras(const Scene3D& s) {
  ParamDesc& row = MutableEffectTable()[0];
  // Count, overflow list and every fixed slot are emptied first, so no names are left over from a
  // scene that had more cameras.
  row.optionCount = 0;
  row.moreOptions.clear();
  for (auto& o : row.options) o[0] = '\0';
  for (int i = 0; i < s.CameraCount(); ++i) {
    const char* name = s.CameraName(i);
    // The first kParamMaxOptions names go into fixed slots, cut by snprintf to kParamNameSize - 1
    // characters plus the terminator. Later names go to moreOptions, cut to the same length.
    // optionCount therefore ends at the smaller of the camera count and kParamMaxOptions.
    if (i < kParamMaxOptions) {
      std::snprintf(row.options[i], kParamNameSize, "%s", name);
      row.optionCount = i + 1;
    } else {
      row.moreOptions.emplace_back(std::string(name).substr(0, kParamNameSize - 1));
    }
  }
}

// A colour byte from 0..1: truncated toward zero, low 8 bits.
uint32_t Byte(float v) { return uint32_t(int64_t(v * 255.0f)) & 0xFFu; }

}  // namespace

const ParamDesc* FX3DScene::EffectTable() { return MutableEffectTable(); }

const ParamDesc* FX3DScene::FogTable() {
  static const ParamDesc table[] = {
      MakeParam(CHECK_BOX, 0, "Enable Fog", true),
      MakeParam(SLIDER, 1, "Red", true),
      MakeParam(SLIDER, 2, "Green", true),
      MakeParam(SLIDER, 3, "Blue", true),
      MakeParam(SLIDER, 4, "Near", true),
      MakeParam(SLIDER, 5, "Far", true),
      ParamEnd(),
  };
  return table;
}

// The qualified call makes the destructor run this class's Unload, which releases the scene and
// then runs the base cleanup.
FX3DScene::~FX3DScene() { FX3DScene::Unload(); }

bool FX3DScene::Load(const TiXmlElement* element) {
  const char* file = XmlText(element, "fxfile", nullptr);
  // A missing `fxfile` gives an empty path, so the log and c_str below never see a null pointer.
  const std::string path = file ? file : "";
  // A fresh scene replaces any earlier one before the load is tried.
  scene = std::make_unique<Scene3D>();
  backAlpha = backRed = backGreen = backBlue = 0.0f;
  if (file && scene->Load(path.c_str())) {
    LoadCommon(element);
    // Duration in seconds: for example start frame 0, end frame 300 at 30 fps gives 10.
    duration = (scene->endFrame - scene->startFrame) / scene->framesPerSecond;
    ListCameras(*scene);
  } else {
    // On failure `loaded` is forced false; on success it keeps whatever LoadCommon left.
    scene.reset();
    if (file) LogPrintf("ERR: Can't load 3DScene from FXFile %s\n", path.c_str());
    else LogPrintf("ERR: FXFile not specified for a 3DScene\n");
    loaded = false;
  }
  // Reset runs on both paths; the scene's time is only rewound when a scene exists.
  Reset();
  // On failure the scene is already gone, so this only runs the base cleanup.
  if (!loaded) Unload();
  return loaded;
}

void FX3DScene::Unload() {
  // Only a loaded effect releases its scene here; a failed Load has already reset it.
  if (loaded) scene.reset();
  FXBase::Unload();
}

void FX3DScene::Reset() {
  FXBase::Reset();
  if (scene) scene->SetTime(0.0f);
}

// The base class sees every command first. Verbs are matched without regard to case, scene verbs
// are ignored when there is no scene, SetTime without an argument does nothing, and unknown verbs
// are dropped silently.
void FX3DScene::ExecuteCommand(const Command& command) {
  FXBase::ExecuteCommand(command);
  if (!scene) return;
  const char* verb = command.command.c_str();
  if (CompareNoCase(verb, "SetTime") == 0) {
    if (const char* arg = command.Arg(0)) scene->SetTime(ParseFloat(arg));
  } else if (CompareNoCase(verb, "SetNextCamera") == 0) {
    scene->NextCamera();
  } else if (CompareNoCase(verb, "SetPrevCamera") == 0) {
    scene->PrevCamera();
  } else if (CompareNoCase(verb, "SetRandCamera") == 0) {
    scene->RandomCamera();
  }
}

void FX3DScene::Update(float dt) {
  FXBase::Update(dt);
  if (scene) scene->Advance(dt * speed);
}

void FX3DScene::Render(Renderer& renderer) {
  // Time constants are set before the scene draws, so its shaders read this frame's values.
  SetConstantValue(SC_TIME, time);
  SetConstantValue(SC_SINTIME, std::sin(time));
  renderer.SetRenderTarget(output.textureId);
  // A frame that starts from the background has no previous picture to lay
  // over it: the scratch texture then holds whatever another pass left.
  const bool cleared = firstFrame || (clearEachFrame && !motionBlur);
  if (cleared) {
    // Each channel is packed as ARGB bytes: backAlpha 1 with backRed 0.5 gives 0xFF7F0000, because
    // 127.5 truncates to 127.
    const D3DCOLOR back = Byte(backAlpha) << 24 | Byte(backRed) << 16 | Byte(backGreen) << 8 |
                          Byte(backBlue);
    renderer.Clear(true, true, back, 1.0f);
    // After this, later frames are allowed to keep their picture.
    firstFrame = false;
  } else {
    if (motionBlur) {
      // Keep this frame's picture for the trail before the scene draws over it.
      ResourceCache* cache = Resources();
      Texture* from = cache ? cache->GetTexture(output.textureId) : nullptr;
      Texture* to = cache ? cache->GetTexture(BuiltinTextureId(kMotionBlurTexture)) : nullptr;
      // The copy needs a cache, a device and both surfaces. If any is missing, the copy is skipped
      // and the blend below uses whatever the scratch texture already holds.
      if (renderer.device && from && to && from->surface && to->surface)
        renderer.device->StretchRect(from->surface, nullptr, to->surface, nullptr, D3DTEXF_POINT);
    }
    // The first flag is false here, unlike the clearing branch, so the previous picture stays as
    // the base for this frame.
    renderer.Clear(false, true, 0, 1.0f);
  }
  if (scene) scene->Render(renderer);
  // The trail is drawn only on frames that kept their picture. The render target and default
  // states are set again because the scene's own drawing may have changed them.
  if (motionBlur && !cleared && renderer.device) {
    gfx::Device* d = renderer.device;
    renderer.SetRenderTarget(output.textureId);
    renderer.RestoreDefaultStates();
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetRenderState(D3DRS_ZENABLE, 0);
    d->SetRenderState(D3DRS_ZWRITEENABLE, 0);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    d->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // Colour is the scratch texture minus the texture factor, and alpha comes from the factor
    // alone.
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SUBTRACT);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    // Intensity 0 gives alpha 0.2 (byte 51), and intensity 1 gives 0.8 (byte 204). The factor's
    // colour bytes of 0x02 are subtracted from the old picture, so each copy is slightly darker
    // than the last.
    const float a = motionBlurIntensity * 0.6f + 0.2f;
    d->SetRenderState(D3DRS_TEXTUREFACTOR, (uint32_t(int64_t(a * 255.0f)) & 0xFFu) << 24 | 0x020202u);
    if (ResourceCache* cache = Resources()) cache->BindTexture(BuiltinTextureId(kMotionBlurTexture), 0);
    DrawViewportQuad(renderer, false);
  }
}

// Group -1 and unknown groups have no name and give null.
const char* FX3DScene::GetGroupName(int group) {
  switch (group) {
    case GROUP_OBJECTS: return "Objects";
    case GROUP_LIGHTS: return "Lights";
    case GROUP_CAMERAS: return "Cameras";
    case GROUP_FOG: return "Fog";
    default: return nullptr;
  }
}

// Names come from the loaded scene. Fog has a single item, 0.
const char* FX3DScene::GetItemName(int group, int item) {
  if (!scene) return nullptr;
  switch (group) {
    case GROUP_OBJECTS: return scene->ObjectName(item);
    case GROUP_LIGHTS: return scene->LightName(item);
    case GROUP_CAMERAS: return scene->CameraName(item);
    case GROUP_FOG: return item == 0 ? "Fog" : nullptr;
    default: return nullptr;
  }
}

const ParamDesc* FX3DScene::GetParamTable(int group) {
  switch (group) {
    case GROUP_EFFECT: return EffectTable();
    // The object, light and camera tables are class-wide, not per scene.
    case GROUP_OBJECTS: return scene::Object3D::ParamTable();
    case GROUP_LIGHTS: return scene::Light3D::ParamTable();
    case GROUP_CAMERAS: return scene::Camera3D::ParamTable();
    case GROUP_FOG: return FogTable();
    default: return nullptr;
  }
}

void FX3DScene::SetParam(int group, int item, int param, const void* value) {
  // Camera is handled before DecodeScriptParam. The combo value is read directly and kept only if
  // it names one of this scene's cameras: with 3 cameras, values 0 to 2 are set and 3 is logged
  // and ignored.
  if (group == GROUP_EFFECT && param == 0) {
    // Checked against this scene's cameras, not the shared option list.
    if (!value || !scene) return;
    const int32_t v = ParamValue::ReadComboBox(value);
    if (v < 0 || v >= scene->CameraCount()) {
      LogPrintf("WAR: Camera %d out of range (the scene has %d)\n", v, scene->CameraCount());
      return;
    }
    scene->currentCamera = v;
    return;
  }
  ScriptParam v;
  // The other parameters are decoded against their group's table; when decoding fails, the value
  // is dropped.
  if (!DecodeScriptParam(GetParamTable(group), param, value, &v)) return;
  switch (group) {
    case GROUP_EFFECT:
      switch (param) {
        case 1: clearEachFrame = v.checked; break;
        case 2: backAlpha = v.number; break;
        case 3: backRed = v.number; break;
        case 4: backGreen = v.number; break;
        case 5: backBlue = v.number; break;
        case 6: motionBlur = v.checked; break;
        case 7: motionBlurIntensity = v.number; break;
        default: break;
      }
      return;
    case GROUP_OBJECTS:
      // Out-of-range items are ignored without a message, as are lights and cameras below.
      if (scene && item >= 0 && item < scene->ObjectCount()) scene->objects[size_t(item)]->SetParam(param, v);
      return;
    case GROUP_LIGHTS:
      if (scene && item >= 0 && item < scene->LightCount()) scene->lights[size_t(item)]->SetParam(param, v);
      return;
    case GROUP_CAMERAS:
      if (scene && item >= 0 && item < scene->CameraCount()) scene->cameras[size_t(item)]->SetParam(param, v);
      return;
    case GROUP_FOG:
      // The fog fields belong to the scene, so without a scene they are ignored.
      if (!scene) return;
      switch (param) {
        case 0: scene->fogEnable = v.checked; break;
        case 1: scene->fogRed = v.number; break;
        case 2: scene->fogGreen = v.number; break;
        case 3: scene->fogBlue = v.number; break;
        case 4: scene->fogNear = v.number; break;
        case 5: scene->fogFar = v.number; break;
        default: break;
      }
      return;
    default:
      return;
  }
}

// The returned pointers point into this object or the scene and stay valid only while those exist.
// Fog values give null without a scene, but the effect's own fields do not.
const void* FX3DScene::GetParam(int group, int item, int param) {
  switch (group) {
    case GROUP_EFFECT:
      switch (param) {
        case 0:
          if (!scene) return nullptr;
          // The camera index is copied into a member, so the pointer stays valid after return; the
          // next call overwrites it.
          cameraValue_ = scene->currentCamera;
          return &cameraValue_;
        case 1: return &clearEachFrame;
        case 2: return &backAlpha;
        case 3: return &backRed;
        case 4: return &backGreen;
        case 5: return &backBlue;
        case 6: return &motionBlur;
        case 7: return &motionBlurIntensity;
        default: return nullptr;
      }
    case GROUP_OBJECTS:
      if (scene && item >= 0 && item < scene->ObjectCount()) return scene->objects[size_t(item)]->GetParam(param);
      return nullptr;
    case GROUP_LIGHTS:
      if (scene && item >= 0 && item < scene->LightCount()) return scene->lights[size_t(item)]->GetParam(param);
      return nullptr;
    case GROUP_CAMERAS:
      if (scene && item >= 0 && item < scene->CameraCount()) return scene->cameras[size_t(item)]->GetParam(param);
      return nullptr;
    case GROUP_FOG:
      if (!scene) return nullptr;
      switch (param) {
        case 0: return &scene->fogEnable;
        case 1: return &scene->fogRed;
        case 2: return &scene->fogGreen;
        case 3: return &scene->fogBlue;
        case 4: return &scene->fogNear;
        case 5: return &scene->fogFar;
        default: return nullptr;
      }
    default:
      return nullptr;
  }
}
