/*
 * Captures live video on a worker thread and shows the newest frame on the main thread. Start
 * tries the devices once on the calling thread, then Run loops: it reopens a missing device every
 * retry interval, reads packets without blocking, decodes them, paces them by their timestamps and
 * converts each picture to BGRA in Publish. Publish and DrawFrame share the exchange mutex only to
 * swap Frame buffers, bump a serial and hand over queued log lines, so the thread's messages are
 * printed by DrawFrame or the destructor. The destructor sets stop, wakes any sleep and joins
 * before releasing the device and the texture.
 */
#include "media/capture_graph.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

extern "C" {
#include <libavdevice/avdevice.h>
}

#include "framework/render_access.h"
#include "media/ffmpeg_util.h"
#include "media/video_draw.h"
#include "platform/log.h"

namespace {

using Clock = std::chrono::steady_clock;

// Pause between attempts to open a missing or lost device; the warning texts say 2 seconds, so
// they must change with it.
constexpr auto kRetryInterval = std::chrono::seconds(2);
// A device that delivers nothing for this long counts as lost.
constexpr auto kSilenceLimit = std::chrono::seconds(5);
// How long the thread sleeps when a non-blocking device has no frame yet.
constexpr auto kPollInterval = std::chrono::milliseconds(4);

// The input device of that name, or null: only capture devices are accepted.
const AVInputFormat* FindDevice(const std::string& name) {
  // Registers libavdevice's formats before the name is looked up.
  avdevice_register_all();
  const AVInputFormat* wanted = av_find_input_format(name.c_str());
  // A name that is a demuxer but not a video input device, such as a file format, is refused
  // because it must appear in libavdevice's list of video inputs.
  if (!wanted) return nullptr;
  for (const AVInputFormat* f = av_input_video_device_next(nullptr); f;
       f = av_input_video_device_next(f))
    if (f == wanted) return f;
  return nullptr;
}

// Whether a node reports video capture. It is opened non-blocking so a busy device does not stall,
// and when the driver sets V4L2_CAP_DEVICE_CAPS the node's own device_caps are used instead of the
// capabilities of the whole device.
bool OffersCapture(const std::string& node) {
  const int fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  v4l2_capability cap{};
  bool capture = false;
  if (ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps
                                                                    : cap.capabilities;
    capture = (caps & V4L2_CAP_VIDEO_CAPTURE) != 0;
  }
  close(fd);
  return capture;
}

// CPU time this thread has used, in nanoseconds; Run reports the difference from its own start.
int64_t ThreadCpuNanoseconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

// Splits at the first ':' and then at the first '?' after it:
// "lavfi:testsrc2=size=640x480:rate=30" gives format "lavfi" and name
// "testsrc2=size=640x480:rate=30" with no options, since later colons stay in the name. A leading
// ':' or an empty name fails, and out may already be partly filled then.
bool ParseCaptureDevice(const std::string& text, CaptureDevice* out, std::string* why) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0) {
    *why = "no FORMAT: before the device name";
    return false;
  }
  out->format = text.substr(0, colon);
  std::string rest = text.substr(colon + 1);
  const size_t question = rest.find('?');
  out->options = question == std::string::npos ? "" : rest.substr(question + 1);
  out->name = rest.substr(0, question);
  if (out->name.empty()) {
    *why = "no device name after " + out->format + ":";
    return false;
  }
  return true;
}

std::vector<std::string> VideoCaptureNodes(std::vector<std::string>* checked) {
  std::vector<int> numbers;
  if (DIR* dir = opendir("/dev")) {
    while (dirent* e = readdir(dir)) {
      const char* n = e->d_name;
      // Only "video" followed by one to five digits is kept, so "video0" passes while "video",
      // "video-x" or a six-digit suffix does not; the length cap keeps atoi within int.
      if (strncmp(n, "video", 5) != 0 || !n[5]) continue;
      bool digits = true;
      for (const char* p = n + 5; *p; ++p) digits = digits && *p >= '0' && *p <= '9';
      if (digits && strlen(n + 5) < 6) numbers.push_back(atoi(n + 5));
    }
    closedir(dir);
  }
  // Sorted as numbers so video10 comes after video2, which neither readdir's order nor a string
  // sort guarantees.
  std::sort(numbers.begin(), numbers.end());
  std::vector<std::string> found;
  for (int n : numbers) {
    const std::string node = "/dev/video" + std::to_string(n);
    // Every node is recorded as checked, capture or not, so the warning can list it.
    if (checked) checked->push_back("v4l2:" + node);
    if (OffersCapture(node)) found.push_back("v4l2:" + node);
  }
  return found;
}

struct CaptureGraph::Impl {
  // bgra holds width x height x 4 bytes with no row padding, as Publish writes it and DrawFrame
  // copies it.
  struct Frame {
    int width = 0, height = 0;
    std::vector<uint8_t> bgra;  // top row first, 4 bytes a pixel
  };

  std::string configured;  // the definition's device
  std::string device;      // the device in use or last tried (guarded by exchange)
  // Set only by the destructor; read by Run, by Sleep's predicate and by FFmpeg through
  // Interrupted.
  std::atomic<bool> stop{false};
  std::thread thread;
  std::mutex waitMutex;  // for interruptible sleeps of the thread
  std::condition_variable wake;

  // Owned by the thread once it runs (by Start before).
  AvInput input;
  AvCodec codec;
  int stream = -1;
  AvSws sws;
  bool warned = false;  // one "WAR: " line until the device works again

  // The exchange.
  std::mutex exchange;
  // latest holds the newest converted frame until DrawFrame takes it; spare is a buffer DrawFrame
  // hands back for reuse; serial counts published frames so DrawFrame can tell a new one from one
  // already shown.
  std::unique_ptr<Frame> latest, spare;
  uint64_t serial = 0;
  // Log lines from the thread, printed by DrawFrame or by the destructor.
  std::deque<std::string> messages;

  // Main thread.
  uint64_t shownSerial = 0;
  // Resource cache id of the upload texture, -1 until one exists; its size follows the last frame
  // uploaded.
  int32_t texture = -1;
  int textureWidth = 0, textureHeight = 0;
  // Counters read by the accessors from any thread; cpuNs is refreshed on every pass of Run's
  // loop.
  std::atomic<int64_t> captured{0}, shown{0}, cpuNs{0};

  // FFmpeg's interrupt callback: returning 1 makes a blocking open or read give up once the graph
  // is stopping.
  static int Interrupted(void* self) {
    return static_cast<Impl*>(self)->stop.load(std::memory_order_relaxed) ? 1 : 0;
  }

  void Queue(const std::string& text) {
    std::lock_guard<std::mutex> lock(exchange);
    messages.push_back(text);
  }

  // Sleeps up to `d`; false when the graph is stopping.
  template <class D>
  bool Sleep(D d) {
    std::unique_lock<std::mutex> lock(waitMutex);
    // wait_for with a predicate returns true when stop became set and false on timeout, hence the
    // negation.
    return !wake.wait_for(lock, d, [&] { return stop.load(); });
  }

  // The devices to try, in order, and what was looked at (for the warning).
  std::vector<std::string> Candidates(std::vector<std::string>* tried) const {
    // At most one device is tried: the definition's, else the environment's, else the
    // lowest-numbered capture node, since the list is cut to one entry.
    if (!configured.empty()) {
      tried->push_back(configured);
      return {configured};
    }
    const char* env = getenv("TARN_CAPTURE_DEVICE");
    if (env && *env) {
      tried->push_back(env);
      return {env};
    }
    std::vector<std::string> nodes = VideoCaptureNodes(tried);
    // A placeholder keeps the warning meaningful when /dev has no video node at all.
    if (tried->empty()) tried->push_back("no /dev/video* device");
    if (nodes.size() > 1) nodes.resize(1);
    return nodes;
  }

  // Fills input, codec and stream only once every step has succeeded; on an early return the local
  // owners free what was made and the members stay untouched.
  bool OpenDevice(const std::string& text, std::string* why) {
    CaptureDevice d;
    if (!ParseCaptureDevice(text, &d, why)) return false;
    const AVInputFormat* format = FindDevice(d.format);
    if (!format) {
      *why = "\"" + d.format + "\" is not a capture device format";
      return false;
    }
    AVDictionary* opts = nullptr;
    std::string bad;
    if (!ParseAvOptions(d.options, &opts, &bad)) {
      av_dict_free(&opts);
      *why = "bad option \"" + bad + "\"";
      return false;
    }
    AVFormatContext* ctx = avformat_alloc_context();
    // Non-blocking reads make av_read_frame return EAGAIN when no frame waits, which Run turns
    // into polling; the interrupt callback lets the destructor end a blocking open.
    ctx->flags |= AVFMT_FLAG_NONBLOCK;
    ctx->interrupt_callback = {&Interrupted, this};
    const int r = avformat_open_input(&ctx, d.name.c_str(), format, &opts);
    av_dict_free(&opts);
    if (r < 0) {  // avformat_open_input frees the context on failure
      *why = AvError(r);
      return false;
    }
    // From here on the owner holds the context, so every later failure closes it.
    AvInput in(ctx);
    int found = -1;
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
      if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        found = int(i);
        break;
      }
    if (found < 0) {
      *why = "no video stream";
      return false;
    }
    const AVCodecParameters* par = ctx->streams[found]->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
    AvCodec c{decoder ? avcodec_alloc_context3(decoder) : nullptr};
    if (!c || avcodec_parameters_to_context(c.get(), par) < 0 ||
        avcodec_open2(c.get(), decoder, nullptr) < 0) {
      *why = "no decoder for its frames";
      return false;
    }
    input = std::move(in);
    codec = std::move(c);
    stream = found;
    return true;
  }

  // Tries the candidates; logs (or queues) one warning while none works.
  bool TryOpen(bool fromThread) {
    std::vector<std::string> tried;
    std::vector<std::string> candidates = Candidates(&tried);
    std::string reasons;
    for (const std::string& c : candidates) {
      std::string why;
      SetDevice(c);
      if (OpenDevice(c, &why)) {
        if (warned) {
          const std::string text = "INF: Capture device " + c + " is running again\n";
          fromThread ? Queue(text) : LogPrintf("%s", text.c_str());
        }
        warned = false;
        return true;
      }
      // Each failure adds "device (reason)", separated by commas, for the warning.
      reasons += (reasons.empty() ? "" : ", ") + c + " (" + why + ")";
    }
    // With no candidates the warning lists every node checked instead.
    if (candidates.empty()) {
      SetDevice("");
      for (const std::string& t : tried) reasons += (reasons.empty() ? "" : ", ") + t;
      reasons += ": none offers video capture";
    }
    // warned stays set until a device opens, so the retries every interval add no further lines.
    if (!warned) {
      warned = true;
      const std::string text =
          "WAR: No capture device could be opened; tried " + reasons + "; retrying every 2 seconds\n";
      fromThread ? Queue(text) : LogPrintf("%s", text.c_str());
    }
    return false;
  }

  void SetDevice(const std::string& d) {
    std::lock_guard<std::mutex> lock(exchange);
    device = d;
  }
  std::string Device() {
    std::lock_guard<std::mutex> lock(exchange);
    return device;
  }

  void CloseDevice() {
    codec.reset();
    input.reset();
    // The scaler is dropped too, so the next device starts without one.
    sws.reset();
  }

  // Converts into the thread's work buffer outside the lock, then swaps it with latest under the
  // lock. If DrawFrame has not taken the previous latest, that becomes the next work buffer;
  // otherwise the spare DrawFrame returned is used, or a new buffer is allocated on the next call.
  // Two buffers cycle between the thread and DrawFrame with no copy under the lock.
  void Publish(const AVFrame* f, std::unique_ptr<Frame>* work) {
    if (!*work) *work = std::make_unique<Frame>();
    Frame& w = **work;
    w.width = f->width;
    w.height = f->height;
    w.bgra.resize(size_t(f->width) * size_t(f->height) * 4);
    // sws_getCachedContext reuses the context while size and format stay the same and builds a new
    // one otherwise; release hands it the old pointer so the owner does not free it a second time.
    sws.reset(sws_getCachedContext(sws.release(), f->width, f->height, AVPixelFormat(f->format),
                                   f->width, f->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr,
                                   nullptr, nullptr));
    // A frame that cannot be converted is not published; latest and serial stay as they were.
    if (!sws) return;
    uint8_t* planes[4] = {w.bgra.data(), nullptr, nullptr, nullptr};
    int strides[4] = {f->width * 4, 0, 0, 0};
    if (sws_scale(sws.get(), f->data, f->linesize, 0, f->height, planes, strides) <= 0) return;
    std::lock_guard<std::mutex> lock(exchange);
    std::swap(*work, latest);
    serial++;
    if (!*work) *work = std::move(spare);
    captured++;
  }

  void Run() {
    const int64_t cpuStart = ThreadCpuNanoseconds();
    AvPacket packet{av_packet_alloc()};
    AvFrame frame{av_frame_alloc()};
    std::unique_ptr<Frame> work;
    Clock::time_point lastPacket = Clock::now();
    // Pacing: sources that are not live (lavfi) would otherwise run flat out.
    bool paced = false;
    Clock::time_point wall0;
    double pts0 = 0.0;
    while (!stop) {
      cpuNs = ThreadCpuNanoseconds() - cpuStart;
      // No device: wait one retry interval, ending early when stopping, then try again; success
      // restarts the silence clock and the pacing.
      if (!input) {
        if (!Sleep(kRetryInterval)) break;
        if (TryOpen(true)) {
          lastPacket = Clock::now();
          paced = false;
        }
        continue;
      }
      const int r = av_read_frame(input.get(), packet.get());
      // EAGAIN from the non-blocking read: after kSilenceLimit without any packet the device
      // counts as lost, else poll again shortly.
      if (r == AVERROR(EAGAIN)) {
        if (Clock::now() - lastPacket > kSilenceLimit) {
          Lost("no frames for 5 seconds");
          continue;
        }
        if (!Sleep(kPollInterval)) break;
        continue;
      }
      // A read that stop interrupted ends the loop without a warning; any other error, or the end
      // of the stream, loses the device.
      if (r < 0) {
        if (stop) break;
        Lost(r == AVERROR_EOF ? "the device ended" : AvError(r));
        continue;
      }
      // Any packet, even one of another stream, shows that the device is alive.
      lastPacket = Clock::now();
      if (packet->stream_index != stream) {
        av_packet_unref(packet.get());
        continue;
      }
      int s = avcodec_send_packet(codec.get(), packet.get());
      av_packet_unref(packet.get());
      if (s < 0 && s != AVERROR(EAGAIN)) continue;  // a damaged frame: wait for the next
      while (avcodec_receive_frame(codec.get(), frame.get()) == 0) {
        const AVRational tb = input->streams[stream]->time_base;
        const int64_t ts = frame->best_effort_timestamp;
        // pts0 and wall0 tie a stream time to a wall time, and a frame ahead of the elapsed wall
        // time waits the difference. Example: anchored at pts 10.0, a frame at pts 10.5 that
        // arrives 0.3 s later sleeps 0.2 s. A gap over one second either way re-anchors instead of
        // sleeping or catching up.
        if (ts != AV_NOPTS_VALUE && tb.den > 0) {
          const double pts = double(ts) * tb.num / tb.den;
          const Clock::time_point now = Clock::now();
          const double ahead =
              paced ? pts - pts0 - std::chrono::duration<double>(now - wall0).count() : 0.0;
          if (!paced || ahead > 1.0 || ahead < -1.0) {
            paced = true;
            wall0 = now;
            pts0 = pts;
          } else if (ahead > 0.0 && !Sleep(std::chrono::duration<double>(ahead))) {
            break;
          }
        }
        Publish(frame.get(), &work);
        av_frame_unref(frame.get());
      }
    }
    cpuNs = ThreadCpuNanoseconds() - cpuStart;
    CloseDevice();
  }

  // Closes the device so the next pass of Run retries opening; latest is kept, so the last picture
  // stays. The warning is queued because Lost runs on the thread.
  void Lost(const std::string& why) {
    CloseDevice();
    if (!warned) {
      warned = true;
      Queue("WAR: Capture device " + Device() + " stopped (" + why +
            "); the last frame stays, retrying every 2 seconds\n");
    }
  }
};

CaptureGraph::CaptureGraph(std::string device) : impl_(std::make_unique<Impl>()) {
  impl_->configured = std::move(device);
}

// Taking and releasing waitMutex between setting stop and notifying means a thread about to wait
// in Sleep either sees stop in its predicate or is already waiting and receives the notification.
CaptureGraph::~CaptureGraph() {
  impl_->stop = true;
  {
    std::lock_guard<std::mutex> lock(impl_->waitMutex);
  }
  impl_->wake.notify_all();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->CloseDevice();
  // Messages still queued after the join are logged here, as no later DrawFrame will print them.
  for (const std::string& text : impl_->messages) LogPrintf("%s", text.c_str());
  // The texture is released only while a resource cache exists.
  if (impl_->texture >= 0)
    if (ResourceCache* cache = Resources()) cache->ReleaseTexture(impl_->texture);
}

// The first open runs on the caller's thread so its warning is logged at once; the thread starts
// even when it fails, and keeps retrying.
void CaptureGraph::Start() {
  if (running) return;
  QuietFfmpegLog();
  impl_->TryOpen(false);
  impl_->thread = std::thread([this] { impl_->Run(); });
  running = true;
}

void CaptureGraph::DrawFrame(Renderer& renderer) {
  Impl& I = *impl_;
  std::unique_ptr<Impl::Frame> mine;
  std::deque<std::string> messages;
  {
    std::lock_guard<std::mutex> lock(I.exchange);
    // latest is taken only when the serial has moved past the last frame shown; the thread's
    // messages are logged after the lock is released.
    if (I.serial != I.shownSerial && I.latest) {
      mine = std::move(I.latest);
      I.shownSerial = I.serial;
    }
    messages.swap(I.messages);
  }
  for (const std::string& text : messages) LogPrintf("%s", text.c_str());
  ResourceCache* cache = Resources();
  if (mine && cache && mine->width > 0 && mine->height > 0) {
    // The texture is made again whenever the frame size changes; if creation fails the sizes are
    // zeroed so the next frame tries again.
    if (I.texture < 0 || I.textureWidth != mine->width || I.textureHeight != mine->height) {
      cache->ReleaseTexture(I.texture);
      I.texture = cache->CreateRenderTexture(mine->width, mine->height, D3DFMT_A8R8G8B8, false,
                                             false, false, 0);
      I.textureWidth = I.texture >= 0 ? mine->width : 0;
      I.textureHeight = I.texture >= 0 ? mine->height : 0;
    }
    Texture* t = cache->GetTexture(I.texture);
    TextureLock lock;
    if (t && t->Lock(nullptr, &lock)) {
      // Rows are copied one by one because the texture pitch may exceed width x 4.
      const size_t row = size_t(mine->width) * 4;
      for (int y = 0; y < mine->height; ++y)
        memcpy(static_cast<uint8_t*>(lock.bits) + size_t(y) * size_t(lock.pitch),
               mine->bgra.data() + size_t(y) * row, row);
      t->Unlock();
      I.shown++;
    }
  }
  if (mine) {
    std::lock_guard<std::mutex> lock(I.exchange);
    // The buffer goes back as spare unless one is already there, in which case it is freed.
    if (!I.spare) I.spare = std::move(mine);
  }
  if (I.texture < 0 || !cache || !renderer.device) return;  // no frame yet: the target stays as it is
  ApplyVideoStates(renderer, 0xFFFFFFFFu, false);
  cache->BindTexture(I.texture, 0);
  DrawViewportQuad(renderer, false);
}

std::string CaptureGraph::DeviceName() const { return impl_->Device(); }
int64_t CaptureGraph::FramesCaptured() const { return impl_->captured; }
int64_t CaptureGraph::FramesShown() const { return impl_->shown; }
double CaptureGraph::CaptureCpuSeconds() const { return double(impl_->cpuNs) * 1e-9; }
int32_t CaptureGraph::TextureId() const { return impl_->texture; }
