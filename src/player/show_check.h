// "tarn-script check": loads a show as the player would, without a window or
// sound, performs every event of its script in order without drawing, and
// lists every problem found: settings that read as something else, missing
// or unusable files (script, music, effects, filters, pictures, shaders),
// unknown classes, layers and instance ids out of range, unknown commands
// and parameters, events out of time order, and a script that ends before
// its music.
//
// Problems about events carry the line of the script's text form when it has
// one: the file named in demo.xml when it is text, or a ".txt" file beside a
// compiled script that compiles to exactly its bytes.
#pragma once
#include <string>
#include <vector>

struct ShowCheckResult {
  bool started = false;            // false when the check itself could not run (see problems)
  std::vector<std::string> problems;  // one line each, "where: what"
};

// `showDir` is entered while the check runs and left afterwards.
ShowCheckResult CheckShow(const std::string& showDir);
