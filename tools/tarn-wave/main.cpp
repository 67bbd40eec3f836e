// tarn-wave: analyses a piece of music into the show script's Wave events.
//
//   tarn-wave MUSIC [-o OUT.txt] [--rate HZ]
//
// Writes the text form of the events (see player/script_text.h), with the
// tempo and the beat times as comment lines; `tarn-script merge` puts them
// into a show's script by time. The mapping of the values is described in
// player/wave_analysis.h and docs/wave-analysis.md.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "player/wave_analysis.h"

int main(int argc, char** argv) {
  CLI::App app{"Analyses music into Wave events of a show script (text form)."};
  std::string music;
  std::string out;
  double rate = 20.0;
  app.add_option("MUSIC", music, "music file (anything FFmpeg decodes)")->required();
  app.add_option("-o,--output", out, "write the events to this file (default: standard output)");
  app.add_option("--rate", rate, "Wave events per second (default 20)")
      ->check(CLI::Range(0.1, 1000.0));
  CLI11_PARSE(app, argc, argv);

  av_log_set_level(AV_LOG_ERROR);
  WaveAnalyzer analyzer;
  std::string error;
  if (!analyzer.LoadFile(music, &error)) {
    fprintf(stderr, "tarn-wave: %s\n", error.c_str());
    return 1;
  }
  const BeatAnalysis beats = analyzer.Beats();
  const std::string text =
      FormatWaveScript(analyzer, rate, std::filesystem::path(music).filename().string(), beats);
  FILE* f = out.empty() ? stdout : fopen(out.c_str(), "wb");
  if (!f) {
    fprintf(stderr, "tarn-wave: cannot write %s\n", out.c_str());
    return 1;
  }
  const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  const bool closed = f == stdout ? fflush(f) == 0 : fclose(f) == 0;
  if (!ok || !closed) {
    fprintf(stderr, "tarn-wave: cannot write %s\n", out.empty() ? "the output" : out.c_str());
    return 1;
  }
  return 0;
}
