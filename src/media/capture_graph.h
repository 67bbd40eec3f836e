// Live video from a capture device through libavdevice. A device is written
// FORMAT:NAME with optional FFmpeg options after '?', as key=value pairs
// joined by '&':
//   v4l2:/dev/video0?video_size=640x480&framerate=30
//   lavfi:testsrc2=size=640x480:rate=30
// The device is the one the effect definition names, else the environment
// variable TARN_CAPTURE_DEVICE, else the first /dev/video* that offers video
// capture. FORMAT must be one of FFmpeg's input devices (v4l2, lavfi, x11grab,
// ...): a device name never reaches a network protocol or a file demuxer.
//
// A thread of the graph opens the device, reads and decodes its frames and
// hands the latest one over through an exchange whose lock is held only to
// swap buffers; DrawFrame (main thread) uploads it into a texture and draws
// it. A device that is missing, busy or lost is retried every 2 seconds
// without holding up the frame loop; the last frame stays on screen.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Renderer;

struct CaptureDevice {
  std::string format;   // FFmpeg input device ("v4l2", "lavfi", ...)
  std::string name;     // what the device opens ("/dev/video0", a filter graph)
  std::string options;  // "key=value&key=value"
};

// Splits FORMAT:NAME?OPTIONS; false with the reason for a text without a
// format or a name.
bool ParseCaptureDevice(const std::string& text, CaptureDevice* out, std::string* why);

// The /dev/video* nodes that offer video capture, in numeric order, written
// as devices ("v4l2:/dev/video0"); *checked receives every node looked at.
std::vector<std::string> VideoCaptureNodes(std::vector<std::string>* checked = nullptr);

class CaptureGraph {
 public:
  // `device`: the definition's device, empty when it names none.
  explicit CaptureGraph(std::string device = "");
  virtual ~CaptureGraph();
  CaptureGraph(const CaptureGraph&) = delete;
  CaptureGraph& operator=(const CaptureGraph&) = delete;

  // Opens the device (logging one "WAR: " line with the devices tried when
  // none opens) and starts the capture thread. Called once.
  void Start();
  // Draws the latest frame over the current target; before the first frame
  // the target is left as it is.
  void DrawFrame(Renderer& renderer);

  bool running = false;

  // For tests and benchmarks.
  std::string DeviceName() const;  // the device chosen ("" when none)
  int64_t FramesCaptured() const;         // frames the thread converted
  int64_t FramesShown() const;            // frames uploaded by DrawFrame
  double CaptureCpuSeconds() const;       // CPU time of the capture thread
  int32_t TextureId() const;              // -1 before the first frame

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
