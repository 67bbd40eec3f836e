/*
 * Reads the show's settings file into a ShowConfig. The file is first opened as a regular file
 * only to get a reason for the error message, then read with a size limit and parsed with a depth
 * limit. Loading fails only when the file can't be read, isn't XML or has no top-level vjplayer
 * element. Anything odd after that, such as a non-numeric value or an unknown element, is kept as
 * a warning and the load goes on with what was read.
 */
#include "player/config.h"

#include <tinyxml.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "platform/files.h"
#include "platform/xml.h"

namespace {
// The child element names taken without a warning. The warning text in the element loop lists the
// same names, so the two change together.
const char* const kSettings[] = {"name", "script", "music", "start", "fps", "time", "log", "wave", "midi"};

// Whole text is [blanks] [sign] digits [blanks].
bool IsWholeNumber(const char* s) {
  while (isspace(static_cast<unsigned char>(*s))) ++s;
  // A sign on its own fails: at least one digit must follow. " -12 " passes, while "1.5" stops at
  // '.' and fails.
  if (*s == '+' || *s == '-') ++s;
  if (!isdigit(static_cast<unsigned char>(*s))) return false;
  while (isdigit(static_cast<unsigned char>(*s))) ++s;
  while (isspace(static_cast<unsigned char>(*s))) ++s;
  return *s == '\0';
}

// Whole text is a decimal number with "." or "," as the separator.
bool IsDecimalNumber(const char* s) {
  while (isspace(static_cast<unsigned char>(*s))) ++s;
  if (*s == '+' || *s == '-') ++s;
  // Counts digits on both sides of the separator, so ".5" and "5." pass, but "." or "-" alone
  // fails.
  bool digits = false;
  while (isdigit(static_cast<unsigned char>(*s))) {
    ++s;
    digits = true;
  }
  // Only one separator is allowed, so "1.2.3" fails at the second '.'.
  if (*s == '.' || *s == ',') {
    ++s;
    while (isdigit(static_cast<unsigned char>(*s))) {
      ++s;
      digits = true;
    }
  }
  while (isspace(static_cast<unsigned char>(*s))) ++s;
  return digits && *s == '\0';
}
}  // namespace

std::optional<ShowConfig> LoadShowConfig(const char* path, std::string* error) {
  TiXmlDocument doc;
  // Read as every show file is (a regular file of bounded size, nesting
  // bounded before TinyXML sees it), keeping the reason for the message.
  std::string text, why;
  int64_t size = 0;
  // The descriptor only supplies the failure reason. It is closed at once, and the content is read
  // by path below.
  const int fd = OpenRegularFile(path, &size, &why);
  if (fd < 0) {
    if (error) *error = std::string(path) + " can't be opened: " + why;
    return std::nullopt;
  }
  close(fd);
  if (ReadShowFile(path, &text, kMaxTextFileBytes, "demo.xml") != ReadResult::Ok) {
    // The shift turns the byte limit into whole MiB, rounded down.
    if (error) *error = std::string(path) + " can't be read (over " + std::to_string(kMaxTextFileBytes >> 20) + " MiB?)";
    return std::nullopt;
  }
  if (!ParseXmlText(doc, text, path)) {
    if (error) {
      // A parse failure without a TinyXML error is taken as the nesting limit being hit.
      if (doc.Error())
        *error = std::string(path) + " is not XML: " + doc.ErrorDesc() + " at line " +
                 std::to_string(doc.ErrorRow());
      else
        *error = std::string(path) + " is nested deeper than " + std::to_string(kMaxXmlDepth) +
                 " elements";
    }
    return std::nullopt;
  }
  const TiXmlNode* root = doc.FirstChild("vjplayer");
  // A node named vjplayer that isn't an element is treated as missing.
  if (!root || !root->ToElement()) {
    if (error) *error = std::string(path) + " has no <vjplayer> element";
    return std::nullopt;
  }

  ShowConfig c;
  // Absent elements keep their defaults; script and music stay unset.
  c.name = XmlText(root, "name", "Tarn2 Player");
  if (const char* s = XmlText(root, "script", nullptr)) c.script = s;
  if (const char* m = XmlText(root, "music", nullptr)) c.music = m;
  c.start = XmlFloat(root, "start", 0.0f);
  // The switches are integers: "1" turns one on, "true" leaves it off.
  c.showFps = XmlInt(root, "fps", 0) != 0;
  c.showTime = XmlInt(root, "time", 0) != 0;
  c.logToWindow = XmlInt(root, "log", 0) != 0;
  // Only "live", in any letter case, turns it on. Any other text, or no element, leaves it off.
  if (const char* wave = XmlText(root, "wave", nullptr)) c.liveWave = CompareNoCase(wave, "live") == 0;

  // The warning reports the value XmlFloat produced, formatted with %g, so the user sees what the
  // show will actually use.
  if (const char* t = XmlText(root, "start", nullptr); t && !IsDecimalNumber(t)) {
    char read[32];
    snprintf(read, sizeof read, "%g", static_cast<double>(c.start));
    c.warnings.push_back(std::string(path) + ": <start>" + t + "</start> is not a number of " +
                         "seconds; read as " + read);
  }
  // An absent switch gives no warning; a present one that isn't a whole number gives one warning
  // with its integer reading.
  for (const char* name : {"fps", "time", "log"}) {
    const char* t = XmlText(root, name, nullptr);
    if (!t || IsWholeNumber(t)) continue;
    c.warnings.push_back(std::string(path) + ": <" + name + ">" + t + "</" + name +
                         "> is not a whole number; read as " +
                         std::to_string(XmlInt(root, name, 0)) + " (1 turns it on, 0 off)");
  }
  // Only direct children of vjplayer are checked. Each unknown one gives one warning; a repeated
  // known name gives none.
  for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
    bool known = false;
    for (const char* name : kSettings) known = known || strcmp(e->Value(), name) == 0;
    if (!known)
      c.warnings.push_back(std::string(path) + ": <" + e->Value() +
                           "> is not a setting (they are name, script, music, start, fps, "
                           "time, log, wave and midi); ignored");
  }
  return c;
}
