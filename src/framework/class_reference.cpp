#include "framework/class_reference.h"

#include <cctype>
#include <map>
#include <memory>
#include <vector>

#include "framework/effect_factory.h"
#include "framework/filter_factory.h"
#include "platform/files.h"

namespace {

// ---------------------------------------------------------------------------
// Descriptions: what the code's tables cannot say. Keyed by class name and,
// for parameters, by the parameter's name in the class's table (a parameter
// the table no longer has is simply not described).

struct Pair {
  const char* name;
  const char* meaning;
};

struct ParamNote {
  const char* name;     // as in the class's table
  const char* range;    // what values mean something
  const char* initial;  // value after loading
  const char* meaning;
};

struct ClassDescription {
  const char* name;
  const char* summary;
  std::vector<Pair> elements;  // definition elements of the class itself
  std::vector<Pair> verbs;     // command verbs of the class itself
  std::vector<ParamNote> params;
  const char* notes;  // anything else, or null
};

const std::vector<ClassDescription>& Descriptions() {
  static const std::vector<ClassDescription> d = {
      {"FXImage",
       "Shows still pictures: one image file, or a list of them of which one is shown at a "
       "time. Each picture has its own start position, drift and stretch mode.",
       {{"`fxfile`", "The picture (PNG, JPEG, BMP, TGA, GIF, PSD, HDR, PNM), or an image list: a "
                     "text file whose name ends in \".nil\" with one picture path per line "
                     "(empty lines are skipped). Paths are relative to `effects/` (or to the effect's `fxdir`)."}},
       {{"\"SetNextImage\"", "Shows the next picture of the list (after the last: the first)."},
        {"\"SetPrevImage\"", "Shows the previous picture (before the first: the last)."},
        {"\"SetRandImage\"", "Shows a picture chosen at random, never the one shown now."},
        {"\"Reset\"", "Effect time to 0 and the current picture back to its start position."}},
       {{"StretchMode", "0 to 3", "0",
         "How the picture is sized on the 640 x 480 texture: 0 its own size, 1 to the width, 2 "
         "to the height (keeping its proportions), 3 to the whole texture."},
        {"PosIniX", "pixels", "0", "Start position of the left edge (a text: not settable from a script)."},
        {"PosIniY", "pixels", "0", "Start position of the top edge (a text: not settable from a script)."},
        {"SpeedX", "pixels per second", "0", "Horizontal drift (a text: not settable from a script)."},
        {"SpeedY", "pixels per second", "0", "Vertical drift (a text: not settable from a script)."},
        {"WaveXform", "0 or 1", "0", "Stored only; changes nothing on screen."},
        {"XformX", "any", "0", "Stored only; changes nothing on screen."},
        {"XformY", "any", "0", "Stored only; changes nothing on screen."}},
       "Parameters are per picture: group 0 (\"Image\"), item = the picture's position in the "
       "list, from 0. A picture that does not load leaves its place empty (black)."},
      {"FXColor",
       "Fills its texture with one opaque colour: with a blend mode and the filter's "
       "intensity, a tint or a flash over the layers below.",
       {},
       {},
       {{"Red", "0 to 1", "1", "Red of the colour (values outside 0 to 1 are held at the ends)."},
        {"Green", "0 to 1", "1", "Green of the colour."},
        {"Blue", "0 to 1", "1", "Blue of the colour."}},
       "The group and item numbers of `EffectParam` are ignored: write -1 and 0."},
      {"FilterBasic",
       "The plain filter: draws the effect's picture over the whole screen, blended by the "
       "effect's blend mode, with opacity = filter intensity x filter level x layer fade. "
       "Every effect gets one at load (without a definition, so without commands); a "
       "definition of class FilterBasic gives it a name and the built-in commands.",
       {},
       {},
       {},
       nullptr},
      {"FilterShader",
       "Draws the effect's picture through a shader of your own: a render-state script (XML, "
       "root `<shader>`) or an effect file (`.fx`, HLSL), with up to three more textures and "
       "variables the script can tune.",
       {{"`shader`", "Path of the shader file (relative to `filters/`). Required: without it "
                     "the filter does not load and the plain filter stands in."},
        {"`texture file=\"...\"`", "Up to three, for the shader's texture stages 1, 2 and 3 in "
                                   "order (stage 0 is the effect's picture)."},
        {"`var varclass=\"...\"`", "A variable, any number of them; `varclass` is SLIDER "
                                    "(a number), CHECK_BOX (0 or 1), COMBO_BOX (a choice) or "
                                    "EDIT_BOX (a text, which a script can't set). Children: "
                                    "`name` (up to 15 characters), `register` (the shader "
                                    "constant that receives it: VAR1 to VAR16), `value` (its "
                                    "start value) and, for COMBO_BOX, one `option` per choice."}},
       {},
       {},
       "Its parameters are its `var` elements, numbered from 0 in the order they are written: "
       "`FilterParam ID 0 float:0.5` sets the first. [shaders.md](shaders.md) tells what a "
       "shader can read."},
      // Classes described ahead of their code: a class appears in the page
      // only once its factory knows it, and a note only for a parameter its
      // table really has.
      {"FXAviVideo",
       "Plays a video file (any format FFmpeg reads), looped between its Start and End.",
       {{"`fxfile`", "The video file, relative to `effects/` (or `fxdir`)."}},
       {},
       {{"Clear", "0 or 1", "1", "Clear the texture before each frame."},
        {"Red", "0 to 1", "1", "Tint: red factor."},
        {"Green", "0 to 1", "1", "Tint: green factor."},
        {"Blue", "0 to 1", "1", "Tint: blue factor."},
        {"Start", "0 to 1", "0", "Start of the looped part, as a fraction of the clip."},
        {"End", "0 to 1", "1", "End of the looped part, as a fraction of the clip."}},
       nullptr},
      {"FXFlash",
       "Plays a Flash movie (SWF).",
       {{"`fxfile`", "The movie, relative to `effects/` (or `fxdir`)."}},
       {},
       {{"Alpha Bg", "0 to 1", "", "Opacity of the movie's background."},
        {"Start", "0 to 1", "0", "Start of the played part, as a fraction of the movie."},
        {"End", "0 to 1", "1", "End of the played part, as a fraction of the movie."}},
       nullptr},
      {"FXCapture",
       "Shows live video from a capture device (a webcam or a capture card). Without a device "
       "it loads and draws nothing.",
       {},
       {},
       {},
       nullptr},
      {"FXMessage",
       "Shows a line of text in a box near the bottom of the picture, which slides away and "
       "back on the commands \"Down\" and \"Up\".",
       {},
       {{"\"Down\"", "Slides the box out of the picture."},
        {"\"Up\"", "Slides the box back in."}},
       {{"Text", "up to 255 characters", "empty", "The message (a text: not settable from a script)."}},
       nullptr},
      {"FXScreen",
       "Takes the picture composed so far (the layers below) as its own and can pixelate and "
       "glow it: put it on layer 9.",
       {},
       {},
       {{"Glow", "0 or 1", "0", "Glow the picture."},
        {"GlowIntens", "0 and up", "1", "Strength of the glow."},
        {"Pixelate", "0 or 1", "0", "Pixelate the picture."},
        {"PixIntens", "0 to 1", "0", "Pixel size: 0 none, 1 coarsest."}},
       nullptr},
      {"FX3DScene",
       "Plays a 3D scene of the player's own format with its cameras, lights, fog and "
       "animation.",
       {{"`fxfile`", "The scene file, relative to `effects/` (or `fxdir`)."}},
       {{"\"SetTime\"", "Jumps the scene to the time in the first argument (seconds)."},
        {"\"SetNextCamera\"", "Switches to the scene's next camera."},
        {"\"SetPrevCamera\"", "Switches to the previous camera."},
        {"\"SetRandCamera\"", "Switches to a camera chosen at random."}},
       {{"Camera", "0 to cameras - 1", "0", "The camera looking at the scene."},
        {"Clear", "0 or 1", "1", "Clear the picture before each frame."},
        {"AlphaBack", "0 to 1", "0", "Opacity of the background colour."},
        {"Motion Blur", "0 or 1", "0", "Fade the previous frames instead of clearing."},
        {"Motion Intens", "0 to 1", "0.5", "Strength of the motion blur."},
        {"Enable Fog", "0 or 1", "0", "Fog on."},
        {"Near", "0 to 1", "0.25", "Where the fog starts."},
        {"Far", "0 to 1", "0.5", "Where the fog is full."}},
       "Group -1 is the scene itself; groups 0 \"Objects\", 1 \"Lights\", 2 \"Cameras\" "
       "and 3 \"Fog\" hold one item per object, light or camera."},
      {"FilterGlow",
       "Adds a glow to the picture: three styles.",
       {},
       {},
       {{"GlowType", "0 to 2", "1", "0 MipMap (additive bright glow), 1 Pixel, 2 Psycho."},
        {"GlowIntensity", "0 and up", "1", "Strength of the glow."}},
       nullptr},
      {"FilterBlur",
       "Blurs the picture: radial (with a wandering centre), box, or along one axis.",
       {},
       {},
       {{"BlurType", "0 to 4", "1", "0 Radial, 1 Box, 2 BoxPS, 3 Horz, 4 Vert."},
        {"Highlights", "0 or 1", "0", "Stored only; changes nothing on screen."},
        {"Radio", "0 to 1", "0.5", "Size of the radial blur."},
        {"Anim", "0 or 1", "1", "The radial blur's centre wanders."},
        {"AnimHRange", "0 and up", "1", "How far the centre wanders across."},
        {"AnimVRange", "0 and up", "1", "How far the centre wanders up and down."},
        {"AnimSpeed", "0 and up", "1", "How fast the centre wanders."},
        {"Intensity", "0 to 1", "0.5", "Strength of the blur."}},
       nullptr},
      {"FilterPixelate",
       "Draws the picture with big pixels.",
       {},
       {},
       {{"Wireframe", "0 or 1", "0", "Stored only; changes nothing on screen."},
        {"Intens", "0 to 1", "0.5", "Pixel size: 0 none, 1 coarsest."}},
       nullptr},
      {"FilterScanner",
       "Shows the picture through a fixed inset window.",
       {},
       {},
       {},
       nullptr},
      {"FilterRGB",
       "Splits the picture's red, green and blue and offsets them.",
       {},
       {},
       {{"IntensX", "any", "0", "Horizontal offset of the channels."},
        {"IntensY", "any", "0", "Vertical offset of the channels."},
        {"Random", "0 and up", "0", "Random jitter added every frame."}},
       nullptr},
      {"FilterHeat",
       "Heat shimmer: the picture wobbles as if seen through hot air, with a trail of the "
       "frames before.",
       {},
       {},
       {},
       nullptr},
      {"FilterDist",
       "Distorts the picture through an animated mesh: five patterns.",
       {},
       {},
       {{"Type", "0 to 4", "0", "0 Crystal, 1 CircCrystal, 2 Sin, 3 Plasma, 4 EyeFish."},
        {"Speed", "0 and up", "0.5", "How fast the pattern moves."},
        {"Intens", "0 and up", "0", "Strength of the distortion (0: none)."}},
       nullptr},
  };
  return d;
}

const ClassDescription* FindDescription(const char* name) {
  for (const ClassDescription& d : Descriptions())
    if (CompareNoCase(d.name, name) == 0) return &d;
  return nullptr;
}

const ParamNote* FindNote(const ClassDescription* d, const char* param) {
  if (!d) return nullptr;
  for (const ParamNote& n : d->params)
    if (CompareNoCase(n.name, param) == 0) return &n;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Writing

std::string KindName(int32_t kind) {
  switch (kind) {
    case CHECK_BOX: return "check box";
    case EDIT_BOX: return "text";
    case COMBO_BOX: return "choice";
    case SLIDER: return "number";
    default: return "?";
  }
}

std::string ScriptValue(const ParamDesc& p) {
  switch (p.kind) {
    case CHECK_BOX: return "`byte:0`, `byte:1`";
    case EDIT_BOX: return "none (a text can't travel in a script event)";
    case COMBO_BOX: {
      std::string s;
      for (int k = 0; k < p.optionCount; ++k)
        s += (k ? ", " : "") + std::string("`int:") + std::to_string(k) + "` " + p.options[k];
      return s.empty() ? "`int:N`" : s;
    }
    case SLIDER: return "`float:X`";
    default: return "";
  }
}

std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '|') out += "\\|";
    else out += c;
  }
  return out;
}

void WriteParamTable(std::string& md, const ParamDesc* table, const ClassDescription* d) {
  md += "| Index | Name | Kind | Script value | Range | After loading | Meaning |\n";
  md += "|---|---|---|---|---|---|---|\n";
  for (int i = 0; table[i].kind != PARAM_END; ++i) {
    const ParamDesc& p = table[i];
    const ParamNote* n = FindNote(d, p.name);
    md += "| " + std::to_string(p.index) + " | " + Escape(p.name) + " | " + KindName(p.kind) +
          " | " + ScriptValue(p) + " | " + (n ? n->range : "") + " | " + (n ? n->initial : "") +
          " | " + (n ? n->meaning : "") + " |\n";
  }
}

void WritePairs(std::string& md, const char* head, const char* column,
                const std::vector<Pair>& pairs) {
  md += head;
  md += "\n\n| " + std::string(column) + " | Meaning |\n|---|---|\n";
  for (const Pair& p : pairs) md += "| " + std::string(p.name) + " | " + p.meaning + " |\n";
  md += "\n";
}

// Factory names grouped by class: names that make the same class are aliases.
template <class Entry>
std::vector<std::vector<const char*>> ClassNames(const Entry* table) {
  std::vector<std::vector<const char*>> classes;
  std::map<const void*, size_t> byMaker;
  for (const Entry* e = table; e->name; ++e) {
    const void* maker = reinterpret_cast<const void*>(e->make);
    auto it = byMaker.find(maker);
    if (it == byMaker.end()) {
      byMaker[maker] = classes.size();
      classes.push_back({e->name});
    } else {
      classes[it->second].push_back(e->name);
    }
  }
  return classes;
}

std::string FirstSentence(const std::string& text) {
  const size_t end = text.find(". ");
  return end == std::string::npos ? text : text.substr(0, end + 1);
}

std::string Anchor(const char* name) {
  std::string a;
  for (const char* c = name; *c; ++c) a += static_cast<char>(tolower(static_cast<unsigned char>(*c)));
  return a;
}

std::string Heading(const std::vector<const char*>& names) {
  std::string h = std::string("### ") + names[0] + "\n\n";
  if (names.size() > 1) {
    h += "Also written as";
    for (size_t i = 1; i < names.size(); ++i) h += std::string(i > 1 ? "," : "") + " \"" + names[i] + "\"";
    h += ".\n\n";
  }
  return h;
}

void WriteCommon(std::string& md, const ClassDescription* d, const char* name) {
  if (d) {
    md += std::string(d->summary) + "\n\n";
  } else {
    md += std::string("*No description of ") + name +
          " has been written yet: its parameters below come from its table in the code.*\n\n";
  }
}

void WriteEffect(std::string& md, const std::vector<const char*>& names) {
  const ClassDescription* d = FindDescription(names[0]);
  md += Heading(names);
  WriteCommon(md, d, names[0]);
  if (d && !d->elements.empty())
    WritePairs(md, (std::string("Definition elements (children of `<effect fxclass=\"") +
                    names[0] + "\">`, besides `fxdir` and `commands`):").c_str(),
               "Element", d->elements);
  if (d && !d->verbs.empty())
    WritePairs(md, "Command verbs (besides \"SetTime\"):", "Verb", d->verbs);

  std::unique_ptr<FXBase> fx = CreateEffect(names[0]);
  bool any = false;
  if (fx) {
    const ParamDesc* own = fx->GetParamTable(-1);
    // A class that ignores groups hands the same table out for every group.
    const bool ignoresGroups = own && fx->GetParamTable(0) == own && !fx->GetGroupName(0);
    if (own && ParamCount(own) > 0) {
      md += ignoresGroups ? "Parameters (`EffectParam ID -1 0 INDEX VALUE`):\n\n"
                          : "Parameters of the effect itself (group -1, `EffectParam ID -1 0 INDEX VALUE`):\n\n";
      WriteParamTable(md, own, d);
      md += "\n";
      any = true;
    }
    for (int group = 0; group < 16 && !ignoresGroups; ++group) {
      const ParamDesc* table = fx->GetParamTable(group);
      const char* groupName = fx->GetGroupName(group);
      if (!table || ParamCount(table) == 0) continue;
      md += "Parameters of group " + std::to_string(group) +
            (groupName ? std::string(" (\"") + groupName + "\")" : std::string()) +
            ", one set per item (`EffectParam ID " + std::to_string(group) +
            " ITEM INDEX VALUE`):\n\n";
      WriteParamTable(md, table, d);
      md += "\n";
      any = true;
    }
  }
  if (!any) md += "No parameters.\n\n";
  if (d && d->notes) md += std::string(d->notes) + "\n\n";
}

void WriteFilter(std::string& md, const std::vector<const char*>& names) {
  const ClassDescription* d = FindDescription(names[0]);
  md += Heading(names);
  WriteCommon(md, d, names[0]);
  if (d && !d->elements.empty())
    WritePairs(md, (std::string("Definition elements (children of `<filter filterclass=\"") +
                    names[0] + "\">`, besides `name` and `commands`):").c_str(),
               "Element", d->elements);
  if (d && !d->verbs.empty())
    WritePairs(md, "Command verbs (besides \"FadeIn\", \"FadeOut\" and \"Reset\"):", "Verb",
               d->verbs);
  std::unique_ptr<FilterBasic> filter = CreateFilter(names[0]);
  const ParamDesc* table = filter ? filter->GetParamTable() : nullptr;
  if (table && ParamCount(table) > 0) {
    md += "Parameters (`FilterParam ID INDEX VALUE`):\n\n";
    WriteParamTable(md, table, d);
    md += "\n";
  } else if (!(d && d->notes)) {
    md += "No parameters.\n\n";
  }
  if (d && d->notes) md += std::string(d->notes) + "\n\n";
}

}  // namespace

std::string ClassReferenceMarkdown() {
  std::string md;
  md += "<!-- Made by `build/tarn-player --list-classes > docs/classes.md` from the class tables "
        "in the code: do not edit by hand. -->\n";
  md += "# Effect and filter classes\n\n";
  md += "Every class the player knows, with what its definition file holds, the commands it "
        "understands and the parameters a script can set. How definition files, commands and "
        "parameters work in general is in [definitions.md](definitions.md).\n\n";
  md += "Value kinds of parameters, as the script's text form writes them: a *number* takes "
        "`float:X`, a *choice* `int:N` (N counts the options from 0), a *check box* `byte:0` "
        "or `byte:1`; a *text* can't be set from a script (the event is ignored with a "
        "warning).\n\n";

  const auto effects = ClassNames(EffectClassTable());
  const auto filters = ClassNames(FilterClassTable());
  md += "## Effects\n\nDefined by `<layer><effect fxclass=\"CLASS\">` files in `effects/`.\n\n";
  md += "| Class | What it draws |\n|---|---|\n";
  for (const auto& names : effects) {
    const ClassDescription* d = FindDescription(names[0]);
    std::string summary = d ? d->summary : "(no description yet)";
    summary = FirstSentence(summary);
    md += std::string("| [") + names[0] + "](#" + Anchor(names[0]) + ") | " + summary + " |\n";
  }
  md += "\n";
  for (const auto& names : effects) WriteEffect(md, names);

  md += "## Filters\n\nDefined by `<filter filterclass=\"CLASS\">` files in `filters/`, set "
        "with `SetFilter`.\n\n";
  md += "| Class | What it does |\n|---|---|\n";
  for (const auto& names : filters) {
    const ClassDescription* d = FindDescription(names[0]);
    std::string summary = d ? d->summary : "(no description yet)";
    summary = FirstSentence(summary);
    md += std::string("| [") + names[0] + "](#" + Anchor(names[0]) + ") | " + summary + " |\n";
  }
  md += "\n";
  for (const auto& names : filters) WriteFilter(md, names);
  // One line break at the end, none doubled.
  while (md.size() > 1 && md[md.size() - 1] == '\n' && md[md.size() - 2] == '\n') md.pop_back();
  return md;
}
