#include "player/config.h"

#include <tinyxml.h>

#include "platform/xml.h"

std::optional<ShowConfig> LoadShowConfig(const char* path) {
  TiXmlDocument doc;
  if (!LoadXmlFile(doc, path)) return std::nullopt;
  const TiXmlNode* root = doc.FirstChild("vjplayer");
  if (!root || !root->ToElement()) return std::nullopt;

  ShowConfig c;
  c.name = XmlText(root, "name", "Tarn2 Player");
  if (const char* s = XmlText(root, "script", nullptr)) c.script = s;
  if (const char* m = XmlText(root, "music", nullptr)) c.music = m;
  c.start = XmlFloat(root, "start", 0.0f);
  // The switches are integers: "1" turns one on, "true" leaves it off.
  c.showFps = XmlInt(root, "fps", 0) != 0;
  c.showTime = XmlInt(root, "time", 0) != 0;
  c.logToWindow = XmlInt(root, "log", 0) != 0;
  return c;
}
