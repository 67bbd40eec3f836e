// Still images: one image file or a ".nil" list of image files, one shown at
// a time, each with its own start position, drift and stretch mode.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "framework/fx_base.h"

struct ImageSlot {
  int32_t textureId = -1;  // negative when the file failed to load
  int32_t stretchMode = 0;  // 0 None, 1 ToWidth, 2 ToHeight, 3 Fill
  bool waveXform = false;   // stored and reported only
  float posIniX = 0.0f, posIniY = 0.0f;
  float posX = 0.0f, posY = 0.0f;
  float speedX = 0.0f, speedY = 0.0f;  // pixels per second of unscaled time
  float xformX = 0.0f, xformY = 0.0f;  // stored and reported only
};

// True when `path` names an image list: longer than four characters and
// ending in ".nil", compared without regard to case.
bool IsImageListPath(const char* path);
// The image paths of a list file's text: one per line, LF, CR or CR LF line
// endings, empty lines skipped.
std::vector<std::string> ParseImageList(const std::string& text);

// The drawn size of a tw x th image on a W x H target in a stretch mode
// (modes outside 0..3 draw at the image's own size, like None).
void StretchedSize(int stretchMode, float tw, float th, float W, float H, float* width,
                   float* height);

class FXImage : public FXBase {
 public:
  FXImage() = default;
  ~FXImage() override;

  bool Load(const TiXmlElement* element) override;
  void Unload() override;
  void Reset() override;
  void ExecuteCommand(const Command& command) override;
  void Update(float dt) override;
  void Render(Renderer& renderer) override;
  const char* GetGroupName(int group) override;
  const char* GetItemName(int group, int item) override;
  // The script's four value bytes: StretchMode, WaveXform, XformX and XformY.
  // The text parameters (PosIniX/Y, SpeedX/Y) cannot travel in four bytes;
  // such a call is ignored (set them with SetParamText).
  void SetParam(int group, int item, int param, const void* value) override;
  const void* GetParam(int group, int item, int param) override;
  const ParamDesc* GetParamTable(int group) override;

  // Sets a text parameter (1 PosIniX, 2 PosIniY, 3 SpeedX, 4 SpeedY) from a
  // decimal text; a null text leaves it unchanged.
  void SetParamText(int group, int item, int param, const char* text);

  int imageCount() const { return static_cast<int>(images_.size()); }
  int currentImage() const { return currentImage_; }
  const std::vector<ImageSlot>& images() const { return images_; }
  ImageSlot* slot(int i) { return i >= 0 && i < imageCount() ? &images_[i] : nullptr; }
  const std::vector<std::string>& imageNames() const { return imageNames_; }

 private:
  int currentImage_ = 0;
  std::vector<ImageSlot> images_;
  std::vector<std::string> imageNames_;
};
