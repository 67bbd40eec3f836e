// Live control of a playing show, in process on the headless display: pause
// and frame step under the virtual clock, OSC over loopback (and a flood of
// garbage), MIDI mappings, live wave analysis against tarn-wave, and --watch
// reloading a picture and a shader (and keeping them when the new file is
// broken).
#include <gtest/gtest.h>
#include <lo/lo.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <tinyxml.h>
#include <unistd.h>

#include <SDL_keycode.h>
#include <rtmidi/RtMidi.h>
#include <stb/stb_image.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>

#include "effect_classes/fx_color.h"
#include "engine/log_capture.h"
#include "engine/clock.h"
#include "media/video_writer.h"
#include "platform/display.h"
#include "platform/log.h"
#include "platform/window.h"
#include "player/live_control.h"
#include "player/midi_control.h"
#include "player/music_decoder.h"
#include "player/osc_control.h"
#include "player/player.h"
#include "player/script.h"
#include "player/script_text.h"
#include "player/show_watch.h"
#include "player/wave_analysis.h"
#include "render/renderer.h"
#include "support/temp_dir.h"

namespace {

// A show directory made by the test, played in process with a virtual clock.
struct LiveShow {
  // A temporary show directory; the script and effect files are written here.
  TempDir dir;
  Player player;
  LiveQueue queue;
  // Created in Open, before player.Open is given the relative name script.bin, and kept for the
  // life of the show.
  std::unique_ptr<InDir> in;

  // Writes the one FXColor definition and the compiled script; a script that does not compile
  // fails the test but still writes the bytes it got.
  explicit LiveShow(const std::string& scriptText) {
    dir.Write("effects/colour.xml", "<layer><effect fxclass=\"FXColor\"/></layer>");
    std::vector<uint8_t> bytes;
    std::vector<ScriptTextError> errors;
    EXPECT_TRUE(CompileScriptText(scriptText, bytes, errors)) << FormatScriptErrors("script", errors);
    dir.Write("script.bin", std::string(bytes.begin(), bytes.end()));
  }
  // False when no display can be opened (the test then skips).
  bool Open(double fps = 10.0) {
    in = std::make_unique<InDir>(dir.path());
    SetHeadless(true);
    DisplayOptions options;
    options.headless = true;
    options.seed = 1u;
    options.sound = false;
    SetDisplayOptions(options);
    // A false return here is what OPEN_OR_SKIP turns into a skip.
    if (!player.Open("script.bin", nullptr, 0.0f, false, false, false, LOG_DEBUG)) return false;
    // With the virtual clock, each Step moves the show by exactly 1/fps whatever the wall time, so
    // the tests can compare times such as 0.4 with FLOAT_EQ.
    player.engine()->SetClock(std::make_unique<VirtualClock>(fps));
    player.SetFrameRate(fps);
    player.SetLiveQueue(&queue);
    player.Start();
    return true;
  }
  // Members are destroyed in reverse order, so queue goes before player; the player is detached
  // from the queue here and stopped first.
  ~LiveShow() {
    player.SetLiveQueue(nullptr);
    player.Stop();
  }
  Engine& engine() { return *player.engine(); }
  EffectInstance* instance(int id) { return engine().FindInstance(id); }
  // Reads the back buffer and returns the pixel's low 24 bits with alpha dropped. A failed read or
  // a point outside the frame returns 0, the same value as black.
  uint32_t Pixel(int x, int y) {
    std::vector<uint32_t> px;
    int32_t w = 0, h = 0;
    if (!GetRenderer().ReadBackBuffer(&px, &w, &h) || x >= w || y >= h) return 0;
    return px[static_cast<size_t>(y) * w + x] & 0xFFFFFFu;
  }
  // Steps frames until `done` holds (at most `frames`).
  template <class F>
  bool StepUntil(F done, int frames = 200) {
    // Checks done before each step, for at most `frames` steps, then once more at the end. The 5
    // ms sleep gives threads that feed the queue, such as the OSC receiver, time to deliver.
    for (int i = 0; i < frames; ++i) {
      if (done()) return true;
      player.Step();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }
};

// Expands to a bare if, so GTEST_SKIP returns from the calling test and reports the player's own
// error.
#define OPEN_OR_SKIP(show, ...) \
  if (!(show).Open(__VA_ARGS__)) GTEST_SKIP() << "no headless display: " << (show).player.Error()

// Queues a command that carries only a kind and a value, which defaults to 0.
void Push(LiveQueue& q, LiveCommand::Kind kind, double value = 0.0) {
  LiveCommand c;
  c.kind = kind;
  c.value = value;
  q.Push(std::move(c));
}

}  // namespace

// Each listed key must map to its kind and value; the seek keys move by ±5 s and ±30 s, and an
// unmapped key such as A returns false.
TEST(LiveControl, KeysMapToSeekPauseStepAndReload) {
  struct Case { int key; LiveCommand::Kind kind; double value; } cases[] = {
      {SDLK_LEFT, LiveCommand::Kind::SeekBy, -5}, {SDLK_RIGHT, LiveCommand::Kind::SeekBy, 5},
      {SDLK_PAGEUP, LiveCommand::Kind::SeekBy, 30}, {SDLK_PAGEDOWN, LiveCommand::Kind::SeekBy, -30},
      {SDLK_HOME, LiveCommand::Kind::Home, 0}, {SDLK_SPACE, LiveCommand::Kind::TogglePause, 0},
      {SDLK_PERIOD, LiveCommand::Kind::StepFrame, 0}, {SDLK_r, LiveCommand::Kind::Reload, 0},
  };
  for (const Case& c : cases) {
    LiveCommand cmd;
    ASSERT_TRUE(KeyCommand(c.key, &cmd)) << c.key;
    EXPECT_EQ(cmd.kind, c.kind) << c.key;
    EXPECT_EQ(cmd.value, c.value) << c.key;
  }
  LiveCommand cmd;
  EXPECT_FALSE(KeyCommand(SDLK_a, &cmd));
}

TEST(LiveControl, PauseFreezesShowTimeAndTheStepKeyAdvancesOneFrame) {
  LiveShow show(
      "0 LoadEffect \"colour.xml\"\n"
      "0 SetLayer 0 0\n"
      "0.45 FadeOutLayer 0\n"
      "5 Wave 0 0 0 0 0 0\n");
  OPEN_OR_SKIP(show, 10.0);
  // At 10 fps, five steps render frames at 0, 0.1, 0.2, 0.3 and 0.4 s.
  for (int i = 0; i < 5; ++i) show.player.Step();  // frames at 0 .. 0.4
  EXPECT_FLOAT_EQ(show.engine().lastUpdateTime(), 0.4f);
  const float effectTime = show.instance(0)->effect->time;

  LiveCommand space;
  ASSERT_TRUE(KeyCommand(SDLK_SPACE, &space));
  show.queue.Push(space);
  for (int i = 0; i < 5; ++i) show.player.Step();
  EXPECT_TRUE(show.player.paused());
  EXPECT_FLOAT_EQ(show.engine().lastUpdateTime(), 0.4f);
  EXPECT_FLOAT_EQ(show.instance(0)->effect->time, effectTime);
  // Show time stays at 0.4 while paused, so the fade-out at 0.45 has not fired and the layer still
  // shows the instance.
  EXPECT_EQ(show.engine().layer(0)->current, show.instance(0)) << "the 0.45 event waits";
  EXPECT_DOUBLE_EQ(show.player.ShowTime(), 0.4f);

  // One frame step moves 0.4 to 0.5 and so crosses 0.45, which dispatches the fade-out; the effect
  // clock gains one 0.1 s frame.
  Push(show.queue, LiveCommand::Kind::StepFrame);
  show.player.Step();
  EXPECT_FLOAT_EQ(show.engine().lastUpdateTime(), 0.5f);
  EXPECT_EQ(show.engine().layer(0)->current, nullptr) << "the step dispatched the 0.45 event";
  EXPECT_NEAR(show.instance(0)->effect->time, effectTime + 0.1f, 1e-5f);
  show.player.Step();
  EXPECT_FLOAT_EQ(show.engine().lastUpdateTime(), 0.5f) << "one step, one frame";

  // The same space command that paused the show now resumes it. The first frame after resuming is
  // drawn again at 0.5, and only the next one reaches 0.6, so no time is skipped.
  show.queue.Push(space);  // play on from the frozen time
  show.player.Step();
  EXPECT_FALSE(show.player.paused());
  EXPECT_FLOAT_EQ(show.engine().lastUpdateTime(), 0.5f);
  show.player.Step();
  EXPECT_FLOAT_EQ(show.engine().lastUpdateTime(), 0.6f);
}

TEST(LiveControl, SeekBackRebuildsTheShowAndForwardReplaysIt) {
  LiveShow show(
      "0 LoadEffect \"colour.xml\"\n"
      "0 LoadEffect \"colour.xml\"\n"
      "0 SetLayer 0 0\n"
      "1 SetLayer 0 1\n"
      "2 FilterIntensity 1 0.5\n"
      "9 Wave 0 0 0 0 0 0\n");
  OPEN_OR_SKIP(show, 10.0);
  // Seeks from 0 to 3 s. Instance 1 went on the layer at 1 s, so its clock has run 2 s and the 2 s
  // intensity event has been applied.
  Push(show.queue, LiveCommand::Kind::Seek, 3.0);
  show.player.Step();
  EXPECT_FLOAT_EQ(show.engine().lastUpdateTime(), 3.0f);
  EXPECT_EQ(show.engine().layer(0)->current, show.instance(1));
  EXPECT_EQ(show.engine().layer(0)->outgoing, nullptr) << "the cross-fade settled";
  EXPECT_FLOAT_EQ(show.instance(1)->fade, 1.0f);
  EXPECT_FLOAT_EQ(show.instance(1)->filter->intensity, 0.5f);
  EXPECT_NEAR(show.instance(1)->effect->time, 2.0f, 1e-4f) << "the effect clock ran from 1 s";

  // Back to 0.5 s: the instance made at load again, the second never shown.
  Push(show.queue, LiveCommand::Kind::SeekBy, -2.0);
  Push(show.queue, LiveCommand::Kind::SeekBy, -0.5);  // seeks in a row: one seek
  show.player.Step();
  EXPECT_FLOAT_EQ(show.engine().lastUpdateTime(), 0.5f);
  EXPECT_EQ(show.engine().layer(0)->current, show.instance(0));
  EXPECT_FLOAT_EQ(show.instance(1)->filter->intensity, 1.0f);
  Push(show.queue, LiveCommand::Kind::Home);
  show.player.Step();
  EXPECT_FLOAT_EQ(show.engine().lastUpdateTime(), 0.0f);
}

TEST(LiveControl, OscOverLoopbackMovesALayerAndAParameter) {
  LiveShow show(
      "0 LoadEffect \"colour.xml\"\n"
      "0 SetLayer 0 0\n"
      "60 Wave 0 0 0 0 0 0\n");
  OPEN_OR_SKIP(show, 30.0);
  OscReceiver osc;
  std::string error;
  // Port 0 lets the receiver take a free port, which osc.port() then reports.
  ASSERT_TRUE(osc.Start("127.0.0.1", 0, &show.queue, &error)) << error;
  lo_address to = lo_address_new("127.0.0.1", std::to_string(osc.port()).c_str());
  // lo_send returns the bytes sent: "/tarn/layer" plus its terminator pads to 12 bytes and ",ii"
  // to 4, which makes 16, and the two int32 arguments add 8.
  ASSERT_EQ(lo_send(to, "/tarn/layer", "ii", 3, 0), 16 + 8);
  lo_send(to, "/tarn/effect/param", "iiiif", 0, -1, 0, 0, 0.25f);  // FXColor red
  lo_send(to, "/tarn/filter/intensity", "if", 0, 0.75f);
  // This one message is the malformed datagram counted below.
  lo_send(to, "/tarn/layer", "si", "x", 0);  // wrong types: dropped, counted
  lo_address_free(to);
  // Steps until both the layer and the intensity have arrived; UDP delivery and the receiver
  // thread set the pace, not the frame count.
  EXPECT_TRUE(show.StepUntil([&] { return show.engine().layer(3)->current != nullptr &&
                                          show.instance(0)->filter->intensity == 0.75f; }));
  EXPECT_EQ(show.engine().layer(3)->current, show.instance(0));
  EXPECT_FLOAT_EQ(static_cast<FXColor*>(show.instance(0)->effect.get())->red, 0.25f);
  EXPECT_TRUE(show.StepUntil([&] { return osc.malformed() == 1; }));
  osc.Stop();
}

// Sends 10 000 random datagrams, a third of them starting with a real address, and requires the
// show state to stay the same and every datagram to be counted as malformed.
TEST(LiveControl, OscFloodOfRandomDatagramsChangesNothing) {
  LiveShow show(
      "0 LoadEffect \"colour.xml\"\n"
      "0 SetLayer 0 0\n"
      "0 Wave 10 20 30 40 50 60\n"
      "60 Wave 0 0 0 0 0 0\n");
  OPEN_OR_SKIP(show, 30.0);
  OscReceiver osc;
  std::string error;
  ASSERT_TRUE(osc.Start("127.0.0.1", 0, &show.queue, &error)) << error;
  for (int i = 0; i < 20; ++i) show.player.Step();
  // Records layer pointers, instance 0's fade, intensity, speed, colour and blend mode, and the
  // six wave values, so any change a datagram makes shows up as a string difference.
  auto snapshot = [&] {
    std::ostringstream s;
    for (int l = 0; l < show.engine().layerCount(); ++l)
      s << show.engine().layer(l)->current << "/" << show.engine().layer(l)->outgoing << " ";
    EffectInstance* i = show.instance(0);
    auto* colour = static_cast<FXColor*>(i->effect.get());
    s << i->fade << " " << i->filter->intensity << " " << i->effect->speed << " " << colour->red << " "
      << colour->green << " " << colour->blue << " " << i->effect->output.blendMode;
    for (int w = 0; w < 6; ++w) s << " " << show.engine().wave()[w];
    return s.str();
  };
  const std::string before = snapshot();

  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(osc.port()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A fixed seed makes the flood the same on every run.
  std::mt19937 rng(2024);
  const char* prefixes[] = {"/tarn/layer", "/tarn/wave", "/tarn/effect/param", "#bundle", "/tarn/filter"};
  for (int i = 0; i < 10000; ++i) {
    // Packet sizes run from 0 to 159 bytes.
    std::vector<uint8_t> packet(rng() % 160);
    for (uint8_t& b : packet) b = static_cast<uint8_t>(rng());
    // The longest prefix, "/tarn/effect/param" with its terminator, is 19 bytes, so a packet over
    // 24 bytes always has room for it.
    if (i % 3 == 0 && packet.size() > 24) {  // a real address, then garbage
      const char* p = prefixes[rng() % 5];
      memcpy(packet.data(), p, strlen(p) + 1);
    }
    sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    // Stepping every 500 packets drains the queue while the flood goes on.
    if (i % 500 == 0) show.player.Step();
  }
  close(fd);
  // Let the receiver drain what the loopback kept.
  uint64_t seen = 0;
  // Stops after ten steps in a row, about 200 ms, with no new datagram counted.
  for (int quiet = 0; quiet < 10;) {
    show.player.Step();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    quiet = osc.received() == seen ? quiet + 1 : 0;
    seen = osc.received();
  }
  // Loopback may drop datagrams under the flood, so only more than 1000 of the 10 000 are
  // required.
  EXPECT_GT(osc.received(), 1000u);
  EXPECT_EQ(osc.malformed(), osc.received()) << "every random datagram is malformed";
  EXPECT_EQ(snapshot(), before);
  // No command reached the queue, so none can have been dropped.
  EXPECT_EQ(show.queue.dropped(), 0u);
  osc.Stop();
}

TEST(LiveControl, OscTableValidatesTypesCountsAndNames) {
  // Serialises m under path, decodes it, and frees both the buffer and m, so each message below is
  // used once and then made anew.
  auto decode = [](lo_message m, const char* path, std::vector<LiveCommand>* out, std::string* why) {
    size_t size = 0;
    void* data = lo_message_serialise(m, path, nullptr, &size);
    bool ok = DecodeOscPacket(static_cast<uint8_t*>(data), size, out, why);
    free(data);
    lo_message_free(m);
    return ok;
  };
  std::vector<LiveCommand> out;
  std::string why;
  lo_message m = lo_message_new();
  lo_message_add_int32(m, 2);
  lo_message_add_string(m, "../../etc/passwd");
  EXPECT_FALSE(decode(m, "/tarn/filter", &out, &why)) << "no directories in filter names";
  m = lo_message_new();
  lo_message_add_int32(m, 300);
  lo_message_add_int32(m, 0);
  // 300 does not fit in a byte, whose largest value is 255.
  EXPECT_FALSE(decode(m, "/tarn/layer", &out, &why)) << "a layer must fit the script's byte";
  m = lo_message_new();
  lo_message_add_int32(m, 1);
  EXPECT_FALSE(decode(m, "/tarn/speed", &out, &why)) << why;
  EXPECT_NE(why.find("does not take 1"), std::string::npos) << why;
  m = lo_message_new();
  lo_message_add_float(m, 1.5f);
  lo_message_add_int32(m, 0);
  EXPECT_FALSE(decode(m, "/tarn/layer", &out, &why)) << "1.5 is no layer";
  // None of the rejected decodes added a command.
  EXPECT_TRUE(out.empty());

  m = lo_message_new();
  lo_message_add_int32(m, 4);
  lo_message_add_int32(m, 1);
  lo_message_add_int32(m, 2);
  EXPECT_TRUE(decode(m, "/tarn/filter/param", &out, &why)) << why;
  ASSERT_EQ(out.size(), 1u);
  // FilterParam 4 1 int:2, as the script's binary form has it.
  std::vector<uint8_t> expected;
  std::vector<ScriptTextError> errors;
  ASSERT_TRUE(CompileScriptText("0 FilterParam 4 1 int:2\n", expected, errors));
  // The decoded event must equal, byte for byte, what the compiler makes of the same operation.
  EXPECT_EQ(out[0].event, expected);

  // A bundle of two messages; a bundle whose element size lies is refused.
  lo_bundle b = lo_bundle_new(LO_TT_IMMEDIATE);
  lo_message a1 = lo_message_new();
  lo_message_add_int32(a1, 1);
  lo_message a2 = lo_message_new();
  lo_bundle_add_message(b, "/tarn/fadeout", a1);
  lo_bundle_add_message(b, "/tarn/step", a2);
  size_t size = 0;
  void* data = lo_bundle_serialise(b, nullptr, &size);
  out.clear();
  EXPECT_TRUE(DecodeOscPacket(static_cast<uint8_t*>(data), size, &out, &why)) << why;
  EXPECT_EQ(out.size(), 2u);
  // A bundle starts with "#bundle" plus its terminator (8 bytes) and an 8-byte timetag, so bytes
  // 16 to 19 hold the first element's big-endian size. Setting the low byte to 0xF0 claims 240
  // bytes, more than the packet holds.
  static_cast<uint8_t*>(data)[19] = 0xF0;  // first element's size
  out.clear();
  EXPECT_FALSE(DecodeOscPacket(static_cast<uint8_t*>(data), size, &out, &why));
  EXPECT_TRUE(out.empty());
  free(data);
  // Frees the bundle together with both messages added to it.
  lo_bundle_free_recursive(b);
}

TEST(LiveControl, MidiMappingsTurnNotesAndControllersIntoScriptOperations) {
  TiXmlDocument doc;
  doc.Parse(
      "<vjplayer><midi>"
      "<map><channel>1</channel><note>36</note><do>layer</do><layer>2</layer><id>0</id></map>"
      "<map><note>37</note><do>fadeout</do><layer>2</layer></map>"
      "<map><controller>7</controller><do>intensity</do><id>0</id><min>0</min><max>2</max></map>"
      "<map><controller>8</controller><do>effectparam</do><id>0</id><param>1</param></map>"
      "<map><controller>9</controller><do>layer</do></map>"
      "<map><note>200</note><do>layer</do></map>"
      "</midi></vjplayer>");
  MidiMapper mapper;
  std::vector<std::string> warnings;
  mapper.Load(doc.FirstChild("vjplayer")->FirstChild("midi"), &warnings);
  // Of the six maps, the controller given the note-only layer action and note 200, which lies
  // above MIDI's 0–127, are rejected with warnings, which leaves four.
  EXPECT_EQ(mapper.size(), 4u);
  EXPECT_EQ(warnings.size(), 2u) << "a note action on a controller, a note out of range";

  // Status 0x90 is note on and 0xB0 a control change, and the low nibble is the channel minus one.
  // Controller 7 maps 0–127 onto min 0 and max 2, so 127 gives 2. Controller 8 has no range and
  // gives 1 for 127.
  struct Case { std::vector<uint8_t> msg; std::string expected; } cases[] = {
      {{0x90, 36, 100}, "0 SetLayer 2 0\n"},
      {{0x91, 36, 100}, ""},                        // channel 2: not mapped
      {{0x90, 36, 0}, ""},                          // note on, velocity 0 = note off
      {{0x85, 37, 64}, ""},                         // note off
      {{0x93, 37, 1}, "0 FadeOutLayer 2\n"},       // any channel
      {{0xB0, 7, 127}, "0 FilterIntensity 0 2\n"},
      {{0xB5, 7, 0}, "0 FilterIntensity 0 0\n"},
      {{0xB0, 8, 127}, "0 EffectParam 0 -1 0 1 float:1\n"},
      {{0xB0, 7}, ""},                              // truncated
  };
  for (const Case& c : cases) {
    std::vector<LiveCommand> out;
    // Map appends the commands it makes to out.
    mapper.Map(c.msg.data(), c.msg.size(), &out);
    std::vector<uint8_t> expected;
    std::vector<ScriptTextError> errors;
    // The expected bytes are whatever the compiler makes of the case's text, and the commands'
    // events, joined in order, must match them.
    ASSERT_TRUE(CompileScriptText(c.expected, expected, errors));
    std::vector<uint8_t> got;
    for (const LiveCommand& cmd : out) got.insert(got.end(), cmd.event.begin(), cmd.event.end());
    EXPECT_EQ(got, expected) << c.expected;
  }

  // Applied by the player like any live command.
  LiveShow show("0 LoadEffect \"colour.xml\"\n60 Wave 0 0 0 0 0 0\n");
  OPEN_OR_SKIP(show, 30.0);
  std::vector<LiveCommand> out;
  const uint8_t note[] = {0x90, 36, 90}, cc[] = {0xB0, 7, 127};
  mapper.Map(note, 3, &out);
  mapper.Map(cc, 3, &out);
  for (LiveCommand& c : out) show.queue.Push(std::move(c));
  show.player.Step();
  EXPECT_EQ(show.engine().layer(2)->current, show.instance(0));
  EXPECT_FLOAT_EQ(show.instance(0)->filter->intensity, 2.0f);
}

TEST(LiveControl, MidiThroughAVirtualAlsaPort) {
  // The virtual MIDI port needs the ALSA sequencer device, so the test skips without it.
  if (access("/dev/snd/seq", R_OK | W_OK) != 0)
    GTEST_SKIP() << "no ALSA sequencer here (/dev/snd/seq is missing): the virtual port cannot be made";
  MidiMapper mapper;
  MidiMapping m;
  m.number = 40;
  m.layer = 1;
  // Only the note number and layer are set; every other field of the mapping keeps its default.
  mapper.Add(m);
  LiveQueue queue;
  MidiInput input;
  std::string error;
  ASSERT_TRUE(input.Open(mapper, &queue, &error)) << error;
  // Another client of the sequencer plays the note into our port.
  std::unique_ptr<RtMidiOut> out;
  ASSERT_NO_THROW(out = std::make_unique<RtMidiOut>());
  // Starting at the port count means "not found"; the loop keeps the last port whose name contains
  // Tarn.
  unsigned port = out->getPortCount();
  for (unsigned i = 0; i < out->getPortCount(); ++i)
    if (out->getPortName(i).find("Tarn") != std::string::npos) port = i;
  ASSERT_LT(port, out->getPortCount());
  out->openPort(port);
  std::vector<unsigned char> msg = {0x90, 40, 100};
  out->sendMessage(&msg);
  std::vector<LiveCommand> got;
  // Polls for up to 100 × 10 ms, one second, until the note arrives.
  for (int i = 0; i < 100 && got.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    got = queue.TakeAll();
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].event[0], kEventSetLayer);
}

TEST(LiveControl, LiveWaveGivesTarnWavesValuesFrameByFrame) {
  // The script sets all six wave values to 255 at 0 s, so frames whose values match tarn-wave's
  // show that the live analysis is in effect.
  LiveShow show("0 LoadEffect \"colour.xml\"\n0 Wave 255 255 255 255 255 255\n60 Wave 0 0 0 0 0 0\n");
  // Three seconds of a tone that swells, then noise.
  const int rate = 44100;
  std::vector<float> music(static_cast<size_t>(rate * 3));
  std::mt19937 rng(3);
  for (size_t i = 0; i < music.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    // For 2 s a 220 Hz tone whose amplitude grows from 0 to 0.5, then uniform noise in [-0.2,
    // 0.2], since rng() % 2001 / 1000 − 1 lies in [-1, 1].
    music[i] = t < 2.0 ? static_cast<float>(0.5 * t / 2.0 * std::sin(2 * M_PI * 220 * t))
                       : static_cast<float>(0.2 * (static_cast<double>(rng() % 2001) / 1000.0 - 1.0));
  }
  std::string error;
  ASSERT_TRUE(EncodeAudioFile(show.dir.file("music.flac"), music.data(), static_cast<int64_t>(music.size()),
                              rate, 1, 4.0f, &error)) << error;
  // Only stdout is read, so messages on stderr do not disturb the parsing below.
  FILE* p = popen(("'" + std::string(TARN_BINARY_DIR) + "/tarn-wave' '" + show.dir.file("music.flac") + "'").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  ASSERT_EQ(pclose(p), 0);
  std::vector<std::array<int, 6>> events;  // tarn-wave's values at k / 20 s
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::array<int, 6> v{};
    float t;
    // Only lines that yield a time and all six values are kept.
    if (sscanf(line.c_str(), "%f Wave %d %d %d %d %d %d", &t, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 7)
      events.push_back(v);
  }
  // Three seconds at twenty events a second is 60.
  ASSERT_EQ(events.size(), 60u);

  // 20 fps makes frame k fall at k / 20 s, the time of tarn-wave's k-th event.
  OPEN_OR_SKIP(show, 20.0);
  auto analyzer = std::make_unique<WaveAnalyzer>();
  ASSERT_TRUE(analyzer->LoadFile(show.dir.file("music.flac"), &error)) << error;
  show.player.SetLiveWave(std::move(analyzer));
  // Each frame's six values must equal tarn-wave's bytes scaled by 1/255 exactly, not merely
  // nearly.
  for (size_t k = 0; k < events.size(); ++k) {
    show.player.Step();  // frame k at k / 20 s
    for (int i = 0; i < 6; ++i)
      ASSERT_EQ(show.engine().wave()[i], static_cast<float>(events[k][i]) * (1.0f / 255.0f))
          << "frame " << k << " value " << i;
  }
}

namespace {
// A tint shader whose %s is replaced by a brightness factor, so a reload can be seen in the centre
// pixel.
const char* kWatchedFx =
    "float4 Tint : VAR1;\n"
    "sampler2D Source : register(s0);\n"
    "float4 Main(float2 uv : TEXCOORD0) : COLOR { return float4(tex2D(Source, uv).rgb * %s, 1); }\n"
    "technique T { pass P { PixelShader = compile ps_2_0 Main(); ZEnable = false; CullMode = None; } }\n";

// Fills the template into a 1024-byte buffer, which is enough for the template and a short factor.
std::string Fx(const char* factor) {
  char text[1024];
  snprintf(text, sizeof text, kWatchedFx, factor);
  return text;
}

// Makes a 16 × 16 picture of one ARGB colour with a row stride of 64 bytes (16 pixels of 4 bytes
// each).
void WritePicture(const std::string& path, uint32_t argb) {
  std::vector<uint32_t> px(16 * 16, argb);
  ASSERT_TRUE(WritePngFrame(path + ".tmp", reinterpret_cast<const uint8_t*>(px.data()), 16, 16, 64));
  std::filesystem::rename(path + ".tmp", path);  // as editors save: whole or not at all
}
}  // namespace

// Steps through, in order: a changed picture, a broken picture, a changed shader, a broken shader,
// a changed definition, and a definition that does not parse. Each step checks the centre pixel or
// the effect type and the log.
TEST(LiveControl, WatchReloadsAChangedPictureAndShaderAndKeepsThemWhenBroken) {
  LiveShow show(
      "0 LoadEffect \"picture.xml\"\n"
      "0 SetFilter 0 \"tinted.xml\"\n"
      "0 EffectParam 0 0 0 0 int:3\n"  // stretch the picture over the screen
      "0 SetLayer 0 0\n"
      "600 Wave 0 0 0 0 0 0\n");
  show.dir.Write("effects/picture.xml",
                 "<layer><effect fxclass=\"FXImage\"><fxfile>../pic.png</fxfile></effect></layer>");
  WritePicture(show.dir.file("pic.png"), 0xFFFF0000u);
  show.dir.Write("filters/tinted.xml",
                 "<filter filterclass=\"FilterShader\"><shader>tinted.fx</shader></filter>");
  show.dir.Write("filters/tinted.fx", Fx("1.0"));
  // Made before Open so it captures messages from the whole run.
  LogCapture log;
  OPEN_OR_SKIP(show, 30.0);
  ShowWatcher watcher;
  ASSERT_TRUE(watcher.Start("script.bin", &show.queue, 0));
  // Each frame polls the watcher first, so a reload it queues is applied by the step that follows.
  auto frame = [&] {
    watcher.Poll();
    show.player.Step();
    return show.Pixel(320, 240);
  };
  // Steps up to 100 frames, 10 ms apart, until the centre pixel equals want, and returns the last
  // pixel read even when it never does.
  auto settle = [&](uint32_t want) {
    uint32_t got = 0;
    for (int i = 0; i < 100 && (got = frame()) != want; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return got;
  };
  // Opaque red 0xFFFF0000 at factor 1.0 shows as 0xFF0000 once alpha is masked off.
  ASSERT_EQ(settle(0xFF0000u), 0xFF0000u);

  WritePicture(show.dir.file("pic.png"), 0xFF00FF00u);
  EXPECT_EQ(settle(0x00FF00u), 0x00FF00u) << "the changed picture";
  EXPECT_TRUE(log.Contains("INF: Reloaded the picture")) << log.Text();

  // Written in place rather than renamed, so the watcher sees a file that does not decode.
  show.dir.Write("pic.png", "not a picture at all");
  for (int i = 0; i < 20; ++i) frame();
  EXPECT_EQ(frame(), 0x00FF00u) << "a broken picture keeps the old one";
  EXPECT_TRUE(log.Contains("does not load; keeping the previous version")) << log.Text();

  show.dir.Write("filters/tinted.fx", Fx("0.5"));
  // Factor 0.5 on green 255 gives about 127.5, which may land on 0x7F or 0x80, hence the check
  // within one below rather than an exact value.
  const uint32_t half = settle(0x008000u);
  EXPECT_NEAR(static_cast<int>((half >> 8) & 0xFF), 0x80, 1) << std::hex << half;
  EXPECT_TRUE(log.Contains("INF: Reloaded the shader")) << log.Text();

  // The old shader must stay, so green remains near 0x80.
  show.dir.Write("filters/tinted.fx", "float4 Main( : COLOR { syntax error");
  for (int i = 0; i < 20; ++i) frame();
  EXPECT_NEAR(static_cast<int>((frame() >> 8) & 0xFF), 0x80, 1) << "a broken shader keeps the old one";
  EXPECT_TRUE(log.Contains("the shader")) << log.Text();

  // A changed definition reloads the show at the current time.
  const float before = show.engine().lastUpdateTime();
  show.dir.Write("effects/picture.xml",
                 "<layer><effect fxclass=\"FXColor\"/></layer>");
  // The pixel from settle is not checked; only the log and the new effect type are.
  settle(0x808080u);
  EXPECT_TRUE(log.Contains("INF: Reloaded the script and the definitions")) << log.Text();
  EXPECT_GE(show.engine().lastUpdateTime(), before);
  EXPECT_NE(dynamic_cast<FXColor*>(show.instance(0)->effect.get()), nullptr);
  // A definition that does not parse keeps the show as it is.
  show.dir.Write("effects/picture.xml", "<layer><effect");
  for (int i = 0; i < 20; ++i) frame();
  EXPECT_TRUE(log.Contains("does not parse")) << log.Text();
  EXPECT_NE(dynamic_cast<FXColor*>(show.instance(0)->effect.get()), nullptr);
}

namespace {
// Runs cmd with stderr folded in. If popen fails, the read loop is skipped and the status becomes
// -1 through WIFEXITED on -1.
std::string RunTool(const std::string& cmd, int* status) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = p ? pclose(p) : -1;
  *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

// Largest channel difference between two PNG frames outside the overlay
// (frame rate and clock, top left), or -1 when one cannot be read.
int FrameDifference(const std::string& a, const std::string& b) {
  int wa, ha, ca, wb, hb, cb;
  // Both pictures are loaded as three channels, whatever they hold in the file.
  unsigned char* pa = stbi_load(a.c_str(), &wa, &ha, &ca, 3);
  unsigned char* pb = stbi_load(b.c_str(), &wb, &hb, &cb, 3);
  int worst = -1;
  if (pa && pb && wa == wb && ha == hb) {
    worst = 0;
    for (int y = 0; y < ha; ++y)
      for (int x = 0; x < wa; ++x) {
        // Skips the 140 × 60 corner where the overlay is drawn.
        if (x < 140 && y < 60) continue;
        for (int c = 0; c < 3; ++c) {
          const size_t i = (static_cast<size_t>(y) * wa + x) * 3 + c;
          worst = std::max(worst, std::abs(pa[i] - pb[i]));
        }
      }
  }
  stbi_image_free(pa);
  stbi_image_free(pb);
  return worst;
}
}  // namespace

// Renders 0 to 54.5 s at 1 fps, giving frames 000 to 054, the frame at n s named n. Each run
// started at t for 1.5 s gives 000 at t and 001 at t + 1, which is compared with reference frame t
// + 1, allowing a channel difference of at most 2.
TEST(LiveControl, DemoStartedAtTGivesTheFrameOfARenderFromZeroAtTPlusOne) {
  TempDir out;
  const std::string player = std::string("SDL_AUDIODRIVER=dummy '") + TARN_BINARY_DIR + "/tarn-player' ";
  const std::string demo = std::string(" '") + TARN_SOURCE_DIR + "/examples/demo'";
  int status = 0;
  // One frame a second keeps the reference render short.
  std::string log = RunTool(player + "--render '" + out.file("ref/%03d.png") + "' --fps 1 --seed 7 --duration 54.5" + demo, &status);
  ASSERT_EQ(status, 0) << log;
  // With t = 53 the reference frame needed is 054, the last one the 54.5 s render makes.
  for (int t : {8, 38, 53}) {
    const std::string dir = "start" + std::to_string(t);
    log = RunTool(player + "--render '" + out.file(dir + "/%03d.png") + "' --fps 1 --seed 7 --duration 1.5 --start " +
                      std::to_string(t) + demo, &status);
    ASSERT_EQ(status, 0) << log;
    char ref[32];
    snprintf(ref, sizeof ref, "ref/%03d.png", t + 1);
    const int diff = FrameDifference(out.file(ref), out.file(dir + "/001.png"));
    EXPECT_GE(diff, 0) << "frames missing at " << t;
    EXPECT_LE(diff, 2) << "the frame at " << t + 1 << " s differs after --start " << t;
  }
}
