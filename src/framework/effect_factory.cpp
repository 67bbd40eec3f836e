/*
 * Maps effect class names to constructors and loads one effect from a definition file.
 * LoadEffectFile parses the file and reads the fxclass attribute. It asks CreateEffect for a
 * matching instance from kEffectClasses and passes the effect element to that instance's Load,
 * entering the fxdir directory meanwhile and returning afterwards. A failed lookup or Load gives
 * null after logging.
 */
#include "framework/effect_factory.h"

#include <tinyxml.h>
#include <unistd.h>

#include <string>

#include "effect_classes/fx_3dscene.h"
#include "effect_classes/fx_color.h"
#include "effect_classes/fx_flash.h"
#include "effect_classes/fx_image.h"
#include "effect_classes/fx_message.h"
#include "effect_classes/fx_screen.h"
#include "effect_classes/fx_avi_video.h"
#include "effect_classes/fx_capture.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/xml.h"

namespace {
// One instantiation per registered class, so the table holds plain function pointers; each call
// returns a new heap object that the caller then owns.
template <class T>
FXBase* Make() {
  return new T();
}

// One line per effect class.
const EffectClassEntry kEffectClasses[] = {
    {"FXImage", &Make<FXImage>},
    {"FXColor", &Make<FXColor>},
    {"FXMessage", &Make<FXMessage>},
    {"FXScreen", &Make<FXScreen>},
    {"FXFlash", &Make<FXFlash>},
    {"FXAviVideo", &Make<FXAviVideo>},
    {"FXCapture", &Make<FXCapture>},
    {"FX3DScene", &Make<FX3DScene>},
    {"FXEscena3D", &Make<FX3DScene>},
    {nullptr, nullptr},
};

// Empty when CurrentDirectory fails, which makes ReturnTo do nothing later.
std::string CurrentDir() {
  char buffer[4096];
  return CurrentDirectory(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

void ReturnTo(const std::string& dir) {
  if (!dir.empty() && chdir(dir.c_str()) != 0)
    LogPrintf("ERR: Can't return to directory %s\n", dir.c_str());
}
}  // namespace

const EffectClassEntry* EffectClassTable() { return kEffectClasses; }

std::unique_ptr<FXBase> CreateEffect(const char* className) {
  if (!className) return nullptr;
  for (const EffectClassEntry* e = EffectClassTable(); e->name; ++e)
    if (CompareNoCase(e->name, className) == 0) return std::unique_ptr<FXBase>(e->make());
  return nullptr;
}

std::unique_ptr<FXBase> LoadEffectFile(const char* fileName) {
  if (!fileName) return nullptr;
  TiXmlDocument doc;
  if (!LoadXmlFile(doc, fileName)) return nullptr;
  TiXmlNode* layer = doc.FirstChild("layer");
  if (!layer) return nullptr;
  TiXmlNode* node = layer->FirstChild("effect");
  TiXmlElement* effectElement = node ? node->ToElement() : nullptr;
  const char* fxclass = effectElement ? effectElement->Attribute("fxclass") : nullptr;
  if (!fxclass) {
    LogPrintf("ERR: FX instance %s is corrupted\n", fileName);
    return nullptr;
  }
  const std::string className = fxclass;
  const char* fxdir = XmlText(effectElement, "fxdir", nullptr);

  // Taken before any chdir so each return below can restore it; the returns above all happen
  // before the directory changes.
  const std::string previous = CurrentDir();
  // A directory that cannot be entered leaves loading in the current one.
  if (fxdir && chdir(fxdir) != 0) {
  }

  std::unique_ptr<FXBase> effect = CreateEffect(className.c_str());
  if (!effect) {
    // The warning lists every registered name, joined as "FXImage, FXColor, ...", and control then
    // falls through to the "Can't load" error as well.
    std::string known;
    for (const EffectClassEntry* e = EffectClassTable(); e->name; ++e)
      known += std::string(known.empty() ? "" : ", ") + e->name;
    LogPrintf("WAR: %s: there is no effect class %s (the classes are %s)\n", fileName,
              className.c_str(), known.c_str());
  }
  if (effect) {
    // Load runs inside fxdir when it was entered, so relative paths the class opens resolve there.
    if (effect->Load(effectElement)) {
      ReturnTo(previous);
      return effect;
    }
    effect.reset();
  }
  LogPrintf("ERR: Can't load FXClass %s\n", className.c_str());
  ReturnTo(previous);
  return nullptr;
}
