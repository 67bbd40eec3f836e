// MIDI control: the <midi> element of demo.xml maps notes and controllers
// to script operations (see docs/live-control.md). The mapper is pure; the
// input (RtMidi over the ALSA sequencer) feeds it from RtMidi's thread and
// queues the commands for the player.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "player/live_control.h"

class TiXmlNode;
class RtMidiIn;

struct MidiMapping {
  enum class Source { Note, Controller };
  enum class Action { Layer, FadeOut, Command, FilterCommand, Reset, Intensity, Speed, FilterParam, EffectParam, Time };
  Source source = Source::Note;
  int channel = 0;  // 1..16; 0 = any
  int number = 0;   // note or controller number, 0..127
  Action action = Action::Layer;
  int layer = 0, id = 0, group = -1, item = 0, param = 0, index = 0;
  std::string name;  // command name
  float min = 0.0f, max = 1.0f;
  bool integer = false;  // parameter values sent as int32 instead of float32
};

class MidiMapper {
 public:
  // Reads the <map> children of `midi`; a map that is not understood is
  // skipped with a "WAR: " line in `warnings`.
  void Load(const TiXmlNode* midi, std::vector<std::string>* warnings);
  void Add(const MidiMapping& m) { maps_.push_back(m); }
  // The commands one MIDI message (status byte and data bytes) triggers.
  // Note On with velocity 0 counts as Note Off, which triggers nothing.
  void Map(const uint8_t* message, size_t size, std::vector<LiveCommand>* out) const;
  size_t size() const { return maps_.size(); }
  std::string port;  // <port>: part of an input port's name; empty = a virtual port

 private:
  std::vector<MidiMapping> maps_;
};

class MidiInput {
 public:
  MidiInput();
  ~MidiInput();
  // Opens the mapper's port (or a virtual input port named "Tarn") and
  // queues mapped commands. False with the reason in `error`.
  bool Open(const MidiMapper& mapper, LiveQueue* queue, std::string* error);
  void Close();
  // Input port names; false with the reason when MIDI cannot be opened.
  static bool ListPorts(std::vector<std::string>* names, std::string* error);

 private:
  static void OnMessage(double, std::vector<unsigned char>* message, void* self);
  std::unique_ptr<RtMidiIn> in_;
  MidiMapper mapper_;
  LiveQueue* queue_ = nullptr;
};
