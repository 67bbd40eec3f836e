// Small helpers every FFmpeg user of the player shares: error texts, option
// lists written "key=value&key=value", and owners that free FFmpeg objects.
// Header-only so that the music decoder (built apart from the engine) can use
// it too.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include "platform/files.h"

// swscale writes its output in whole blocks of pixels: into a tightly packed
// 16-bit picture (RGB555) it writes up to 24 bytes past the last pixel, and
// those bytes are written by FFmpeg's own unchecked code. A buffer it scales
// into gets this many spare bytes after the picture.
constexpr size_t kScaleSlack = 256;

// FFmpeg's text for an error code ("Invalid data found when processing input").
inline std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, text, sizeof text) < 0) snprintf(text, sizeof text, "error %d", code);
  return text;
}

// FFmpeg's own console messages off (the player logs what matters itself,
// and damaged media would flood standard error from the decoding threads);
// TARN_FFMPEG_LOG=1 keeps them for debugging.
inline void QuietFfmpegLog() {
  static const bool quiet = [] {
    const char* keep = getenv("TARN_FFMPEG_LOG");
    if (!keep || !*keep || strcmp(keep, "0") == 0) av_log_set_level(AV_LOG_FATAL);
    return true;
  }();
  (void)quiet;
}

// Adds "key=value&key=value" to *dict. Empty items are skipped; an item
// without '=' or with an empty key is refused: false, with the item in *bad.
inline bool ParseAvOptions(const std::string& text, AVDictionary** dict, std::string* bad) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(start, end - start);
    start = end + 1;
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    if (eq == std::string::npos || eq == 0) {
      if (bad) *bad = item;
      return false;
    }
    av_dict_set(dict, item.substr(0, eq).c_str(), item.substr(eq + 1).c_str(), 0);
  }
  return true;
}

struct AvInputCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct AvCodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct AvFrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct AvPacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct AvDictFreer {
  void operator()(AVDictionary* d) const { av_dict_free(&d); }
};
struct SwsFreer {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using AvInput = std::unique_ptr<AVFormatContext, AvInputCloser>;
using AvCodec = std::unique_ptr<AVCodecContext, AvCodecFreer>;
using AvFrame = std::unique_ptr<AVFrame, AvFrameFreer>;
using AvPacket = std::unique_ptr<AVPacket, AvPacketFreer>;
using AvSws = std::unique_ptr<SwsContext, SwsFreer>;

// FFmpeg's own opener, which RegularFilesOnlyIoOpen hands the files it
// lets through to.
inline decltype(AVFormatContext::io_open) DefaultAvIoOpen() {
  static const decltype(AVFormatContext::io_open) open = [] {
    AVFormatContext* c = avformat_alloc_context();
    decltype(AVFormatContext::io_open) f = c ? c->io_open : nullptr;
    avformat_free_context(c);
    return f;
  }();
  return open;
}

// Every file a demuxer opens (the clip itself, a playlist's entries, the
// next picture of a sequence) must be a regular file: opening a FIFO would
// wait for a writer, and a device would never end.
inline int RegularFilesOnlyIoOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                                  AVDictionary** options) {
  if (url && !(flags & AVIO_FLAG_WRITE)) {
    const char* name = strncmp(url, "file:", 5) == 0 ? url + 5 : url;
    struct stat st;
    if (stat(name, &st) == 0 && !S_ISREG(st.st_mode)) return AVERROR(EPERM);
  }
  const auto open = DefaultAvIoOpen();
  return open ? open(s, pb, url, flags, options) : AVERROR(ENOSYS);
}

// OpenLocalMediaInput's result for a path that names no regular file.
constexpr int kAvNotRegularFile = FFERRTAG('T', 'N', 'R', 'F');

// Opens a media file of the show for demuxing: only a regular file, through
// FFmpeg's file protocol alone (a name like "pipe:0" or "http://..." is a
// file name like any other), with every further file the demuxer opens held
// to the same rule. Returns FFmpeg's result, or kAvNotRegularFile for a
// path that is there but is no regular file; on failure *out is null and
// *why says why (the system's reason, or FFmpeg's text).
inline int OpenLocalMediaInput(AVFormatContext** out, const std::string& path, std::string* why) {
  *out = nullptr;
  std::string reason;
  const int fd = OpenRegularFile(path.c_str(), nullptr, &reason);
  if (fd < 0) {
    if (why) *why = reason;
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? kAvNotRegularFile : AVERROR(ENOENT);
  }
  close(fd);
  AVFormatContext* ctx = avformat_alloc_context();
  if (!ctx) {
    if (why) *why = AvError(AVERROR(ENOMEM));
    return AVERROR(ENOMEM);
  }
  DefaultAvIoOpen();
  ctx->io_open = RegularFilesOnlyIoOpen;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const int r = avformat_open_input(&ctx, ("file:" + path).c_str(), nullptr, &options);
  av_dict_free(&options);
  if (r < 0) {  // avformat_open_input frees the context on failure
    if (why) *why = AvError(r);
    return r;
  }
  *out = ctx;
  return r;
}
