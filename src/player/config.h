// The show configuration read from demo.xml.
#pragma once
#include <optional>
#include <string>

struct ShowConfig {
  std::string name = "Tarn2 Player";  // caption of the full-screen question
  std::optional<std::string> script;
  std::optional<std::string> music;
  float start = 0.0f;  // script start offset in seconds
  bool showFps = false;
  bool showTime = false;
  bool logToWindow = false;
  bool liveWave = false;  // <wave>live</wave>: wave values from the music, not the script
};

// Reads `path` (normally "demo.xml" in the show directory). Returns nothing
// when the file cannot be loaded or has no top-level `vjplayer` element.
std::optional<ShowConfig> LoadShowConfig(const char* path);
