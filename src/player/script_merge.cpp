#include "player/script_merge.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/files.h"

namespace {

struct Group {
  float time = 0.0f;
  std::string comments;  // lines before the event
  std::string text;      // the event line and the raw lines after it
  bool wave = false;
};

struct Parsed {
  std::string header;  // comment lines before the first event
  std::vector<Group> groups;
  std::string footer;  // comment lines after the last event
};

std::string Token(const std::string& line, size_t* at) {
  size_t i = *at;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  size_t j = i;
  while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '#') ++j;
  *at = j;
  return line.substr(i, j - i);
}

bool ParseTime(const std::string& s, float* t) {
  if (s.empty()) return false;
  char* end = nullptr;
  if (s.rfind("bits:", 0) == 0) {
    const unsigned long bits = strtoul(s.c_str() + 5, &end, 16);
    if (*end || s.size() != 13) return false;
    const uint32_t u = static_cast<uint32_t>(bits);
    std::memcpy(t, &u, sizeof *t);
    return true;
  }
  *t = strtof(s.c_str(), &end);
  return *end == '\0';
}

Parsed Parse(const std::string& text) {
  Parsed p;
  std::string pending;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    size_t at = 0;
    const std::string first = Token(line, &at);
    float t;
    if (first.empty()) {
      pending += line + "\n";  // blank or comment
    } else if (ParseTime(first, &t)) {
      Group g;
      g.time = t;
      g.wave = CompareNoCase(Token(line, &at).c_str(), "wave") == 0;
      // The comment block at the top belongs to the file, not the event.
      (p.groups.empty() ? p.header : g.comments) = pending;
      g.text = line + "\n";
      pending.clear();
      p.groups.push_back(std::move(g));
    } else if (p.groups.empty()) {
      p.header += pending + line + "\n";  // nothing to attach it to yet
      pending.clear();
    } else {
      // "raw" lines and anything else stay after the event before them.
      p.groups.back().text += pending + line + "\n";
      pending.clear();
    }
  }
  p.footer = pending;
  return p;
}

}  // namespace

std::string MergeScriptText(const std::string& script, const std::string& extra, bool keepWave) {
  Parsed a = Parse(script);
  Parsed b = Parse(extra);
  std::string out = a.header + b.header;
  std::string carried;  // comments of dropped Wave events go with the next event
  size_t i = 0, j = 0;
  while (i < a.groups.size() || j < b.groups.size()) {
    const bool takeA = j >= b.groups.size() || (i < a.groups.size() && !(b.groups[j].time < a.groups[i].time));
    Group& g = takeA ? a.groups[i++] : b.groups[j++];
    if (takeA && g.wave && !keepWave) {
      carried += g.comments;
      continue;
    }
    out += carried + g.comments + g.text;
    carried.clear();
  }
  return out + carried + a.footer;
}
