// A video clip as a looping effect: the effect clock picks the frame, which
// is decoded only when it changes and drawn, tinted, over the whole render
// texture. Start and End select the looped part as fractions of the clip.
// <bits>32</bits> in the definition keeps the clip's full colour and alpha.
#pragma once
#include <cstdint>
#include <memory>

#include "framework/fx_base.h"
#include "media/avi_reader.h"

class FXAviVideo : public FXBase {
 public:
  FXAviVideo() = default;
  ~FXAviVideo() override;

  bool Load(const TiXmlElement* element) override;
  void Unload() override;
  void Reset() override;
  void Update(float dt) override;
  void Render(Renderer& renderer) override;
  void SetParam(int group, int item, int param, const void* value) override;
  const void* GetParam(int group, int item, int param) override;
  const ParamDesc* GetParamTable(int group) override;

  // How HAP and HAP Alpha frames reach their texture: as DXT blocks straight
  // from the file when the GL context has S3TC (the default), or decoded by
  // FFmpeg on the reader's thread (tests and comparisons).
  enum CompressedTextures { kCompressedWhenSupported, kCompressedNever };
  static void SetCompressedTextures(CompressedTextures policy);

  AviReader* reader() { return reader_.get(); }
  int32_t currentFrame = 0;
  int32_t decodedFrame = -1;
  int32_t videoWidth = 0, videoHeight = 0;
  int32_t videoTexture = -1;
  uint32_t tint = 0xFFFFFFFFu;
  int32_t bits = 16;
  int64_t uploads = 0;  // frames decoded into the texture

 private:
  std::unique_ptr<AviReader> reader_;
};
