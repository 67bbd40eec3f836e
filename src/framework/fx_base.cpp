/*
 * Implements the common effect state. LoadCommon resets flags, clock and output and reads the
 * commands; Activate creates the render texture through the resource cache and Deactivate returns
 * it. Update advances the clock by speed, and SetProperty is the numbered entry for reset,
 * visibility, size, speed, blend mode and time.
 */
#include "framework/fx_base.h"

#include <tinyxml.h>

#include "framework/command.h"
#include "framework/render_access.h"
#include "platform/files.h"

FXBase::~FXBase() {
  FXBase::Unload();
  ClearCommands();
}

void FXBase::ClearCommands() {
  commands.clear();
}

void FXBase::Unload() {
  if (!loaded) return;
  // An id of -1 means no texture; it is reset so later calls see none.
  if (output.textureId >= 0) {
    if (ResourceCache* cache = Resources()) cache->ReleaseTexture(output.textureId);
    output.textureId = -1;
  }
  ClearCommands();
  loaded = false;
}

void FXBase::Reset() { time = 0.0f; }

void FXBase::ExecuteCommand(const Command& command) {
  if (CompareNoCase(command.command.c_str(), "SetTime") != 0) return;
  const char* arg = command.Arg(0);
  // SetTime without an argument leaves the clock as it is.
  if (!arg) return;
  time = ParseFloat(arg);
}

void FXBase::Update(float dt) {
  // Example: speed 2 and dt 0.1 move time from 1.0 to 1.2, so deltaTime is 0.2 in effect time, not
  // frame time.
  prevTime = time;
  time = time + dt * speed;
  deltaTime = time - prevTime;
}

const char* FXBase::GetGroupName(int) { return nullptr; }
const char* FXBase::GetItemName(int, int) { return nullptr; }
void FXBase::SetParam(int, int, int, const void*) {}
const void* FXBase::GetParam(int, int, int) { return nullptr; }
const ParamDesc* FXBase::GetParamTable(int) { return nullptr; }

bool FXBase::LoadCommon(const TiXmlElement* element) {
  visible = true;
  firstFrame = true;
  clearEachFrame = true;
  motionBlur = false;
  motionBlurIntensity = 0.5f;
  speed = 1.0f;
  time = prevTime = deltaTime = 0.0f;
  duration = 0.0f;
  timeMin = 0.0f;
  timeMax = 1.0f;
  output = EffectOutput();
  ClearCommands();
  if (element) ReadCommands(element, commands);
  loaded = true;
  return true;
}

void FXBase::AcquireOutput() {
  ResourceCache* cache = Resources();
  // With no cache the id ends as -1 and no texture exists; firstFrame is raised either way.
  if (output.textureId >= 0 && cache) cache->ReleaseTexture(output.textureId);
  output.textureId = -1;
  if (cache) {
    output.textureId = cache->CreateRenderTexture(output.width, output.height, output.format,
                                                  false, output.renderTarget, false, 0);
  }
  firstFrame = true;
}

void FXBase::ReleaseOutput() {
  if (output.textureId < 0) return;
  if (ResourceCache* cache = Resources()) cache->ReleaseTexture(output.textureId);
}

void FXBase::Activate() {
  AcquireOutput();
  time = 0.0f;
}

void FXBase::Deactivate() { ReleaseOutput(); }

void FXBase::Show() {
  // Only a hidden effect restarts its clock; showing a visible one changes nothing.
  if (visible) return;
  visible = true;
  time = 0.0f;
}

void FXBase::Hide() { visible = false; }

void FXBase::SetProperty(int property, const void* value) {
  switch (property) {
    case 0:
      Reset();
      break;
    case 1:
      if (!value) return;
      if (*static_cast<const uint8_t*>(value)) Show();
      else Hide();
      break;
    case 2: {
      if (!value || !output.resizable) return;
      const int32_t* size = static_cast<const int32_t*>(value);
      output.width = size[0];
      output.height = size[1];
      // The new size applies at once only for an effect that holds a texture; otherwise at the
      // next AcquireOutput.
      if (output.textureId >= 0) AcquireOutput();
      break;
    }
    case 3:
      if (value) speed = *static_cast<const float*>(value);
      break;
    case 4:
      if (value) output.blendMode = *static_cast<const int32_t*>(value);
      break;
    case 5:
      if (!value) return;
      time = *static_cast<const float*>(value);
      // With the default range 0..1, a value of 1.5 becomes 1 and -0.2 becomes 0.
      if (time < timeMin) time = timeMin;
      if (time > timeMax) time = timeMax;
      break;
    default:
      break;
  }
}

const Command* FXBase::FindCommand(const char* name) const {
  return ::FindCommand(commands, name);
}
