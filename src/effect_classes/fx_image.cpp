/*
 * Load builds a list of names from the fxfile, either the lines of a .nil list or the single path,
 * and loads one texture per name into a parallel vector of ImageSlots. A slot whose file failed
 * keeps textureId -1 and is skipped when drawn. Commands move currentImage_ forward, back or to a
 * different random slot. Update drifts the current slot by its speed, Reset returns it to its
 * start, and Render draws it at its stretched size. Parameters are addressed per item of group 0,
 * with positions and speeds passed as text.
 */
#include "effect_classes/fx_image.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/render_access.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/xml.h"

namespace {
const ParamDesc* ImageParamTable() {
  static const ParamDesc table[] = {
      MakeParam(COMBO_BOX, 0, "StretchMode", false, {"None", "ToWidth", "ToHeight", "Fill"}),
      MakeParam(EDIT_BOX, 1, "PosIniX", false),
      MakeParam(EDIT_BOX, 2, "PosIniY", false),
      MakeParam(EDIT_BOX, 3, "SpeedX", false),
      MakeParam(EDIT_BOX, 4, "SpeedY", false),
      MakeParam(CHECK_BOX, 5, "WaveXform", false),
      MakeParam(SLIDER, 6, "XformX", false),
      MakeParam(SLIDER, 7, "XformY", false),
      ParamEnd(),
  };
  return table;
}

// The printed value of a text parameter; shared by every image effect and
// overwritten by the next request.
char g_paramText[64];

// An image list is a text file of at most kMaxTextFileBytes; a FIFO, a device
// or a larger file is refused with a message of its own.
bool ReadWholeFile(const char* path, std::string* out) {
  // Only a missing file is logged here; any result other than Ok makes Load log a second message
  // and fail.
  ReadResult r = ReadShowFile(path, out, kMaxTextFileBytes, "image list");
  if (r == ReadResult::Missing) LogPrintf("ERR: Can't open file %s\n", path);
  return r == ReadResult::Ok;
}
}  // namespace

bool IsImageListPath(const char* path) {
  if (!path) return false;
  const size_t n = strlen(path);
  // A character must precede the extension: ".nil" alone (n = 4) counts as a plain image path.
  return n > 4 && CompareNoCase(path + n - 4, ".nil") == 0;
}

std::vector<std::string> ParseImageList(const std::string& text) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start < text.size()) {
    // Each pass takes one line; for example, "a\r\n\nb" gives "a", skips the empty line, then
    // gives "b".
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    // Lines are kept exactly as written, spaces included; nothing is trimmed.
    if (end > start) names.push_back(text.substr(start, end - start));
    // CR LF counts as one line ending.
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
      ++end;
    start = end + 1;
  }
  return names;
}

void StretchedSize(int stretchMode, float tw, float th, float W, float H, float* width,
                   float* height) {
  switch (stretchMode) {
    case 1:
      *width = W;
      *height = tw > 0.0f ? th * W / tw : 0.0f;
      break;
    case 2:
      *width = th > 0.0f ? tw * H / th : 0.0f;
      *height = H;
      break;
    case 3:
      *width = W;
      *height = H;
      break;
    default:
      *width = tw;
      *height = th;
      break;
  }
}

FXImage::~FXImage() { FXImage::Unload(); }

bool FXImage::Load(const TiXmlElement* element) {
  // Slots, names and the current index are cleared first so a reload starts from an empty list.
  currentImage_ = 0;
  images_.clear();
  imageNames_.clear();
  LoadCommon(element);

  const char* path = XmlText(element, "fxfile", "");
  if (IsImageListPath(path)) {
    std::string text;
    if (!ReadWholeFile(path, &text)) {
      LogPrintf("ERR: Can't open image list %s\n", path);
      loaded = false;
    } else {
      imageNames_ = ParseImageList(text);
    }
  } else if (path[0] != '\0') {
    imageNames_.push_back(path);
  }

  if (imageNames_.empty()) {
    LogPrintf("ERR: No images found for an FXImage\n");
    loaded = false;
  } else if (loaded) {
    ResourceCache* cache = Resources();
    images_.resize(imageNames_.size());
    for (size_t i = 0; i < imageNames_.size(); ++i) {
      images_[i] = ImageSlot();
      images_[i].textureId = cache ? cache->LoadTexture(imageNames_[i].c_str(), 0) : -1;
      if (images_[i].textureId < 0)
        LogPrintf("ERR: Can't load image file %s\n", imageNames_[i].c_str());
    }
  }
  if (!loaded) {
    // Nothing is held by an effect that did not load.
    imageNames_.clear();
    images_.clear();
    ClearCommands();
  }
  return loaded;
}

void FXImage::Unload() {
  if (!loaded) return;
  ResourceCache* cache = Resources();
  // Only ids that loaded are released; failed slots hold -1.
  for (ImageSlot& s : images_)
    if (s.textureId >= 0 && cache) cache->ReleaseTexture(s.textureId);
  images_.clear();
  imageNames_.clear();
  FXBase::Unload();
}

void FXImage::Reset() {
  FXBase::Reset();
  // Only the current slot returns to its start; other slots keep their drifted positions.
  if (ImageSlot* s = slot(currentImage_)) {
    s->posX = s->posIniX;
    s->posY = s->posIniY;
  }
}

void FXImage::ExecuteCommand(const Command& command) {
  FXBase::ExecuteCommand(command);
  const char* verb = command.command.c_str();
  const int n = imageCount();
  // Reset works even with no images; every other verb needs at least one.
  if (CompareNoCase(verb, "Reset") == 0) {
    Reset();
  } else if (n <= 0) {
    return;
  } else if (CompareNoCase(verb, "SetNextImage") == 0) {
    // Wraps around; with 3 images, 2 goes to 0.
    currentImage_ = (currentImage_ + 1) % n;
  } else if (CompareNoCase(verb, "SetPrevImage") == 0) {
    // Going back from 0 wraps to the last image, n - 1.
    currentImage_ = currentImage_ == 0 ? n - 1 : currentImage_ - 1;
  } else if (CompareNoCase(verb, "SetRandImage") == 0) {
    // With a single image no other one can be chosen, and the loop below would never end.
    if (n < 2) return;
    int next = currentImage_;
    while (next == currentImage_) next = rand() % n;
    currentImage_ = next;
  }
}

void FXImage::Update(float dt) {
  FXBase::Update(dt);
  if (ImageSlot* s = slot(currentImage_)) {
    // Position grows by dt × speed; for example, speed 50 over 0.02 s moves 1 pixel.
    s->posX += dt * s->speedX;
    s->posY += dt * s->speedY;
  }
}

void FXImage::Render(Renderer& renderer) {
  renderer.SetRenderTarget(output.textureId);
  if (clearEachFrame || firstFrame) {
    renderer.Clear(true, true, 0x00000000u, 1.0f);
    firstFrame = false;
  }
  const ImageSlot* s = slot(currentImage_);
  // A slot whose file failed to load draws nothing over the cleared texture.
  if (!s || s->textureId < 0) return;
  ResourceCache* cache = Resources();
  const Texture* tex = cache ? cache->GetTexture(s->textureId) : nullptr;
  if (!tex) return;
  float W = 0, H = 0;
  ViewportSize(renderer, &W, &H);
  float width = 0, height = 0;
  StretchedSize(s->stretchMode, static_cast<float>(tex->width), static_cast<float>(tex->height), W,
                H, &width, &height);
  cache->BindTexture(s->textureId, 0);
  renderer.RestoreDefaultStates();
  // The quad spans from the current position to the position plus the stretched size.
  DrawQuad(renderer, {s->posX, s->posY}, {s->posX + width, s->posY + height});
}

const char* FXImage::GetGroupName(int group) { return group == 0 ? "Image" : nullptr; }

const char* FXImage::GetItemName(int group, int item) {
  // Items are the image slots, and each name is the path as written in the list or fxfile.
  if (group != 0 || item < 0 || item >= imageCount()) return nullptr;
  return imageNames_[item].c_str();
}

void FXImage::SetParam(int group, int item, int param, const void* value) {
  if (group != 0) return;
  // slot returns null for an out-of-range item, so a bad index is ignored.
  ImageSlot* s = slot(item);
  if (!s) return;
  ScriptParam v;
  if (!DecodeScriptParam(ImageParamTable(), param, value, &v)) return;
  switch (param) {
    // The mode is stored unchecked; Render draws any mode outside 0 to 3 like None.
    case 0: s->stretchMode = v.option; break;
    case 5: s->waveXform = v.checked; break;
    case 6: s->xformX = v.number; break;
    case 7: s->xformY = v.number; break;
    default: break;
  }
}

void FXImage::SetParamText(int group, int item, int param, const char* text) {
  if (group != 0 || !text) return;
  ImageSlot* s = slot(item);
  if (!s) return;
  const float v = ParseFloat(text);
  // Only the start values change here; posX and posY take the new start at the next Reset.
  switch (param) {
    case 1: s->posIniX = v; break;
    case 2: s->posIniY = v; break;
    case 3: s->speedX = v; break;
    case 4: s->speedY = v; break;
    default: break;
  }
}

const void* FXImage::GetParam(int group, int item, int param) {
  if (group != 0) return nullptr;
  ImageSlot* s = slot(item);
  if (!s) return nullptr;
  // Each printed value overwrites the shared buffer, so a caller must copy it before any image
  // effect's next text GetParam.
  auto printed = [](float v) {
    snprintf(g_paramText, sizeof g_paramText, "%f", v);
    return static_cast<const void*>(g_paramText);
  };
  switch (param) {
    // The other returns point into the slot and stay valid until the slots are cleared by Unload
    // or a reload.
    case 0: return &s->stretchMode;
    case 1: return printed(s->posIniX);
    case 2: return printed(s->posIniY);
    case 3: return printed(s->speedX);
    case 4: return printed(s->speedY);
    case 5: return &s->waveXform;
    case 6: return &s->xformX;
    case 7: return &s->xformY;
    default: return nullptr;
  }
}

const ParamDesc* FXImage::GetParamTable(int group) {
  return group == 0 ? ImageParamTable() : nullptr;
}
