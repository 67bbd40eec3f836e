// The show configuration read from demo.xml.
#pragma once
#include <optional>
#include <string>
#include <vector>

struct ShowConfig {
  std::string name = "Tarn2 Player";  // caption of the full-screen question
  std::optional<std::string> script;
  std::optional<std::string> music;
  float start = 0.0f;  // script start offset in seconds
  bool showFps = false;
  bool showTime = false;
  bool logToWindow = false;
  bool liveWave = false;  // <wave>live</wave>: wave values from the music, not the script
  // Settings that were read with less than they say ("<fps>yes</fps>" reads
  // as 0, an element name that is no setting): one text each, naming the
  // file, the setting and what it was read as. The player logs them once the
  // log is open.
  std::vector<std::string> warnings;
};

// Reads `path` (normally "demo.xml" in the show directory). Returns nothing
// when the file cannot be loaded or has no top-level `vjplayer` element;
// `error`, when given, then says why.
std::optional<ShowConfig> LoadShowConfig(const char* path, std::string* error = nullptr);
