/*
 * Checks a show from its directory. It reads demo.xml, loads the script and compares its last
 * event time with the music's length, then performs every event on a headless engine while a log
 * listener records each line with the event being run. A text script is compiled for the check,
 * and a binary one is paired with a matching .txt beside it. ChooseScript must run first: it fills
 * bytes_, and lines_ and linesFile_ when a text form exists, which CheckMusic, PlayEvents and
 * Where then read.
 */
#include "player/show_check.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "engine/engine.h"
#include "framework/show_warnings.h"
#include "platform/display.h"
#include "platform/files.h"
#include "platform/log.h"
#include "player/config.h"
#include "player/music_decoder.h"
#include "player/script.h"
#include "player/script_text.h"
#include "render/renderer.h"

namespace {

namespace fs = std::filesystem;

// A log line and the event that was being performed when it was written.
struct Captured {
  std::string text;
  bool inEvent = false;
  int64_t offset = -1;
  float time = 0.0f;
};

// `user` is the vector PlayEvents hands to LogSetListener. The event context is read while the
// line is logged, so a line written during a dispatch carries that event's offset and time.
void Capture(const char* text, void* user) {
  auto* lines = static_cast<std::vector<Captured>*>(user);
  Captured c;
  c.text = text;
  c.inEvent = HasShowEventContext();
  c.offset = ShowEventOffset();
  c.time = ShowEventTime();
  lines->push_back(std::move(c));
}

// Only trailing newlines, carriage returns and spaces go, so the start of the line still matches
// the prefixes of IsProblemLine.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// rfind(prefix, 0) == 0 is a starts-with test; "ERR" has no colon, so any line beginning with
// those letters counts.
bool IsProblemLine(const std::string& line) {
  for (const char* prefix : {"ERR", "WAR: ", "Warning: ", "Incorrect Script Event"})
    if (line.rfind(prefix, 0) == 0) return true;
  return false;
}

// Returns to the directory it was made in.
class DirectoryGuard {
 public:
  // If CurrentDirectory fails, dir_ stays empty and the destructor leaves the directory as it is.
  DirectoryGuard() {
    char buffer[4096];
    if (CurrentDirectory(buffer, sizeof buffer)) dir_ = buffer;
  }
  ~DirectoryGuard() {
    if (!dir_.empty() && chdir(dir_.c_str()) != 0) {
    }
  }

 private:
  std::string dir_;
};

class Checker {
 public:
  ShowCheckResult Run(const std::string& showDir);

 private:
  // Problems keep their first-seen order, and an identical text, such as one missing picture
  // logged by several events, is listed once.
  void Problem(const std::string& text) {
    if (std::find(result_.problems.begin(), result_.problems.end(), text) ==
        result_.problems.end())
      result_.problems.push_back(text);
  }
  // "script.txt:12 (3.5 s)" when the event has a line, "script.bin, 3.5 s" otherwise.
  std::string Where(int64_t offset, float time) const;
  bool ChooseScript(const ShowConfig& config);
  void CheckMusic(const ShowConfig& config);
  void PlayEvents();

  ShowCheckResult result_;
  std::string scriptPath_;         // as demo.xml names it
  std::vector<uint8_t> bytes_;     // the binary script that is checked
  std::string linesFile_;          // the text form the lines refer to ("" for none)
  std::vector<ScriptTextEvent> lines_;
};

// Linear search for the event that starts exactly at `offset`; without a text form or a matching
// entry, the place is the script path and time.
std::string Checker::Where(int64_t offset, float time) const {
  if (!linesFile_.empty()) {
    for (const ScriptTextEvent& e : lines_)
      if (static_cast<int64_t>(e.offset) == offset)
        return linesFile_ + ":" + std::to_string(e.line) + " (" + ShowTimeText(time) + " s)";
  }
  return scriptPath_ + ", " + ShowTimeText(time) + " s";
}

// Returns false only when there is no script to check. bytes_ ends up as the binary the player
// reads, compiled from the text when the script is text.
bool Checker::ChooseScript(const ShowConfig& config) {
  if (!config.script) {
    Problem("demo.xml names no <script>: there is nothing to play");
    return false;
  }
  scriptPath_ = *config.script;
  std::string why;
  if (!LoadFileBytes(scriptPath_, bytes_, &why)) {
    Problem("demo.xml: the script " + scriptPath_ + " can't be read (" + why + ")");
    return false;
  }
  std::vector<ScriptTextError> errors, warnings;
  if (LooksLikeText(bytes_.data(), bytes_.size())) {
    Problem(scriptPath_ + ": this is a show script in text form, which the player refuses: " +
            "compile it with `tarn-script compile " + scriptPath_ +
            " -o script.bin` and name script.bin in demo.xml");
    // The text is still compiled so that the other checks run on its events, with lines from this
    // same file.
    std::string_view text(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
    std::vector<uint8_t> compiled;
    CompileScriptText(text, compiled, errors, &warnings, &lines_);
    bytes_ = std::move(compiled);
    linesFile_ = scriptPath_;
  } else {
    // For script.bin this gives script.txt; a script already ending in .txt equals its sibling and
    // is not paired.
    fs::path sibling = fs::path(scriptPath_).replace_extension(".txt");
    std::vector<uint8_t> source;
    if (sibling != fs::path(scriptPath_) && LoadFileBytes(sibling.string(), source)) {
      std::string_view text(reinterpret_cast<const char*>(source.data()), source.size());
      std::vector<uint8_t> compiled;
      std::vector<ScriptTextEvent> lines;
      // Lines are taken only when the text compiles cleanly to exactly the played bytes, so each
      // offset in lines_ names the same event in bytes_.
      if (CompileScriptText(text, compiled, errors, &warnings, &lines) && compiled == bytes_) {
        linesFile_ = sibling.string();
        lines_ = std::move(lines);
      } else if (errors.empty()) {
        Problem(sibling.string() + " does not compile to " + scriptPath_ +
                ": the player plays " + scriptPath_ + "; compile the text again with " +
                "`tarn-script compile " + sibling.string() + " -o " + scriptPath_ + "`");
        warnings.clear();
      }
      for (const ScriptTextError& e : errors)
        Problem(sibling.string() + ":" + std::to_string(e.line) + ": " + e.message);
      if (!errors.empty()) warnings.clear();
    }
  }
  // Only a text script named in demo.xml reaches this; sibling errors were listed above with the
  // sibling's name.
  for (const ScriptTextError& e : errors)
    if (linesFile_ == scriptPath_) Problem(scriptPath_ + ":" + std::to_string(e.line) + ": " + e.message);
  if (!linesFile_.empty()) {
    for (const ScriptTextError& w : warnings)
      Problem(linesFile_ + ":" + std::to_string(w.line) + ": " + w.message);
  } else {
    // No text form: the order is checked on the events themselves.
    std::optional<float> latest;
    // Unknown events are skipped. latest is the largest time so far: for times 0, 5, 3 the event
    // at 3 is reported after one at 5, and latest stays 5.
    for (const ScriptEventInfo& e : ScanScript(bytes_.data(), bytes_.size())) {
      if (!e.known) continue;
      if (latest && e.time < *latest)
        Problem(Where(static_cast<int64_t>(e.offset), e.time) + ": event comes after one at " +
                ShowTimeText(*latest) + " s: events run in file order, so it runs late");
      if (!latest || e.time > *latest) latest = e.time;
    }
  }
  return true;
}

void Checker::CheckMusic(const ShowConfig& config) {
  if (!config.music) return;
  AudioDecoder music;
  if (!music.Open(*config.music, 44100, 2)) {
    Problem("demo.xml: the music " + *config.music + " can't be played (" + music.Error() +
            "): the show runs silent");
    return;
  }
  // With a last event at 100, start 10 and 120 s of music, showEnd is 90 < 119.5, so a problem is
  // added. With no known event, end stays -1 and the printed end is clamped to 0.
  const double length = music.DurationSeconds();
  float end = -1.0f;
  for (const ScriptEventInfo& e : ScanScript(bytes_.data(), bytes_.size()))
    if (e.known && e.time > end) end = e.time;
  const double showEnd = static_cast<double>(end) - config.start;
  if (length > 0 && showEnd < length - 0.5) {
    char text[256];
    snprintf(text, sizeof text,
             "the script ends at %.2f s but its music lasts %.2f s: the show stops at its last "
             "event (add a later event, e.g. a Wave, or play it with --duration)",
             showEnd < 0 ? 0.0 : showEnd, length);
    Problem(scriptPath_ + ": " + text);
  }
}

void Checker::PlayEvents() {
  // The script as a file the reader can open (a text script was compiled).
  char tempPath[] = "/tmp/tarn-check-XXXXXX";
  // mkstemp creates the file and fills in the X's; the descriptor is closed at once and
  // SaveFileBytes writes the file by name.
  const int fd = mkstemp(tempPath);
  if (fd < 0) {
    Problem(std::string("can't make a temporary file: ") + strerror(errno));
    return;
  }
  close(fd);
  SaveFileBytes(tempPath, bytes_);

  DisplayOptions options;
  options.headless = true;
  options.sound = false;
  options.seed = 1;
  SetDisplayOptions(options);
  std::vector<Captured> lines;
  FILE* devnull = fopen("/dev/null", "w");
  LogSetDebugStream(devnull);
  LogSetListener(&Capture, &lines);
  DisplayMode mode;
  // On failure result_.started stays false, telling the caller the check itself could not run.
  if (!SetupDisplay(mode, -1, -1, LOG_DEBUG, false)) {
    LogSetListener(nullptr, nullptr);
    Problem("can't check effects and filters: " + DisplayError());
  } else {
    result_.started = true;
    ResetShowWarnings(/*repeat=*/true);
    {
      // The engine lives in this block so it is destroyed before ShutdownDisplay. Events are
      // dispatched one after another after Prepass, with no Update or render between them.
      Engine engine;
      engine.Start(&GetRenderer(), 10, false);
      ShowScript script;
      if (script.Open(tempPath)) {
        script.SetName(scriptPath_);
        script.Prepass(engine);
        EventHeader header;
        while (script.ReadHeader(header)) script.DispatchCurrentEvent(header, engine);
      }
      engine.Shutdown();
    }
    ShutdownDisplay();
    // The listener goes only after ShutdownDisplay, so lines logged during shutdown are checked
    // too.
    LogSetListener(nullptr, nullptr);
    ResetShowWarnings();
  }
  LogSetDebugStream(nullptr);
  if (devnull) fclose(devnull);
  unlink(tempPath);

  for (const Captured& c : lines) {
    std::string line = Trim(c.text);
    if (!IsProblemLine(line)) continue;
    if (!c.inEvent) {
      Problem(line);
      continue;
    }
    // A warning that already starts with the script name and event time loses that prefix, since
    // Where adds the place again, with a text line when one is known.
    const std::string warned = "WAR: " + scriptPath_ + ", " + ShowTimeText(c.time) + " s: ";
    if (line.rfind(warned, 0) == 0) line = line.substr(warned.size());
    Problem(Where(c.offset, c.time) + ": " + line);
  }
}

ShowCheckResult Checker::Run(const std::string& showDir) {
  // Restores the caller's directory on every return; demo.xml and the paths it names are read
  // relative to showDir.
  DirectoryGuard back;
  if (chdir(showDir.c_str()) != 0) {
    Problem("can't enter the show directory " + showDir + ": " + strerror(errno));
    return result_;
  }
  std::string error;
  std::optional<ShowConfig> config = LoadShowConfig("demo.xml", &error);
  if (!config) {
    Problem("Error loading demo.xml: " + error);
    return result_;
  }
  for (const std::string& w : config->warnings) Problem(w);
  // A missing or unreadable script ends the check here, yet the check did run.
  if (!ChooseScript(*config)) {
    result_.started = true;
    return result_;
  }
  CheckMusic(*config);
  PlayEvents();
  return result_;
}

}  // namespace

// A fresh Checker per call, so problems never carry over between shows.
ShowCheckResult CheckShow(const std::string& showDir) { return Checker().Run(showDir); }
