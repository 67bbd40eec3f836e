// Base class of every effect: flags, the effect clock, the output record and
// the commands read from the definition file. Classes override the virtual
// operations; the engine drives them through Activate/Update/Render.
#pragma once
#include <cstdint>
#include <vector>

#include "framework/command.h"
#include "framework/effect_output.h"

class TiXmlElement;
class Renderer;

class FXBase {
 public:
  FXBase() = default;
  // Releases what the base holds; every class runs its own Unload in its
  // destructor first (a base destructor cannot reach the class's override).
  virtual ~FXBase();
  FXBase(const FXBase&) = delete;
  FXBase& operator=(const FXBase&) = delete;

  // Every class calls LoadCommon(element) first and returns `loaded`.
  virtual bool Load(const TiXmlElement* element) = 0;
  virtual void Unload();
  virtual void Reset();
  virtual void ExecuteCommand(const Command& command);
  virtual void Update(float dt);
  // Draws the effect into its render texture (output.textureId).
  virtual void Render(Renderer& renderer) = 0;
  virtual int Reserved7(void*) { return 0; }
  virtual int Reserved8(void*) { return 0; }
  // Parameter interface: groups of sub-objects, each with its own table.
  virtual const char* GetGroupName(int group);
  virtual const char* GetItemName(int group, int item);
  virtual void SetParam(int group, int item, int param, const void* value);
  virtual const void* GetParam(int group, int item, int param);
  virtual const ParamDesc* GetParamTable(int group);

  // Defaults, the `commands` element and `loaded`; always true.
  bool LoadCommon(const TiXmlElement* element);
  // Creates the render texture anew at width x height (releasing the old).
  void AcquireOutput();
  // Gives the render texture back; the id stays stored.
  void ReleaseOutput();
  void Activate();
  void Deactivate();
  void Show();
  void Hide();
  // 0 reset, 1 show/hide (byte), 2 size (two int32), 3 speed (float),
  // 4 blend mode (int32), 5 time (float, clamped to timeMin..timeMax).
  void SetProperty(int property, const void* value);
  // The first command of `commands` named `name` (case ignored). Classes
  // that take commands not declared in their definition override it.
  virtual const Command* FindCommand(const char* name) const;

  bool loaded = false;
  bool visible = true;
  bool firstFrame = true;
  bool clearEachFrame = true;
  bool motionBlur = false;
  float motionBlurIntensity = 0.5f;
  float speed = 1.0f;
  float time = 0.0f;
  float prevTime = 0.0f;
  float deltaTime = 0.0f;
  float duration = 0.0f;
  float timeMin = 0.0f;
  float timeMax = 1.0f;
  EffectOutput output;
  std::vector<Command> commands;

 protected:
  void ClearCommands();
};
