// CaptureGraph and FXCapture through libavdevice's lavfi test sources: the
// device text, frames arriving and drawn, missing and lost devices, and
// stopping while frames arrive.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "effect_classes/fx_capture.h"
#include "engine/headless_renderer.h"
#include "engine/log_capture.h"
#include "framework/effect_factory.h"
#include "media/capture_graph.h"
#include "render/gfx/device.h"
#include "render/resource_cache.h"

namespace {

using namespace std::chrono_literals;

// Wraps the device text in an FXCapture effect definition and loads it. A failed Load is recorded
// as a non-fatal expectation and the effect is still returned, so the caller's later checks show
// what went wrong. The text goes into the XML as it stands.
std::unique_ptr<FXCapture> LoadCapture(const std::string& device) {
  TiXmlDocument doc;
  const std::string xml =
      "<effect fxclass=\"FXCapture\"><device>" + device + "</device></effect>";
  doc.Parse(xml.c_str());
  auto fx = std::make_unique<FXCapture>();
  EXPECT_TRUE(fx->Load(doc.FirstChildElement("effect")));
  return fx;
}

// Renders until `done` holds or `limit` passes; true when it held.
template <class F>
bool RenderUntil(FXCapture& fx, Renderer& r, F done, std::chrono::milliseconds limit = 5000ms) {
  // The deadline is fixed once. Each pass renders before testing `done`, so the check sees the
  // state that render left, and the 5 ms sleep gives the capture side time between passes.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    fx.Render(r);
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// Reads the effect's output texture back as 0xAARRGGBB pixels; the result is empty when the
// texture or its surface is absent.
std::vector<uint32_t> TargetPixels(FXCapture& fx, Renderer& r) {
  r.SetRenderTarget(-1);
  std::vector<uint32_t> px;
  Texture* t = GetResourceCache()->GetTexture(fx.output.textureId);
  if (t && t->surface) t->surface->ReadPixels(&px);
  return px;
}

// Each search resumes one character past the last match, so overlapping matches count: "aa" in
// "aaa" gives 2.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A 64 x 48 test pattern at 30 frames a second; FramesArriveAndAreDrawn checks that the frame
// texture has exactly this size.
const char* kSource = "lavfi:testsrc2=size=64x48:rate=30";

}  // namespace

// Per the table, the text splits at its first colon into format and name, so a lavfi filter keeps
// its own colons, and a question mark starts the options. No colon, an empty format or an empty
// name is refused.
TEST(CaptureDeviceText, FormatNameAndOptions) {
  struct {
    const char* text;
    bool ok;
    const char* format;
    const char* name;
    const char* options;
  } cases[] = {
      {"v4l2:/dev/video0?video_size=640x480&framerate=30", true, "v4l2", "/dev/video0",
       "video_size=640x480&framerate=30"},
      {"lavfi:testsrc2=size=640x480:rate=30", true, "lavfi", "testsrc2=size=640x480:rate=30", ""},
      {"v4l2:/dev/video1", true, "v4l2", "/dev/video1", ""},
      {"/dev/video0", false, "", "", ""},
      {":/dev/video0", false, "", "", ""},
      {"v4l2:", false, "", "", ""},
      {"v4l2:?framerate=30", false, "", "", ""},
  };
  for (auto c : cases) {
    CaptureDevice d;
    std::string why;
    ASSERT_EQ(ParseCaptureDevice(c.text, &d, &why), c.ok) << c.text;
    // On refusal only the reason is checked; the fields of `d` are not looked at.
    if (!c.ok) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    EXPECT_EQ(d.format, c.format);
    EXPECT_EQ(d.name, c.name);
    EXPECT_EQ(d.options, c.options);
  }
}

TEST(Capture, FramesArriveAndAreDrawn) {
  REQUIRE_RENDERER(renderer);
  LogCapture log;
  auto fx = LoadCapture(kSource);
  // The factory must build an FXCapture from the lowercase class name.
  EXPECT_NE(dynamic_cast<FXCapture*>(CreateEffect("fxcapture").get()), nullptr);
  EXPECT_EQ(fx->graph()->DeviceName(), kSource);
  fx->Activate();
  CaptureGraph* g = fx->graph();
  ASSERT_TRUE(RenderUntil(*fx, *renderer, [&] { return g->FramesShown() >= 3; })) << log.Text();
  Texture* frame = GetResourceCache()->GetTexture(g->TextureId());
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->width, 64);
  EXPECT_EQ(frame->height, 48);
  // The test pattern covers the whole target, opaque and coloured.
  const std::vector<uint32_t> px = TargetPixels(*fx, *renderer);
  // The target is 640 x 480 while the frame is 64 x 48, so the frame is stretched over the whole
  // target.
  ASSERT_EQ(px.size(), 640u * 480u);
  size_t coloured = 0;
  for (uint32_t p : px) {
    ASSERT_EQ(p >> 24, 0xFFu);
    if ((p & 0xFFFFFF) != 0) ++coloured;
  }
  EXPECT_GT(coloured, px.size() / 2);
  // No warning may be logged on the way to three shown frames.
  EXPECT_EQ(log.Text().find("WAR:"), std::string::npos) << log.Text();
}

TEST(Capture, AMissingDeviceLoadsDrawsNothingAndWarnsOnce) {
  REQUIRE_RENDERER(renderer);
  LogCapture log;
  auto fx = LoadCapture("v4l2:/dev/video-tarn-missing");
  // A device that cannot be opened still leaves the effect loaded.
  ASSERT_TRUE(fx->loaded);
  fx->Activate();
  // A colour the capture must leave alone.
  renderer->SetRenderTarget(fx->output.textureId);
  renderer->Clear(true, false, 0xFF204060u, 1.0f);
  const auto until = std::chrono::steady_clock::now() + 2500ms;  // past one retry
  while (std::chrono::steady_clock::now() < until) {
    fx->Render(*renderer);
    std::this_thread::sleep_for(20ms);
  }
  const std::vector<uint32_t> px = TargetPixels(*fx, *renderer);
  ASSERT_FALSE(px.empty());
  for (uint32_t p : px) ASSERT_EQ(p, 0xFF204060u);
  EXPECT_EQ(fx->graph()->FramesCaptured(), 0);
  const std::string text = log.Text();
  // Retries during the 2.5 s must not repeat the warning: one warning line, naming the device
  // once.
  EXPECT_EQ(Count(text, "WAR: "), 1u) << text;
  EXPECT_EQ(Count(text, "v4l2:/dev/video-tarn-missing"), 1u) << text;
}

TEST(Capture, DevicesThatCannotBeOpenedSayWhy) {
  struct { const char* device; const char* why; } cases[] = {
      {"matroska:/etc/hostname", "\"matroska\" is not a capture device format"},
      {"http://example.invalid/stream", "\"http\" is not a capture device format"},
      {"lavfi:testsrc2?framerate", "bad option \"framerate\""},
      {"/dev/video0", "no FORMAT: before the device name"},
  };
  for (auto c : cases) {
    // A fresh log for each case keeps the one-warning count to that device alone.
    LogCapture log;
    CaptureGraph g(c.device);
    g.Start();
    EXPECT_TRUE(log.Contains(c.why)) << c.device << ": " << log.Text();
    EXPECT_EQ(Count(log.Text(), "WAR: "), 1u);
  }
}

TEST(Capture, TheEnvironmentNamesTheDeviceWhenTheDefinitionDoesNot) {
  // The variable is set across both construction and Start, so the test holds whichever of the two
  // reads it.
  setenv("TARN_CAPTURE_DEVICE", kSource, 1);
  CaptureGraph g;
  g.Start();
  unsetenv("TARN_CAPTURE_DEVICE");
  EXPECT_EQ(g.DeviceName(), kSource);
  // Nothing renders here: the captured count has to rise through the graph alone.
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (g.FramesCaptured() == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(5ms);
  EXPECT_GT(g.FramesCaptured(), 0);
}

TEST(Capture, ALostDeviceKeepsTheLastFrameAndComesBack) {
  REQUIRE_RENDERER(renderer);
  LogCapture log;
  // A source that ends after 0.3 s, like a camera pulled out; reopening it
  // starts it again, like the camera plugged back in.
  auto fx = LoadCapture("lavfi:testsrc2=size=64x48:rate=30:duration=0.3");
  fx->Activate();
  CaptureGraph* g = fx->graph();
  // The warning marks the end of the source; the frames captured up to then are kept as `before`.
  ASSERT_TRUE(RenderUntil(*fx, *renderer, [&] { return log.Contains("WAR: Capture device"); }));
  const int64_t before = g->FramesCaptured();
  EXPECT_GT(before, 0);
  const std::vector<uint32_t> last = TargetPixels(*fx, *renderer);
  // One more render after the loss must leave the target's pixels unchanged.
  fx->Render(*renderer);
  EXPECT_EQ(TargetPixels(*fx, *renderer), last) << "the last frame stays";
  ASSERT_TRUE(RenderUntil(*fx, *renderer, [&] { return g->FramesCaptured() > before; }, 4000ms));
  // Losing the device and getting it back logs one warning in all.
  EXPECT_EQ(Count(log.Text(), "WAR: "), 1u) << log.Text();
}

TEST(Capture, DestroyingWhileFramesArriveStopsTheThread) {
  REQUIRE_RENDERER(renderer);
  // Each round waits for one more frame than the last (2, 3, 4, then 5), so destruction falls at a
  // different point of the stream. The wait's result is not checked.
  for (int i = 0; i < 4; ++i) {
    auto fx = LoadCapture("lavfi:testsrc2=size=320x240:rate=120");
    fx->Activate();
    CaptureGraph* g = fx->graph();
    RenderUntil(*fx, *renderer, [&] { return g->FramesCaptured() >= 2 + i; });
    const auto t0 = std::chrono::steady_clock::now();
    fx.reset();
    // Destroying the effect while frames are still arriving must return in under a second.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  }
}

// Many frames exchanged while the main thread draws as fast as it can; run
// this under ThreadSanitizer to check the exchange.
TEST(Capture, TheExchangeUnderLoad) {
  REQUIRE_RENDERER(renderer);
  auto fx = LoadCapture("lavfi:testsrc2=size=32x24:rate=400");
  fx->Activate();
  CaptureGraph* g = fx->graph();
  EXPECT_TRUE(RenderUntil(*fx, *renderer, [&] { return g->FramesShown() >= 60; }, 8000ms));
  // Shown frames cannot outnumber captured ones.
  EXPECT_GE(g->FramesCaptured(), g->FramesShown());
}
