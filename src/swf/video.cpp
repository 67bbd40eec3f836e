/*
 * Decodes an embedded video stream on demand into a bitmap that cairo can draw. Picture keeps one
 * Impl that holds the FFmpeg decoder, packet, frames and scaler. It opens the decoder on first use
 * or when asked for an earlier frame. It then feeds each packet after the last decoded number, up
 * to the one asked for, through Decode, and converts only the newest picture with Convert. The
 * failed flag and lastDecoded persist across calls, so a failed open stops all later decoding, and
 * stepping forward reuses the decoder's state.
 */
#include "swf/video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cstring>

#include "swf/bitmap.h"

namespace swf {

struct VideoDecoder::Impl {
  const AVCodec* codec = nullptr;
  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;    // the last picture
  AVFrame* scratch = nullptr;  // receives; a failed receive clears it
  AVPacket* packet = nullptr;
  SwsContext* scaler = nullptr;
  // -1 means no packet has been fed yet, so upper_bound(-1) starts at the first packet numbered 0
  // or more.
  int lastDecoded = -1;
  bool failed = false;
  Bitmap picture;

  ~Impl() { Close(); }
  void Close() {
    if (scaler) sws_freeContext(scaler);
    scaler = nullptr;
    if (frame) av_frame_free(&frame);
    if (scratch) av_frame_free(&scratch);
    if (packet) av_packet_free(&packet);
    if (context) avcodec_free_context(&context);
    // Resetting lastDecoded makes a reopened decoder replay from the first packet; picture and
    // failed survive Close.
    lastDecoded = -1;
  }

  bool Open(const VideoStream& s, std::string* error) {
    Close();
    AVCodecID id = AV_CODEC_ID_NONE;
    switch (s.codec) {
      case 2: id = AV_CODEC_ID_FLV1; break;
      case 3: id = AV_CODEC_ID_FLASHSV; break;
      case 4: id = AV_CODEC_ID_VP6F; break;
      case 5: id = AV_CODEC_ID_VP6A; break;
      case 6: id = AV_CODEC_ID_FLASHSV2; break;
      default:
        *error = "video codec " + std::to_string(s.codec) + " is not known";
        return false;
    }
    codec = avcodec_find_decoder(id);
    if (!codec) {
      *error = std::string("no decoder for ") + avcodec_get_name(id);
      return false;
    }
    context = avcodec_alloc_context3(codec);
    frame = av_frame_alloc();
    scratch = av_frame_alloc();
    packet = av_packet_alloc();
    if (!context || !frame || !scratch || !packet) return false;
    context->width = s.width;
    context->height = s.height;
    context->thread_count = 1;
    if (avcodec_open2(context, codec, nullptr) < 0) {
      *error = std::string("cannot open the ") + codec->name + " decoder";
      return false;
    }
    return true;
  }

  // Feeds one packet; true when it gave a picture (kept in `frame`).
  bool Decode(const std::vector<uint8_t>& data) {
    // av_new_packet allocates the size plus padding as an int, so larger inputs are refused before
    // the size could overflow.
    if (data.empty() || data.size() > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) return false;
    if (av_new_packet(packet, static_cast<int>(data.size())) < 0) return false;
    memcpy(packet->data, data.data(), data.size());
    int rc = avcodec_send_packet(context, packet);
    av_packet_unref(packet);
    if (rc < 0) return false;
    bool got = false;
    // One packet may yield several frames; all are drained and only the last is kept in frame.
    while (avcodec_receive_frame(context, scratch) == 0) {
      av_frame_unref(frame);
      av_frame_move_ref(frame, scratch);
      got = true;
    }
    return got;
  }

  bool Convert(std::string* error) {
    const int w = frame->width, h = frame->height;
    // The product is taken in size_t, so a large width times height cannot overflow int; for
    // example 640×480 gives 307200 pixels, checked against the limit.
    if (w <= 0 || h <= 0 || static_cast<size_t>(w) * h > kMaxBitmapPixels) return false;
    if (picture.width != w || picture.height != h) {
      if (picture.surface) cairo_surface_destroy(picture.surface);
      picture.surface = nullptr;
      picture.width = w;
      picture.height = h;
      picture.pixels.assign(static_cast<size_t>(w) * h, 0);
    }
    // sws_getCachedContext returns the same scaler while size and format stay the same.
    scaler = sws_getCachedContext(scaler, w, h, static_cast<AVPixelFormat>(frame->format), w, h,
                                  AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler) {
      *error = "video pictures cannot be converted";
      return false;
    }
    uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(picture.pixels.data()), nullptr, nullptr, nullptr};
    int dstStride[4] = {w * 4, 0, 0, 0};
    sws_scale(scaler, frame->data, frame->linesize, 0, h, dst, dstStride);
    // VP6 with alpha: BGRA carries straight alpha; cairo wants it multiplied in.
    if (frame->format == AV_PIX_FMT_YUVA420P) {
      for (uint32_t& p : picture.pixels) {
        // Rounded premultiply, for example a=128 and a channel of 255 gives (32640+127)/255 = 128.
        uint32_t a = p >> 24;
        uint32_t r = (((p >> 16) & 255) * a + 127) / 255, g = (((p >> 8) & 255) * a + 127) / 255,
                 b = ((p & 255) * a + 127) / 255;
        p = (a << 24) | (r << 16) | (g << 8) | b;
      }
    } else {
      // Formats without alpha come out fully opaque.
      for (uint32_t& p : picture.pixels) p |= 0xFF000000u;
    }
    if (picture.surface) cairo_surface_mark_dirty(picture.surface);
    ++picture.generation;
    MakeSurface(&picture);
    return true;
  }
};

VideoDecoder::VideoDecoder() : impl_(std::make_unique<Impl>()) {}
VideoDecoder::~VideoDecoder() = default;

Bitmap* VideoDecoder::Picture(const VideoStream& stream, int number, std::string* error) {
  Impl& d = *impl_;
  if (d.failed) return nullptr;
  if (number == d.lastDecoded && d.picture.surface) return &d.picture;
  // Going backwards reopens the decoder, so decoding starts over from the first packet.
  if (!d.context || number < d.lastDecoded) {
    if (!d.Open(stream, error)) {
      d.failed = true;
      return nullptr;
    }
  }
  bool any = false;
  // Every packet from the one after the last decoded up to `number`.
  auto it = stream.frames.upper_bound(d.lastDecoded);
  for (; it != stream.frames.end() && it->first <= number; ++it) {
    if (d.Decode(it->second)) any = true;
    // This advances even when a packet gave no picture, so that packet is never fed again.
    d.lastDecoded = it->first;
  }
  // When no new picture came, the previous picture, if any, is returned unchanged.
  if (any && !d.Convert(error)) return nullptr;
  return d.picture.surface ? &d.picture : nullptr;
}

}  // namespace swf
