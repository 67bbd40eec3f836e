/*
 * Turns MIDI input into player commands. MidiMapper::Load reads <map> elements into a list of
 * MidiMapping rules and drops any it cannot use with a numbered warning. Map checks one incoming
 * message against every rule in order and emits one LiveCommand per match, so several rules can
 * fire for one message. MidiInput opens an RtMidi port, keeps its own copy of the mapper, and from
 * RtMidi's callback pushes each mapped command into the LiveQueue; Close stops the callback before
 * the port goes away.
 */
#include "player/midi_control.h"

#include <rtmidi/RtMidi.h>
#include <tinyxml.h>

#include <cmath>
#include <cstring>

#include "platform/files.h"
#include "platform/xml.h"
#include "player/script.h"

namespace {
using Action = MidiMapping::Action;

// Ties each <do> word to an action and to the kind of message that may trigger it; Load rejects a
// map whose source does not match this flag.
struct ActionName {
  const char* name;
  Action action;
  bool note;  // triggered by notes (else by controllers)
};
const ActionName kActions[] = {
    {"layer", Action::Layer, true},           {"fadeout", Action::FadeOut, true},
    {"command", Action::Command, true},       {"filtercommand", Action::FilterCommand, true},
    {"reset", Action::Reset, true},           {"intensity", Action::Intensity, false},
    {"speed", Action::Speed, false},          {"filterparam", Action::FilterParam, false},
    {"effectparam", Action::EffectParam, false}, {"time", Action::Time, false},
};

// Packs a parameter value into four bytes, lowest byte first. With integer set, the value is
// rounded and stored as a two's complement int32, so 15.04 becomes 0F 00 00 00 and -3 becomes FD
// FF FF FF; otherwise the float's own bit pattern is copied.
void ValueBytes(float v, bool integer, uint8_t out[4]) {
  uint32_t u;
  if (integer) {
    u = static_cast<uint32_t>(static_cast<int32_t>(std::lround(v)));
  } else {
    std::memcpy(&u, &v, sizeof u);
  }
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(u >> (8 * i));
}
}  // namespace

void MidiMapper::Load(const TiXmlNode* midi, std::vector<std::string>* warnings) {
  // Reloading replaces every earlier map, including ones added with Add; a null element leaves no
  // maps and keeps the old port.
  maps_.clear();
  if (!midi) return;
  port = XmlText(midi, "port", "");
  // Counts every <map>, kept or skipped, so the number in a warning is the element's 1-based
  // position.
  int n = 0;
  for (const TiXmlNode* node = midi->FirstChild("map"); node; node = node->NextSibling("map")) {
    ++n;
    auto warn = [&](const std::string& why) {
      warnings->push_back("WAR: MIDI map " + std::to_string(n) + ": " + why + "; skipped\n");
    };
    MidiMapping m;
    const bool note = XmlText(node, "note", nullptr) != nullptr;
    const bool controller = XmlText(node, "controller", nullptr) != nullptr;
    // Both tags present and neither present give the same warning.
    if (note == controller) {
      warn("needs one <note> or one <controller>");
      continue;
    }
    m.source = note ? MidiMapping::Source::Note : MidiMapping::Source::Controller;
    m.number = XmlInt(node, note ? "note" : "controller", -1);
    m.channel = XmlInt(node, "channel", 0);
    // Channel 0 passes this check and means any channel in Map.
    if (m.number < 0 || m.number > 127 || m.channel < 0 || m.channel > 16) {
      warn("number 0-127 and channel 1-16 expected");
      continue;
    }
    const char* what = XmlText(node, "do", nullptr);
    const ActionName* action = nullptr;
    // Names are matched without regard to case; a missing <do> leaves action null.
    for (const ActionName& a : kActions)
      if (what && CompareNoCase(what, a.name) == 0) action = &a;
    if (!action) {
      warn(std::string("unknown <do> ") + (what ? what : "(none)"));
      continue;
    }
    if (action->note != note) {
      warn(std::string("<do>") + action->name + (note ? " needs a controller" : " needs a note"));
      continue;
    }
    m.action = action->action;
    m.layer = XmlInt(node, "layer", 0);
    m.id = XmlInt(node, "id", 0);
    m.group = XmlInt(node, "group", -1);
    m.item = XmlInt(node, "item", 0);
    m.param = XmlInt(node, "param", 0);
    m.index = XmlInt(node, "index", 0);
    m.name = XmlText(node, "name", "");
    m.min = XmlFloat(node, "min", 0.0f);
    m.max = XmlFloat(node, "max", 1.0f);
    m.integer = XmlInt(node, "integer", 0) != 0;
    if ((m.action == Action::Command || m.action == Action::FilterCommand) && m.name.empty()) {
      warn("a command needs <name>");
      continue;
    }
    // These are exactly the fields Map writes with I8 for the action: id, group and param for
    // effectparam; otherwise layer (Layer, FadeOut) and index (FilterParam).
    const bool oneByte = m.action == Action::EffectParam
                             ? FitsI8(m.id) && FitsI8(m.group) && FitsI8(m.param)
                             : FitsI8(m.layer) && FitsI8(m.index);
    if (!oneByte) {
      warn("layer, index, and the id, group and param of effectparam must be -128..127");
      continue;
    }
    maps_.push_back(m);
  }
}

void MidiMapper::Map(const uint8_t* message, size_t size, std::vector<LiveCommand>* out) const {
  // Only messages with a status byte and two data bytes are considered; anything shorter yields
  // nothing.
  if (!message || size < 3) return;
  const uint8_t status = message[0] & 0xF0;
  // The low nibble is the channel counted from 0, so status 0x93 is channel 4 here, matching the
  // 1..16 numbering of <channel>.
  const int channel = (message[0] & 0x0F) + 1;
  const int number = message[1] & 0x7F;
  const int value = message[2] & 0x7F;
  // Note Off (0x80) and Note On with velocity 0 both end here, as do all other message types.
  const bool noteOn = status == 0x90 && value > 0;
  const bool cc = status == 0xB0;
  if (!noteOn && !cc) return;
  for (const MidiMapping& m : maps_) {
    // Every matching rule produces its own command; matching does not stop at the first hit.
    if (m.number != number || (m.channel != 0 && m.channel != channel)) continue;
    if ((m.source == MidiMapping::Source::Note) != noteOn) continue;
    // The 7-bit data value is scaled linearly onto min..max: with min 10, max 20 and value 64, v =
    // 10 + 10 * 64 / 127 ≈ 15.04. For note rules the value is the velocity, but no note action
    // sends v.
    const float v = m.min + (m.max - m.min) * static_cast<float>(value) / 127.0f;
    uint8_t raw[4];
    ValueBytes(v, m.integer, raw);
    LiveCommand c;
    c.source = "MIDI";
    switch (m.action) {
      case Action::Layer: c.event = EventBytes(kEventSetLayer).I8(m.layer).I32(m.id).bytes(); break;
      case Action::FadeOut: c.event = EventBytes(kEventFadeOutLayer).I8(m.layer).bytes(); break;
      case Action::Command: c.event = EventBytes(kEventEffectCommand).I32(m.id).Str(m.name).bytes(); break;
      case Action::FilterCommand: c.event = EventBytes(kEventFilterCommand).I32(m.id).Str(m.name).bytes(); break;
      case Action::Reset: c.event = EventBytes(kEventResetEffect).I32(m.id).bytes(); break;
      case Action::Intensity: c.event = EventBytes(kEventFilterIntensity).I32(m.id).F32(v).bytes(); break;
      case Action::Speed: c.event = EventBytes(kEventEffectSpeed).I32(m.id).F32(v).bytes(); break;
      case Action::Time: c.event = EventBytes(kEventEffectTime).I32(m.id).F32(v).bytes(); break;
      case Action::FilterParam:
        c.event = EventBytes(kEventFilterParam).I32(m.id).I8(m.index).Raw4(raw).bytes();
        break;
      case Action::EffectParam:
        c.event = EventBytes(kEventEffectParam).I8(m.id).I8(m.group).I32(m.item).I8(m.param).Raw4(raw).bytes();
        break;
    }
    out->push_back(std::move(c));
  }
}

MidiInput::MidiInput() = default;
MidiInput::~MidiInput() { Close(); }

namespace {
// RtMidi reports through exceptions and prints warnings; both end here.
void QuietErrors(RtMidiError::Type, const std::string&, void*) {}

std::unique_ptr<RtMidiIn> NewInput(std::string* error) {
  try {
    // Any construction failure becomes an error string and a null result, so callers only test for
    // null.
    auto in = std::make_unique<RtMidiIn>(RtMidi::UNSPECIFIED, "Tarn");
    in->setErrorCallback(QuietErrors, nullptr);
    return in;
  } catch (const RtMidiError& e) {
    *error = "MIDI: " + e.getMessage();
  } catch (const std::exception& e) {
    *error = std::string("MIDI: ") + e.what();
  }
  return nullptr;
}
}  // namespace

bool MidiInput::ListPorts(std::vector<std::string>* names, std::string* error) {
  // A throwaway input object is created just to enumerate ports and is destroyed on return.
  std::unique_ptr<RtMidiIn> in = NewInput(error);
  if (!in) return false;
  try {
    const unsigned n = in->getPortCount();
    for (unsigned i = 0; i < n; ++i) names->push_back(in->getPortName(i));
  } catch (const RtMidiError& e) {
    *error = "MIDI: " + e.getMessage();
    return false;
  }
  return true;
}

bool MidiInput::Open(const MidiMapper& mapper, LiveQueue* queue, std::string* error) {
  // Any earlier port is torn down first, so only one callback is registered for this object.
  Close();
  // The mapper is copied by value, so later changes to the caller's mapper do not reach the open
  // input; it is set before the callback is registered because OnMessage reads it.
  mapper_ = mapper;
  queue_ = queue;
  std::unique_ptr<RtMidiIn> in = NewInput(error);
  if (!in) return false;
  try {
    if (mapper.port.empty()) {
      in->openVirtualPort("Tarn");
    } else {
      const unsigned n = in->getPortCount();
      unsigned found = n;
      // The first port whose name contains mapper.port as a substring wins; found stays n when
      // none does.
      for (unsigned i = 0; i < n && found == n; ++i)
        if (in->getPortName(i).find(mapper.port) != std::string::npos) found = i;
      if (found == n) {
        *error = "MIDI: no input port named like \"" + mapper.port + "\" (see --midi-list)";
        return false;
      }
      in->openPort(found, "Tarn");
    }
    in->ignoreTypes(true, true, true);  // no SysEx, timing or active sensing
    // RtMidi receives this as its user pointer, so the object must stay at the same address while
    // the port is open.
    in->setCallback(&MidiInput::OnMessage, this);
  } catch (const RtMidiError& e) {
    *error = "MIDI: " + e.getMessage();
    return false;
  }
  // in_ is set only after every step succeeded; on failure the local object is destroyed and the
  // input stays closed.
  in_ = std::move(in);
  return true;
}

void MidiInput::Close() {
  if (!in_) return;
  try {
    // The callback is cancelled before the port closes, so OnMessage is not entered during
    // teardown; errors are ignored so the destructor cannot throw.
    in_->cancelCallback();
    in_->closePort();
  } catch (const RtMidiError&) {
  }
  in_.reset();
}

void MidiInput::OnMessage(double, std::vector<unsigned char>* message, void* self) {
  auto* input = static_cast<MidiInput*>(self);
  // Runs on RtMidi's thread; commands reach the player only through queue_->Push.
  if (!message || !input->queue_) return;
  std::vector<LiveCommand> commands;
  input->mapper_.Map(message->data(), message->size(), &commands);
  for (LiveCommand& c : commands) input->queue_->Push(std::move(c));
}
