// Merging two show scripts in their text form by time: `tarn-script merge`
// puts the Wave events that tarn-wave wrote into a show's script.
#pragma once
#include <string>

// Returns `script` with the events of `extra` merged in by time (stable: at
// equal times the script's events come first). Comment lines stay with the
// event that follows them; "raw" lines stay after the event before them;
// the comment lines at the top of `extra` (tempo, beats) follow those at the
// top of `script`. Unless `keepWave`, the script's own Wave events are
// dropped, so that a new analysis replaces the old one.
std::string MergeScriptText(const std::string& script, const std::string& extra, bool keepWave);
