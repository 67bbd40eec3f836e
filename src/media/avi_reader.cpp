#include "media/avi_reader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
}

#include "media/ffmpeg_util.h"
#include "media/hap.h"
#include "platform/log.h"
#include "render/gfx/d3d9types.h"
#include "render/resource_cache.h"

namespace {

std::atomic<size_t> g_cacheBudget{96u << 20};

// How long DecodeFrame waits for a frame before giving up for this call.
constexpr auto kDecodeWait = std::chrono::seconds(5);

// One packet of the video stream, in decode order.
struct PacketInfo {
  int64_t pts = AV_NOPTS_VALUE;  // presentation time (dts when the file has none)
  int64_t dts = AV_NOPTS_VALUE;
  int64_t pos = -1;
  bool key = false;
  bool cut = false;   // the file ends inside this packet
  int32_t frame = 0;  // presentation index
};

struct FrameData {
  std::vector<uint8_t> bytes;
};

}  // namespace

struct AviReader::Impl {
  // --- set by Open, read-only afterwards (shared with the worker) ---
  std::string path;
  int bits = 16;
  bool hapBlocks = false;  // HAP frames unpacked to DXT blocks, no decoder
  HapTexture hapTexture = HapTexture::None;
  int width = 0, height = 0;
  int rows = 0;      // rows of the delivered picture (block rows for DXT)
  size_t pitch = 0;  // bytes per row
  AVRational timeBase{1, 25};
  std::vector<PacketInfo> packets;  // decode order
  std::vector<int32_t> packetOfFrame;
  std::vector<int32_t> startPacket;  // keyframe packet a frame's decoding starts from
  std::vector<int64_t> framePts;     // sorted
  std::vector<int64_t> frameStartMs;
  int64_t durationMs = 0;
  size_t maxFrames = 4;  // cache capacity in frames
  int32_t readAhead = 2;

  // --- owned by the worker after Open ---
  AvInput input;
  AvCodec codec;
  int stream = -1;
  AvPacket packet{av_packet_alloc()};
  AvPacket pending{av_packet_alloc()};
  bool hasPending = false;
  AvFrame picture{av_frame_alloc()};
  AvSws sws;
  bool runValid = false;
  bool eofFed = false;
  int32_t runStart = 0;       // packet the run started at
  int32_t runStartFrame = 0;  // its frame; earlier outputs are leading pictures
  int32_t nextPacket = 0;     // decode index of the next packet read
  int32_t lastOutput = -1;    // last frame the run produced
  int32_t runId = 0;
  std::vector<int32_t> producedIn;  // per frame: the run that last produced it
  std::string lastError;      // why the decoder refused the last bad packet

  // --- shared, guarded by m ---
  mutable std::mutex m;
  std::condition_variable workCv;  // the worker waits here
  std::condition_variable doneCv;  // DecodeFrame waits here
  std::map<int32_t, std::shared_ptr<const FrameData>> cache;
  std::vector<uint8_t> bad;
  std::vector<uint16_t> decodeCount;
  int32_t want = -1;  // a frame DecodeFrame is waiting for
  int32_t position = 0;
  int direction = 1;
  int32_t loopFirst = 0, loopLast = 0;
  bool stop = false;
  std::deque<std::string> messages;
  AviReaderStats stats;
  std::thread worker;

  int32_t frameCount() const { return int32_t(framePts.size()); }

  // ---------------------------------------------------------------------
  // Shared state (callers hold m)

  // How far ahead of the play position a frame lies along the loop; frames
  // outside the loop come last. The frame DecodeFrame waits for comes first.
  int64_t Distance(int32_t f) const {
    if (f == want) return -1;
    const int32_t len = loopLast - loopFirst + 1;
    if (f < loopFirst || f > loopLast || len <= 0)
      return int64_t(INT32_MAX) + std::abs(int64_t(f) - position);
    const int32_t p = std::clamp(position, loopFirst, loopLast);
    int64_t d = (int64_t(f) - p) * direction % len;
    if (d < 0) d += len;
    return d;
  }

  void Insert(int32_t f, std::shared_ptr<const FrameData> data) {
    if (cache.count(f)) return;
    if (cache.size() >= maxFrames) {
      auto worst = cache.begin();
      int64_t worstDistance = -2;
      for (auto it = cache.begin(); it != cache.end(); ++it) {
        const int64_t d = Distance(it->first);
        if (d > worstDistance) {
          worstDistance = d;
          worst = it;
        }
      }
      if (Distance(f) >= worstDistance) return;  // the new frame is the least useful
      cache.erase(worst);
    }
    cache.emplace(f, std::move(data));
    doneCv.notify_all();
  }

  void MarkBad(int32_t f, const std::string& why) {
    if (f < 0 || f >= frameCount() || bad[f] || cache.count(f)) return;
    bad[f] = 1;
    char text[1024];
    snprintf(text, sizeof text, "ERR: AVIStreamRead failed for frame %d of %s: %s\n", f,
             path.c_str(), why.c_str());
    messages.emplace_back(text);
    doneCv.notify_all();
  }

  // The next frame the worker should make, or -1 when there is nothing to do.
  int32_t NextTarget() const {
    if (want >= 0 && !cache.count(want) && !bad[want]) return want;
    const int32_t len = loopLast - loopFirst + 1;
    if (len <= 0) return -1;
    const int32_t start = std::clamp(position, loopFirst, loopLast);
    for (int32_t i = 0; i < std::min(readAhead, len); ++i) {
      int32_t f = (start - loopFirst + i * direction) % len;
      if (f < 0) f += len;
      f += loopFirst;
      if (!cache.count(f) && !bad[f]) return f;
    }
    return -1;
  }

  // ---------------------------------------------------------------------
  // Worker

  void Queue(const std::string& text) {
    std::lock_guard<std::mutex> lock(m);
    messages.push_back(text);
  }

  // Frame of a decoder output by its timestamp; -1 when none matches.
  int32_t FrameOfPts(int64_t pts) const {
    if (pts == AV_NOPTS_VALUE) return -1;
    auto it = std::lower_bound(framePts.begin(), framePts.end(), pts);
    if (it == framePts.end() || *it != pts) return -1;
    return int32_t(it - framePts.begin());
  }

  bool SamePacket(const AVPacket* p, const PacketInfo& info) const {
    if (info.pos >= 0 && p->pos >= 0) return p->pos == info.pos;
    return p->dts == info.dts && (p->pts == AV_NOPTS_VALUE || p->pts == info.pts);
  }

  bool PastPacket(const AVPacket* p, const PacketInfo& info) const {
    if (info.pos >= 0 && p->pos >= 0) return p->pos > info.pos;
    return info.dts != AV_NOPTS_VALUE && p->dts != AV_NOPTS_VALUE && p->dts > info.dts;
  }

  // Next packet of the video stream; 0, or an FFmpeg error (AVERROR_EOF).
  int ReadPacket(AVPacket* out) {
    if (hasPending) {
      hasPending = false;
      av_packet_move_ref(out, pending.get());
      return 0;
    }
    for (;;) {
      av_packet_unref(out);
      const int r = av_read_frame(input.get(), out);
      if (r < 0) return r;
      // The index leaves out packets the demuxer marks as discarded (edit
      // lists); reading must count the same packets.
      if (out->stream_index == stream && !(out->flags & AV_PKT_FLAG_DISCARD)) return 0;
    }
  }

  bool Reopen() {
    AVFormatContext* raw = nullptr;
    std::string why;
    if (OpenLocalMediaInput(&raw, path, &why) < 0) return false;
    input.reset(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0 || stream >= int(raw->nb_streams)) return false;
    for (unsigned i = 0; i < raw->nb_streams; ++i)
      raw->streams[i]->discard = int(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    return true;
  }

  // Positions the demuxer so that the next packet read is packet k.
  bool Seek(int32_t k) {
    hasPending = false;
    const PacketInfo& info = packets[k];
    const int64_t ts = info.dts != AV_NOPTS_VALUE ? info.dts : info.pts;
    if (ts != AV_NOPTS_VALUE && av_seek_frame(input.get(), stream, ts, AVSEEK_FLAG_BACKWARD) >= 0) {
      // Skip to the packet; a seek that lands past it falls back below.
      for (int guard = 0; guard < 1 << 20; ++guard) {
        if (ReadPacket(packet.get()) < 0) break;
        if (SamePacket(packet.get(), info)) {
          av_packet_move_ref(pending.get(), packet.get());
          hasPending = true;
          return true;
        }
        if (PastPacket(packet.get(), info)) break;
      }
    }
    // From the start of the file, counting packets.
    if (!Reopen()) return false;
    for (int32_t i = 0; i <= k; ++i) {
      if (ReadPacket(packet.get()) < 0) return false;
    }
    av_packet_move_ref(pending.get(), packet.get());
    hasPending = true;
    return true;
  }

  bool StartRun(int32_t k) {
    if (codec) avcodec_flush_buffers(codec.get());
    runValid = false;
    eofFed = false;
    if (!Seek(k)) return false;
    runValid = true;
    runStart = k;
    runStartFrame = packets[k].frame;
    nextPacket = k;
    lastOutput = -1;
    runId++;
    std::lock_guard<std::mutex> lock(m);
    stats.runs++;
    return true;
  }

  bool CanContinue(int32_t target) const {
    if (!runValid || eofFed) return false;
    const int32_t k = startPacket[target];
    return k >= runStart && k <= nextPacket && target > lastOutput;
  }

  std::shared_ptr<FrameData> Convert(const AVFrame* f) {
    auto data = std::make_shared<FrameData>();
    const size_t pictureBytes = pitch * size_t(rows);
    data->bytes.resize(pictureBytes + kScaleSlack);
    const AVPixelFormat dst = bits == 32 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_RGB555LE;
    sws.reset(sws_getCachedContext(sws.release(), f->width, f->height, AVPixelFormat(f->format),
                                   width, height, dst, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!sws) return nullptr;
    // Bottom-up: the first row in memory is the picture's last.
    uint8_t* planes[4] = {data->bytes.data() + pitch * size_t(height - 1), nullptr, nullptr, nullptr};
    int strides[4] = {-int(pitch), 0, 0, 0};
    if (sws_scale(sws.get(), f->data, f->linesize, 0, f->height, planes, strides) <= 0)
      return nullptr;
    if (bits == 16) {
      // Opaque in the texture's alpha bit (the decoder leaves X at 0).
      uint16_t* px = reinterpret_cast<uint16_t*>(data->bytes.data());
      const size_t n = pictureBytes / 2;
      for (size_t i = 0; i < n; ++i) px[i] |= 0x8000u;
    }
    return data;
  }

  void Output(int32_t f, std::shared_ptr<const FrameData> data) {
    producedIn[f] = runId;
    std::lock_guard<std::mutex> lock(m);
    stats.framesDecoded++;
    if (decodeCount[f] < UINT16_MAX) decodeCount[f]++;
    Insert(f, std::move(data));
  }

  // A picture out of the decoder.
  void Received(const AVFrame* frame) {
    int32_t f = FrameOfPts(frame->best_effort_timestamp);
    if (f < 0) f = FrameOfPts(frame->pts);
    if (f < 0) f = lastOutput < 0 ? runStartFrame : lastOutput + 1;
    if (f < runStartFrame || f <= lastOutput || f >= frameCount()) return;
    // Frames the decoder skipped on the way were damaged.
    for (int32_t g = std::max(lastOutput + 1, runStartFrame); g < f; ++g) {
      if (packetOfFrame[g] < nextPacket) {
        std::lock_guard<std::mutex> lock(m);
        MarkBad(g, lastError.empty() ? "the decoder gave no picture" : lastError);
      }
    }
    lastOutput = f;
    if (packets[packetOfFrame[f]].cut) {
      std::lock_guard<std::mutex> lock(m);
      MarkBad(f, "the file ends inside this frame");
      return;
    }
    std::shared_ptr<FrameData> data = Convert(frame);
    if (!data) {
      std::lock_guard<std::mutex> lock(m);
      MarkBad(f, "the picture could not be converted");
      return;
    }
    Output(f, std::move(data));
  }

  void Drain() {
    for (;;) {
      const int r = avcodec_receive_frame(codec.get(), picture.get());
      if (r < 0) {
        if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) lastError = AvError(r);
        return;
      }
      Received(picture.get());
      av_frame_unref(picture.get());
    }
  }

  void Unpack(const AVPacket* p, int32_t index) {
    const int32_t f = packets[index].frame;
    if (packets[index].cut) {
      std::lock_guard<std::mutex> lock(m);
      MarkBad(f, "the file ends inside this frame");
      return;
    }
    HapTexture texture = HapTexture::None;
    auto data = std::make_shared<FrameData>();
    std::string why;
    if (!UnpackHapFrame(p->data, size_t(p->size), width, height, &texture, &data->bytes, &why) ||
        texture != hapTexture) {
      std::lock_guard<std::mutex> lock(m);
      MarkBad(f, why.empty() ? "HAP frame of another kind" : why);
      return;
    }
    lastOutput = f;
    Output(f, std::move(data));
  }

  // One step towards `target`: start a run when needed, then feed one
  // packet (or the end of the stream) and take what comes out.
  void Step(int32_t target) {
    if (runValid && target <= lastOutput && startPacket[target] >= runStart &&
        producedIn[target] != runId) {
      // This run went past the frame without producing it: it is damaged.
      std::lock_guard<std::mutex> lock(m);
      MarkBad(target, lastError.empty() ? "the decoder gave no picture" : lastError);
      return;
    }
    if (!CanContinue(target) && !StartRun(startPacket[target])) {
      std::lock_guard<std::mutex> lock(m);
      MarkBad(target, "the clip cannot be read from its keyframe");
      return;
    }
    int r = ReadPacket(packet.get());
    if (r >= 0 && nextPacket >= int32_t(packets.size())) {
      // More packets than the index holds: the run ends here as at the end
      // of the stream, or it would start again and again.
      av_packet_unref(packet.get());
      r = AVERROR_EOF;
    }
    if (r >= 0) {
      const int32_t index = nextPacket++;
      if (hapBlocks) {
        Unpack(packet.get(), index);
        av_packet_unref(packet.get());
        return;
      }
      int s = avcodec_send_packet(codec.get(), packet.get());
      while (s == AVERROR(EAGAIN)) {
        Drain();
        s = avcodec_send_packet(codec.get(), packet.get());
      }
      if (s < 0) lastError = AvError(s);
      av_packet_unref(packet.get());
      Drain();
      return;
    }
    // End of the stream (or a read error in a damaged file): flush the
    // decoder; whatever the run has not produced by then never comes.
    if (r != AVERROR_EOF) lastError = AvError(r);
    if (!hapBlocks) {
      avcodec_send_packet(codec.get(), nullptr);
      Drain();
    }
    eofFed = true;
    runValid = false;
    std::lock_guard<std::mutex> lock(m);
    for (int32_t g = std::max(lastOutput + 1, runStartFrame); g < frameCount(); ++g)
      MarkBad(g, lastError.empty() ? "the clip ends before this frame" : lastError);
    MarkBad(target, lastError.empty() ? "the clip ends before this frame" : lastError);
  }

  void Work() {
    std::unique_lock<std::mutex> lock(m);
    while (!stop) {
      const int32_t target = NextTarget();
      if (target < 0) {
        workCv.wait(lock);
        continue;
      }
      lock.unlock();
      Step(target);
      lock.lock();
    }
  }
};

namespace {

// Index of the clip's video stream: every packet's timestamps and keyframe
// flag, read without decoding.
bool ScanPackets(AVFormatContext* input, int stream, std::vector<PacketInfo>* out,
                 std::string* stopped) {
  AvPacket p{av_packet_alloc()};
  int64_t next = 0;
  for (;;) {
    const int r = av_read_frame(input, p.get());
    if (r < 0) {
      if (r != AVERROR_EOF) *stopped = AvError(r);
      break;
    }
    if (p->stream_index == stream && !(p->flags & AV_PKT_FLAG_DISCARD)) {
      PacketInfo info;
      info.dts = p->dts;
      info.pts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
      if (info.pts == AV_NOPTS_VALUE) info.pts = next;
      info.pos = p->pos;
      info.key = (p->flags & AV_PKT_FLAG_KEY) != 0;
      info.cut = (p->flags & AV_PKT_FLAG_CORRUPT) != 0;
      next = info.pts + std::max<int64_t>(p->duration, 1);
      out->push_back(info);
    }
    av_packet_unref(p.get());
  }
  return !out->empty();
}

// The decoder for a stream: libvpx's for VP8/VP9 carrying alpha (FFmpeg's
// own VP8/VP9 decoders drop the alpha layer), else FFmpeg's default.
const AVCodec* FindDecoder(const AVStream* st) {
  const AVDictionaryEntry* alpha = av_dict_get(st->metadata, "alpha_mode", nullptr, 0);
  if (alpha && strcmp(alpha->value, "1") == 0) {
    if (st->codecpar->codec_id == AV_CODEC_ID_VP9)
      if (const AVCodec* c = avcodec_find_decoder_by_name("libvpx-vp9")) return c;
    if (st->codecpar->codec_id == AV_CODEC_ID_VP8)
      if (const AVCodec* c = avcodec_find_decoder_by_name("libvpx")) return c;
  }
  return avcodec_find_decoder(st->codecpar->codec_id);
}

}  // namespace

AviReader::AviReader() = default;
AviReader::~AviReader() { Close(); }

void AviReader::SetCacheBudget(size_t bytes) { g_cacheBudget = std::max<size_t>(bytes, 1); }

bool AviReader::Open(const char* path, int bitsPerPixel) {
  Close();
  QuietFfmpegLog();
  if (!path) path = "";
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  AVFormatContext* raw = nullptr;
  // Clips are local regular files: a FIFO or a device is refused, and
  // playlists and the like never reach the network.
  std::string why;
  int r = OpenLocalMediaInput(&raw, path, &why);
  if (r < 0) {
    if (r == kAvNotRegularFile)
      LogPrintf("ERR: Can't read video clip %s: %s\n", path, why.c_str());
    LogPrintf("ERR: AVIStreamOpenFromFile failed for %s\n", path);
    return false;
  }
  impl->input.reset(raw);
  if (avformat_find_stream_info(raw, nullptr) < 0) {
    LogPrintf("ERR: AVIStreamOpenFromFile failed for %s\n", path);
    return false;
  }
  for (unsigned i = 0; i < raw->nb_streams; ++i) {
    const AVStream* st = raw->streams[i];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      impl->stream = int(i);
      break;
    }
  }
  if (impl->stream < 0) {
    LogPrintf("ERR: AVIStreamOpenFromFile failed for %s\n", path);
    return false;
  }
  AVStream* st = raw->streams[impl->stream];
  for (unsigned i = 0; i < raw->nb_streams; ++i)
    raw->streams[i]->discard = int(i) == impl->stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  if (bitsPerPixel == 0) {
    LogPrintf("ERR: AVIStreamLength failed for %s\n", path);
    return false;
  }
  const int w = st->codecpar->width, h = st->codecpar->height;
  if ((bitsPerPixel != 16 && bitsPerPixel != 32) || w <= 0 || h <= 0) {
    LogPrintf("ERR: ICDecompressOpen failed to load in %dbpp for %s\n", bitsPerPixel, path);
    return false;
  }
  // Every decoded frame costs its size in memory, zeroed by FFmpeg, several
  // times over in the read-ahead: a few bytes declaring 12288 x 12289 cost
  // seconds a frame. Clips go up to 8K (8192 x 4608 pixels).
  if (w > kMaxClipSide || h > kMaxClipSide || int64_t(w) * h > kMaxClipPixels) {
    LogPrintf("ERR: %s: a video of %d x %d pixels is larger than the player takes (%d on a side, "
              "%lld pixels)\n",
              path, w, h, kMaxClipSide, static_cast<long long>(kMaxClipPixels));
    return false;
  }
  impl->bits = bitsPerPixel;
  impl->width = w;
  impl->height = h;
  impl->timeBase = st->time_base.num > 0 && st->time_base.den > 0 ? st->time_base : AVRational{1, 25};

  std::string stopped;
  ScanPackets(raw, impl->stream, &impl->packets, &stopped);
  if (impl->packets.empty()) {
    LogPrintf("ERR: AVIStreamLength failed for %s\n", path);
    return false;
  }
  if (!stopped.empty())
    LogPrintf("WAR: %s is damaged after %d frames (%s); they play, the rest is left out\n", path,
              int(impl->packets.size()), stopped.c_str());

  // HAP and HAP Alpha straight into compressed textures.
  if (st->codecpar->codec_id == AV_CODEC_ID_HAP && compressedAllowed_) {
    AvPacket first{av_packet_alloc()};
    av_seek_frame(raw, impl->stream, impl->packets[0].dts != AV_NOPTS_VALUE ? impl->packets[0].dts
                                                                             : impl->packets[0].pts,
                  AVSEEK_FLAG_BACKWARD);
    while (av_read_frame(raw, first.get()) >= 0) {
      if (first->stream_index == impl->stream) break;
      av_packet_unref(first.get());
    }
    const HapTexture t = HapFrameTexture(first->data, size_t(first->size));
    if (t == HapTexture::Dxt1 || t == HapTexture::Dxt5) {
      impl->hapBlocks = true;
      impl->hapTexture = t;
    }
  }
  if (impl->hapBlocks) {
    textureFormat_ = impl->hapTexture == HapTexture::Dxt1 ? D3DFMT_DXT1 : D3DFMT_DXT5;
    textureWidth_ = (w + 3) / 4 * 4;
    textureHeight_ = (h + 3) / 4 * 4;
    impl->rows = (h + 3) / 4;
    impl->pitch = HapBlockBytes(impl->hapTexture, w, h) / size_t(impl->rows);
    topDown_ = true;
    codecName_ = impl->hapTexture == HapTexture::Dxt1 ? "hap (DXT1 blocks)" : "hap (DXT5 blocks)";
  } else {
    const AVCodec* decoder = FindDecoder(st);
    AvCodec codec{decoder ? avcodec_alloc_context3(decoder) : nullptr};
    if (!codec || avcodec_parameters_to_context(codec.get(), st->codecpar) < 0) {
      LogPrintf("ERR: ICDecompressOpen failed to load in %dbpp for %s\n", bitsPerPixel, path);
      return false;
    }
    // Clips up to 720p decode on their own worker alone: a show plays many at
    // once, and frame threads per clip would only crowd the cores. Larger
    // clips use FFmpeg's threads.
    codec->thread_count = w * h <= 1280 * 720 ? 1 : 0;
    codec->pkt_timebase = st->time_base;
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0) {
      LogPrintf("ERR: ICDecompressOpen failed to load in %dbpp for %s\n", bitsPerPixel, path);
      return false;
    }
    impl->codec = std::move(codec);
    textureFormat_ = bitsPerPixel == 32 ? D3DFMT_A8R8G8B8 : D3DFMT_A1R5G5B5;
    textureWidth_ = w;
    textureHeight_ = h;
    impl->rows = h;
    impl->pitch = size_t(w) * (bitsPerPixel == 32 ? 4 : 2);
    topDown_ = false;
    codecName_ = decoder->name;
  }

  // Frames in presentation order; each remembers its packet, and where its
  // decoding starts: the last keyframe before it in decode order that is not
  // later in presentation (a leading picture of an open group needs the
  // group before).
  const int32_t n = int32_t(impl->packets.size());
  std::vector<int32_t> order(n);
  for (int32_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    return impl->packets[a].pts < impl->packets[b].pts;
  });
  impl->packetOfFrame.resize(n);
  impl->framePts.resize(n);
  for (int32_t f = 0; f < n; ++f) {
    impl->packetOfFrame[f] = order[f];
    impl->packets[order[f]].frame = f;
    impl->framePts[f] = impl->packets[order[f]].pts;
  }
  std::vector<int32_t> lastKey(n);
  for (int32_t i = 0, k = -1; i < n; ++i) {
    if (impl->packets[i].key) k = i;
    lastKey[i] = k;
  }
  impl->startPacket.resize(n);
  for (int32_t f = 0; f < n; ++f) {
    int32_t k = lastKey[impl->packetOfFrame[f]];
    while (k > 0 && impl->packets[k].frame > f) k = lastKey[k - 1];
    impl->startPacket[f] = std::max(k, 0);
  }
  // Milliseconds from the first frame.
  const AVRational tb = impl->timeBase;
  const int64_t first = impl->framePts[0];
  auto toMs = [&](int64_t t) {
    return av_rescale_rnd(t - first, int64_t(tb.num) * 1000, tb.den, AV_ROUND_DOWN);
  };
  impl->frameStartMs.resize(n);
  for (int32_t f = 0; f < n; ++f) impl->frameStartMs[f] = toMs(impl->framePts[f]);
  int64_t lastDuration = 0;
  if (n > 1) lastDuration = (impl->framePts[n - 1] - impl->framePts[0]) / (n - 1);
  if (lastDuration <= 0) {
    const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    lastDuration = rate.num > 0 ? av_rescale_q(1, av_inv_q(rate), tb) : 1;
    if (lastDuration <= 0) lastDuration = 1;
  }
  impl->durationMs = toMs(impl->framePts[n - 1] + lastDuration);
  if (impl->durationMs <= impl->frameStartMs[n - 1]) impl->durationMs = impl->frameStartMs[n - 1] + 1;

  const size_t frameBytes = impl->pitch * size_t(impl->rows);
  impl->maxFrames = std::clamp<size_t>(g_cacheBudget / std::max<size_t>(frameBytes, 1), 4, size_t(n) + 1);
  impl->readAhead = int32_t(std::clamp<size_t>(impl->maxFrames / 2, 2, 16));
  impl->bad.assign(n, 0);
  impl->decodeCount.assign(n, 0);
  impl->producedIn.assign(n, 0);
  impl->loopFirst = 0;
  impl->loopLast = n - 1;
  if (av_seek_frame(raw, impl->stream, impl->framePts[0], AVSEEK_FLAG_BACKWARD) < 0) impl->Reopen();

  width = w;
  height = h;
  frameCount = n;
  impl_ = std::move(impl);
  impl_->worker = std::thread([this] { impl_->Work(); });
  return true;
}

void AviReader::Close() {
  if (!impl_) return;
  {
    std::lock_guard<std::mutex> lock(impl_->m);
    impl_->stop = true;
  }
  impl_->workCv.notify_all();
  if (impl_->worker.joinable()) impl_->worker.join();
  for (const std::string& text : impl_->messages) LogPrintf("%s", text.c_str());
  impl_.reset();
  frameCount = 0;
  width = height = 0;
}

float AviReader::Duration() const { return impl_ ? float(impl_->durationMs) * 0.001f : 0.0f; }

int32_t AviReader::FrameAtTime(float seconds) const {
  if (!impl_ || frameCount <= 0) return 0;
  const float scaled = seconds * 1000.0f;
  int64_t ms = 0;
  if (scaled > 0.0f) ms = scaled >= 9.0e18f ? INT64_MAX : int64_t(scaled);  // NaN stays 0
  const auto& starts = impl_->frameStartMs;
  const auto it = std::upper_bound(starts.begin(), starts.end(), ms);
  return std::clamp(int32_t(it - starts.begin()) - 1, 0, frameCount - 1);
}

void AviReader::SetPlayback(int direction, int32_t loopFirst, int32_t loopLast) {
  if (!impl_) return;
  loopFirst = std::clamp(loopFirst, 0, frameCount - 1);
  loopLast = std::clamp(loopLast, loopFirst, frameCount - 1);
  std::lock_guard<std::mutex> lock(impl_->m);
  const int d = direction < 0 ? -1 : 1;
  if (d == impl_->direction && loopFirst == impl_->loopFirst && loopLast == impl_->loopLast) return;
  impl_->direction = d;
  impl_->loopFirst = loopFirst;
  impl_->loopLast = loopLast;
  impl_->workCv.notify_all();
}

bool AviReader::DecodeFrame(int32_t frame, Texture* texture) {
  if (!impl_) {
    LogPrintf("ERR: AVIStreamRead failed: no clip is open\n");
    return false;
  }
  Impl& I = *impl_;
  std::shared_ptr<const FrameData> data;
  std::deque<std::string> messages;
  {
    std::unique_lock<std::mutex> lock(I.m);
    if (frame < 0 || frame >= frameCount) {
      messages.push_back("ERR: AVIStreamRead failed for frame " + std::to_string(frame) + " of " +
                         I.path + ": no such frame\n");
    } else {
      I.position = frame;
      auto found = I.cache.find(frame);
      if (found == I.cache.end() && !I.bad[frame]) {
        I.stats.waits++;
        I.want = frame;
        I.workCv.notify_all();
        I.doneCv.wait_for(lock, kDecodeWait,
                          [&] { return I.cache.count(frame) || I.bad[frame] || I.stop; });
        I.want = -1;
        found = I.cache.find(frame);
        if (found == I.cache.end() && !I.bad[frame])
          messages.push_back("ERR: AVIStreamRead failed for frame " + std::to_string(frame) +
                             " of " + I.path + ": decoding takes too long\n");
      }
      if (found != I.cache.end()) data = found->second;
      I.workCv.notify_all();  // read ahead from the new position
    }
    messages.insert(messages.begin(), I.messages.begin(), I.messages.end());
    I.messages.clear();
  }
  for (const std::string& text : messages) LogPrintf("%s", text.c_str());
  if (!data) return false;
  if (!texture) return true;
  TextureLock lock;
  if (!texture->Lock(nullptr, &lock)) return true;
  const size_t rowBytes = std::min(I.pitch, size_t(std::max(lock.pitch, 0)));
  const int texRows = IsBlockFormat(texture->format) ? (texture->height + 3) / 4 : texture->height;
  const int rows = std::min(I.rows, texRows);
  for (int y = 0; y < rows; ++y)
    memcpy(static_cast<uint8_t*>(lock.bits) + size_t(y) * size_t(lock.pitch),
           data->bytes.data() + size_t(y) * I.pitch, rowBytes);
  texture->Unlock();
  std::lock_guard<std::mutex> guard(I.m);
  I.stats.framesDelivered++;
  return true;
}

AviReaderStats AviReader::Stats() const {
  if (!impl_) return {};
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->stats;
}

int AviReader::DecodeCount(int32_t frame) const {
  if (!impl_ || frame < 0 || frame >= frameCount) return 0;
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->decodeCount[frame];
}
