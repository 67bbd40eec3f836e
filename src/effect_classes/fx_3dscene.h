// Plays a 3D scene on a layer: loads the scene file named by `fxfile`,
// advances it with the effect clock, draws it over a background colour or
// over its fading previous frame (motion blur), switches cameras on
// commands, and exposes the scene's objects, lights, cameras and fog as
// parameter groups.
#pragma once
#include <memory>

#include "framework/fx_base.h"
#include "scene/scene3d.h"

class FX3DScene : public FXBase {
 public:
  FX3DScene() = default;
  ~FX3DScene() override;

  bool Load(const TiXmlElement* element) override;
  void Unload() override;
  void Reset() override;
  void ExecuteCommand(const Command& command) override;
  void Update(float dt) override;
  void Render(Renderer& renderer) override;
  const char* GetGroupName(int group) override;
  const char* GetItemName(int group, int item) override;
  void SetParam(int group, int item, int param, const void* value) override;
  const void* GetParam(int group, int item, int param) override;
  const ParamDesc* GetParamTable(int group) override;

  // The effect's own table (group -1), shared by every instance: its
  // "Camera" options are the cameras of the scene loaded last.
  static const ParamDesc* EffectTable();
  static const ParamDesc* FogTable();

  std::unique_ptr<scene::Scene3D> scene;
  float backAlpha = 0.0f, backRed = 0.0f, backGreen = 0.0f, backBlue = 0.0f;

 private:
  int32_t cameraValue_ = 0;  // what GetParam hands out for "Camera"
};
