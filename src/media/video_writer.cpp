/*
 * Encodes rendered frames, with optional music, into a video file through FFmpeg, and writes
 * single frames as PNG. VideoWriter::Open checks its arguments, creates the muxer from the
 * extension, sets up the video encoder and, given a music path, the audio encoder inside Impl,
 * then opens the file and writes the header; a failure at any step releases everything through
 * Impl::Free. WriteFrame converts one BGRA frame to YUV 4:2:0, encodes it and then encodes as much
 * music as the frames so far cover; Close flushes video, finishes the sound up to the video's
 * length, flushes audio and writes the trailer.
 */
#include "media/video_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <stb/stb_image_write.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "media/ffmpeg_util.h"
#include "platform/log.h"
#include "player/music_decoder.h"

namespace {

// The music decoder is opened at this rate and channel count and the encoder uses the same, so the
// resampler only changes the sample format.
constexpr int kAudioRate = 44100;
constexpr int kAudioChannels = 2;

// Returns the lower-cased extension with its dot, or empty when the last dot lies in a directory
// name: "Show.MP4" gives ".mp4", "out.d/clip" gives "". Only '/' counts as a separator.
std::string LowerExtension(const std::string& path) {
  size_t dot = path.find_last_of('.');
  size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot);
  for (char& c : ext) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

// Owns every FFmpeg object of one open file; Free releases them and resets the counters, so the
// same Impl can be opened again.
struct VideoWriter::Impl {
  AVFormatContext* format = nullptr;
  bool fileOpen = false;
  bool headerWritten = false;
  std::string error;

  // video
  AVCodecContext* video = nullptr;
  AVStream* videoStream = nullptr;
  SwsContext* sws = nullptr;
  AVFrame* picture = nullptr;
  int width = 0, height = 0;  // as given
  // The encoded size is the given size rounded down to even; WriteFrame checks the pitch against
  // the given width but converts only encWidth x encHeight.
  int encWidth = 0, encHeight = 0;
  int fps = 0;
  int64_t frames = 0;

  // audio
  AVCodecContext* audio = nullptr;
  AVStream* audioStream = nullptr;
  SwrContext* swr = nullptr;
  AVFrame* sound = nullptr;
  AudioDecoder music;
  // Sound frames sent to the encoder at a time: the encoder's fixed frame size, or 1024 when it
  // has none.
  int audioFrameSize = 1024;
  bool smallLastFrame = false;
  int64_t audioPos = 0;       // frames of sound encoded so far
  int64_t silenceLeft = 0;    // leading silence for a negative offset
  bool musicOver = false;
  std::vector<float> chunk;

  AVPacket* packet = nullptr;

  // Records and logs the reason, returning false so callers can write `return Fail(...)`.
  bool Fail(const std::string& why) {
    error = why;
    LogPrintf("ERR: Video writer: %s\n", why.c_str());
    return false;
  }

  // Works from any partial state of Open: each object is freed only if it exists, and the file is
  // closed only after avio_open succeeded, before the format context holding its handle is freed.
  void Free() {
    if (fileOpen) avio_closep(&format->pb);
    fileOpen = false;
    headerWritten = false;
    if (sws) sws_freeContext(sws);
    sws = nullptr;
    if (swr) swr_free(&swr);
    if (video) avcodec_free_context(&video);
    if (audio) avcodec_free_context(&audio);
    if (picture) av_frame_free(&picture);
    if (sound) av_frame_free(&sound);
    if (packet) av_packet_free(&packet);
    if (format) avformat_free_context(format);
    format = nullptr;
    videoStream = audioStream = nullptr;
    music.Close();
    frames = 0;
    audioPos = 0;
    silenceLeft = 0;
    musicOver = false;
  }

  // Moves every packet the encoder has ready into the file.
  bool Drain(AVCodecContext* codec, AVStream* stream) {
    for (;;) {
      int r = avcodec_receive_packet(codec, packet);
      // EAGAIN means the encoder wants more input and EOF that it is fully flushed; both end the
      // loop without error.
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) return Fail("encoding failed: " + AvError(r));
      // Timestamps go from the codec's time base to the stream's, which the muxer may change when
      // it writes the header.
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      r = av_interleaved_write_frame(format, packet);
      if (r < 0) return Fail("writing failed: " + AvError(r));
    }
  }

  bool OpenVideo(const std::string& ext) {
    const AVCodec* codec = nullptr;
    // AVI gets MJPEG; every other container tries libx264 first and falls back to FFmpeg's MPEG-4
    // part 2 encoder.
    if (ext == ".avi") {
      codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    } else {
      codec = avcodec_find_encoder_by_name("libx264");
      if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    }
    if (!codec) return Fail("no video encoder for " + ext);
    video = avcodec_alloc_context3(codec);
    videoStream = avformat_new_stream(format, nullptr);
    if (!video || !videoStream) return Fail("out of memory");
    video->width = encWidth;
    video->height = encHeight;
    video->time_base = AVRational{1, fps};
    video->framerate = AVRational{fps, 1};
    video->sample_aspect_ratio = AVRational{1, 1};
    // Asks the encoder to leave out build-dependent data such as version strings.
    video->flags |= AV_CODEC_FLAG_BITEXACT;
    const std::string name = codec->name;
    if (name == "mjpeg") {
      video->pix_fmt = AV_PIX_FMT_YUV420P;
      video->color_range = AVCOL_RANGE_JPEG;  // JPEG's full-range levels
      video->flags |= AV_CODEC_FLAG_QSCALE;
      // A fixed quantiser of 3, in lambda units, instead of a target bit rate.
      video->global_quality = FF_QP2LAMBDA * 3;
    } else {
      video->pix_fmt = AV_PIX_FMT_YUV420P;
      video->color_range = AVCOL_RANGE_MPEG;
      video->colorspace = AVCOL_SPC_SMPTE170M;
      video->color_primaries = AVCOL_PRI_SMPTE170M;
      video->color_trc = AVCOL_TRC_SMPTE170M;
      // At most two seconds between key frames: at 30 fps a group of up to 60 frames.
      video->gop_size = fps * 2;
      if (name == "libx264") {
        av_opt_set(video->priv_data, "preset", "medium", 0);
        av_opt_set(video->priv_data, "crf", "18", 0);
      } else {
        video->flags |= AV_CODEC_FLAG_QSCALE;
        video->global_quality = FF_QP2LAMBDA * 3;
        // Without B-frames MPEG-4 packets come out in display order.
        video->max_b_frames = 0;
      }
    }
    // Containers flagged AVFMT_GLOBALHEADER want codec headers in extradata; the flag only takes
    // effect when set before avcodec_open2.
    if (format->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int r = avcodec_open2(video, codec, nullptr);
    if (r < 0) return Fail("cannot open the " + name + " encoder: " + AvError(r));
    // Copied after opening so the stream parameters carry the extradata the encoder produced.
    avcodec_parameters_from_context(videoStream->codecpar, video);
    videoStream->time_base = video->time_base;
    videoStream->avg_frame_rate = video->framerate;

    // Same size in and out, so this only converts BGRA to the encoder's YUV 4:2:0, with accurate
    // rounding and full horizontal chroma interpolation.
    sws = sws_getContext(encWidth, encHeight, AV_PIX_FMT_BGRA, encWidth, encHeight, video->pix_fmt,
                         SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr,
                         nullptr);
    picture = av_frame_alloc();
    if (!sws || !picture) return Fail("cannot set up colour conversion");
    // BT.601 matrices on both sides match the SMPTE 170M tags set above; the source is RGB taken
    // as full range, the destination range follows the encoder (full for MJPEG, limited
    // otherwise), and brightness 0 with contrast and saturation 1.0 are given in 16.16 fixed
    // point.
    const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
    const int fullRange = video->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    sws_setColorspaceDetails(sws, bt601, 1, bt601, fullRange, 0, 1 << 16, 1 << 16);
    picture->format = video->pix_fmt;
    picture->width = encWidth;
    picture->height = encHeight;
    if (av_frame_get_buffer(picture, 0) < 0) return Fail("out of memory");
    return true;
  }

  // Returns true with no audio stream when the music cannot be read.
  bool OpenAudio(const std::string& ext, const std::string& musicPath, double offset) {
    if (!music.Open(musicPath, kAudioRate, kAudioChannels)) {
      LogPrintf("WAR: Can't read music file %s (%s); the video has no sound\n", musicPath.c_str(),
                music.Error().c_str());
      return true;
    }
    std::vector<const char*> names;
    if (ext == ".mp4") names = {"aac", "libmp3lame", "libvorbis"};
    else if (ext == ".mkv") names = {"libvorbis", "aac", "libmp3lame"};
    // AVI has no way to mark a lossy codec's priming samples, so MP3 or AAC
    // would sound up to 50 ms late there; plain PCM keeps it in sync.
    else names = {"pcm_s16le", "libmp3lame", "aac"};
    const AVCodec* codec = nullptr;
    for (const char* n : names) {
      const AVCodec* c = avcodec_find_encoder_by_name(n);
      // Picks the first name that this FFmpeg can encode and the container accepts, so the list
      // order is the preference.
      if (c && avformat_query_codec(format->oformat, c->id, FF_COMPLIANCE_NORMAL) == 1) {
        codec = c;
        break;
      }
    }
    if (!codec) {
      LogPrintf("WAR: No audio encoder for %s in this FFmpeg; the video has no sound\n",
                ext.c_str());
      music.Close();
      return true;
    }
    audio = avcodec_alloc_context3(codec);
    audioStream = avformat_new_stream(format, nullptr);
    if (!audio || !audioStream) return Fail("out of memory");
    audio->sample_rate = kAudioRate;
    av_channel_layout_default(&audio->ch_layout, kAudioChannels);
    // Planar float wins when the encoder offers it; otherwise its first listed format, and the
    // resampler converts into whichever is chosen.
    audio->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    for (const AVSampleFormat* f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f) {
      if (*f == AV_SAMPLE_FMT_FLTP) audio->sample_fmt = *f;
    }
    audio->time_base = AVRational{1, kAudioRate};
    audio->bit_rate = 192000;
    audio->flags |= AV_CODEC_FLAG_BITEXACT;
    if (format->oformat->flags & AVFMT_GLOBALHEADER) audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int r = avcodec_open2(audio, codec, nullptr);
    if (r < 0) return Fail(std::string("cannot open the ") + codec->name + " encoder: " + AvError(r));
    avcodec_parameters_from_context(audioStream->codecpar, audio);
    audioStream->time_base = audio->time_base;

    // An encoder with variable frame size reports none, so 1024 is used; such encoders and those
    // flagged for a small last frame take a short final frame without padding.
    const bool anySize = codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE;
    audioFrameSize = (audio->frame_size > 0 && !anySize) ? audio->frame_size : 1024;
    smallLastFrame = anySize || (codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
    // Interleaved float from the decoder in, the encoder's sample format out, rate and layout
    // unchanged.
    r = swr_alloc_set_opts2(&swr, &audio->ch_layout, audio->sample_fmt, kAudioRate,
                            &audio->ch_layout, AV_SAMPLE_FMT_FLT, kAudioRate, 0, nullptr);
    sound = av_frame_alloc();
    if (r < 0 || !swr || swr_init(swr) < 0 || !sound) return Fail("cannot set up audio conversion");
    // One encoder frame of interleaved samples for all channels, reused for every frame sent.
    chunk.assign(static_cast<size_t>(audioFrameSize) * kAudioChannels, 0.0f);

    // Offset 1.5 skips 66150 frames of music; offset -0.5 puts 22050 frames of silence first. A
    // skip that runs past the music's end leaves no sound at all.
    int64_t shift = static_cast<int64_t>(std::llround(std::fabs(offset) * kAudioRate));
    if (offset > 0) {
      if (music.Skip(shift) < shift) musicOver = true;
    } else {
      silenceLeft = shift;
    }
    return true;
  }

  // Encodes the sound up to frame `until` of the audio timeline; `final`
  // also encodes a last partial frame.
  bool ProduceAudio(int64_t until, bool final) {
    if (!audio) return true;
    while (!musicOver) {
      // `room` is what the video so far covers beyond the sound already encoded; unless `final`,
      // only whole encoder frames go out and the remainder waits for later video frames.
      int64_t room = until - audioPos;
      if (room <= 0) break;
      int want = audioFrameSize;
      if (room < audioFrameSize) {
        if (!final) break;
        want = static_cast<int>(room);
      }
      int got = 0;
      // Cleared each time, so whatever silence and music leave unfilled stays zero.
      std::fill(chunk.begin(), chunk.end(), 0.0f);
      // Leading silence is taken first, straight from the zeroed chunk, and music fills the rest
      // of the same frame.
      if (silenceLeft > 0) {
        got = static_cast<int>(std::min<int64_t>(silenceLeft, want));
        silenceLeft -= got;
      }
      while (got < want) {
        int n = music.Read(chunk.data() + static_cast<size_t>(got) * kAudioChannels, want - got);
        if (n == 0) {
          musicOver = true;  // the music ends before the video does
          break;
        }
        got += n;
      }
      // `got` stays zero only once the silence is used up and the music has ended.
      if (got == 0) break;
      int nb = got;
      // Encoders that need full frames get the zeros already in `chunk` as padding, while audioPos
      // below still advances by the real sound only.
      if (nb < audioFrameSize && !smallLastFrame) nb = audioFrameSize;  // padded with silence
      av_frame_unref(sound);
      sound->nb_samples = nb;
      sound->format = audio->sample_fmt;
      sound->sample_rate = kAudioRate;
      av_channel_layout_copy(&sound->ch_layout, &audio->ch_layout);
      if (av_frame_get_buffer(sound, 0) < 0) return Fail("out of memory");
      const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(chunk.data())};
      if (swr_convert(swr, sound->extended_data, nb, in, nb) < 0)
        return Fail("audio conversion failed");
      sound->pts = audioPos;
      int r = avcodec_send_frame(audio, sound);
      if (r < 0) return Fail("audio encoding failed: " + AvError(r));
      audioPos += got;
      if (!Drain(audio, audioStream)) return false;
      // A short frame means the music ran out, so no further frame follows.
      if (got < want) break;
    }
    return true;
  }

  // Sound frames matching a video frame count, rounded down: 3 frames at 30 fps give 4410.
  int64_t AudioFramesForVideo(int64_t videoFrames) const {
    return videoFrames * kAudioRate / fps;
  }
};

VideoWriter::VideoWriter() : impl_(std::make_unique<Impl>()) {}
VideoWriter::~VideoWriter() { Close(); }

bool VideoWriter::Open(const std::string& path, int width, int height, int fps,
                       const std::string& musicPath, double musicOffsetSeconds) {
  // Any file still open is finished first, so one writer can make several files in turn.
  Close();
  Impl& d = *impl_;
  d.error.clear();
  const std::string ext = LowerExtension(path);
  const char* muxer = ext == ".mp4" ? "mp4" : ext == ".mkv" ? "matroska" : ext == ".avi" ? "avi" : nullptr;
  if (!muxer) return d.Fail("unknown video file extension '" + ext + "' (use .mp4, .mkv or .avi)");
  // The lower bound of 2 keeps the even-rounded encode size from reaching 0.
  if (width < 2 || height < 2 || width > 16384 || height > 16384)
    return d.Fail("bad frame size " + std::to_string(width) + "x" + std::to_string(height));
  if (fps <= 0 || fps > 1000) return d.Fail("bad frame rate " + std::to_string(fps));
  // A NaN or infinite offset would reach llround in OpenAudio, so it becomes 0.
  if (!std::isfinite(musicOffsetSeconds)) musicOffsetSeconds = 0.0;
  d.width = width;
  d.height = height;
  // 641x481 encodes as 640x480.
  d.encWidth = width & ~1;
  d.encHeight = height & ~1;
  d.fps = fps;

  if (avformat_alloc_output_context2(&d.format, nullptr, muxer, path.c_str()) < 0 || !d.format) {
    d.Free();
    return d.Fail("cannot create the container for " + path);
  }
  d.format->flags |= AVFMT_FLAG_BITEXACT;
  d.packet = av_packet_alloc();
  // OpenAudio returns true for unreadable music, so only encoder setup errors stop Open here.
  if (!d.packet || !d.OpenVideo(ext) ||
      (!musicPath.empty() && !d.OpenAudio(ext, musicPath, musicOffsetSeconds))) {
    d.Free();
    return false;
  }
  // Streams are set up before the file is opened, and the header comes last because it needs every
  // stream's parameters.
  int r = avio_open(&d.format->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (r < 0) {
    d.Free();
    return d.Fail("cannot write " + path + ": " + AvError(r));
  }
  d.fileOpen = true;
  r = avformat_write_header(d.format, nullptr);
  if (r < 0) {
    d.Free();
    return d.Fail("cannot write the header of " + path + ": " + AvError(r));
  }
  d.headerWritten = true;
  return true;
}

bool VideoWriter::WriteFrame(const uint8_t* bgra, int pitch) {
  Impl& d = *impl_;
  // Before a successful Open or after Close a frame is refused without touching the error text.
  if (!d.headerWritten) return false;
  if (!bgra || pitch < d.width * 4) return d.Fail("bad frame buffer");
  if (av_frame_make_writable(d.picture) < 0) return d.Fail("out of memory");
  const uint8_t* src[1] = {bgra};
  const int srcStride[1] = {pitch};
  // Only encHeight rows of encWidth pixels are read, dropping an odd last row or column.
  sws_scale(d.sws, src, srcStride, 0, d.encHeight, d.picture->data, d.picture->linesize);
  d.picture->pts = d.frames;
  int r = avcodec_send_frame(d.video, d.picture);
  if (r < 0) return d.Fail("video encoding failed: " + AvError(r));
  if (!d.Drain(d.video, d.videoStream)) return false;
  d.frames++;
  // After each frame the sound catches up to the video's length, holding back a partial encoder
  // frame.
  return d.ProduceAudio(d.AudioFramesForVideo(d.frames), false);
}

bool VideoWriter::Close() {
  Impl& d = *impl_;
  // Nothing open: closing twice, or before any Open, succeeds.
  if (!d.format) return true;
  bool ok = true;
  if (d.headerWritten) {
    // Sending null starts the flush; Drain then writes the frames the encoder held back.
    avcodec_send_frame(d.video, nullptr);
    ok = d.Drain(d.video, d.videoStream);
    // `final` sends the last partial sound frame so the audio reaches the video's end before its
    // encoder is flushed.
    if (ok) ok = d.ProduceAudio(d.AudioFramesForVideo(d.frames), true);
    if (ok && d.audio) {
      avcodec_send_frame(d.audio, nullptr);
      ok = d.Drain(d.audio, d.audioStream);
    }
    // The trailer is written even after a failure, but its error is kept only when nothing failed
    // before, so Error() holds the first reason.
    int r = av_write_trailer(d.format);
    if (ok && r < 0) ok = d.Fail("cannot finish the file: " + AvError(r));
  }
  d.Free();
  return ok;
}

bool VideoWriter::IsOpen() const { return impl_->headerWritten; }
int64_t VideoWriter::FramesWritten() const { return impl_->frames; }
bool VideoWriter::HasAudio() const { return impl_->audio != nullptr; }
std::string VideoWriter::VideoCodecName() const {
  return impl_->video ? impl_->video->codec->name : "";
}
std::string VideoWriter::AudioCodecName() const {
  return impl_->audio ? impl_->audio->codec->name : "";
}
const std::string& VideoWriter::Error() const { return impl_->error; }

bool FormatFramePath(const std::string& pattern, int64_t frameIndex, std::string* out) {
  // Rebuilt piece by piece: literal text, then the one conversion done with
  // a format we wrote ourselves.
  std::string result;
  int conversions = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c != '%') {
      result += c;
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      result += '%';
      ++i;
      continue;
    }
    std::string spec = "%";
    size_t j = i + 1;
    while (j < pattern.size() && strchr("0-+ ", pattern[j])) spec += pattern[j++];
    int widthDigits = 0;
    while (j < pattern.size() && isdigit(static_cast<unsigned char>(pattern[j])) && widthDigits < 2) {
      spec += pattern[j++];
      ++widthDigits;
    }
    if (j >= pattern.size() || !strchr("diu", pattern[j])) return false;
    // A second conversion is refused at once; a pattern with none is refused after the loop.
    if (++conversions > 1) return false;
    // The letter becomes lld so the 64-bit index is passed with a matching type, and %u prints
    // signed too: "%05d" with 42 gives "00042".
    spec += "lld";
    char number[64];
    snprintf(number, sizeof number, spec.c_str(), static_cast<long long>(frameIndex));
    result += number;
    i = j;
  }
  if (conversions != 1) return false;
  *out = result;
  return true;
}

bool WritePngFrame(const std::string& path, const uint8_t* bgra, int width, int height, int pitch) {
  if (!bgra || width <= 0 || height <= 0 || pitch < width * 4) {
    LogPrintf("ERR: Can't write frame %s: bad frame buffer\n", path.c_str());
    return false;
  }
  // Rows are copied into a tight RGB buffer, swapping B and R and dropping alpha, because
  // stb_image_write takes RGB byte order.
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = bgra + static_cast<size_t>(y) * pitch;
    uint8_t* o = rgb.data() + static_cast<size_t>(y) * width * 3;
    for (int x = 0; x < width; ++x) {
      o[3 * x] = s[4 * x + 2];
      o[3 * x + 1] = s[4 * x + 1];
      o[3 * x + 2] = s[4 * x];
    }
  }
  if (!stbi_write_png(path.c_str(), width, height, 3, rgb.data(), width * 3)) {
    LogPrintf("ERR: Can't write frame %s\n", path.c_str());
    return false;
  }
  return true;
}
