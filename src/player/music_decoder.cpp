/*
 * Uses FFmpeg to decode an audio file into interleaved float frames at a chosen rate and channel
 * count, and to encode float PCM into a file. AudioDecoder::Open sets up the demuxer and decoder.
 * Read then pulls frames, with Impl::Refill driving the demux, decode and resample steps only as
 * far as a request needs; the converter is rebuilt whenever a decoded frame's format changes.
 * Close, which Open and the destructor also run, frees everything. DecodeRange and its two public
 * wrappers decode a whole span at once, and EncodeAudioFile picks container and encoder from the
 * file extension and feeds frame-sized chunks through a converter into the encoder.
 */
#include "player/music_decoder.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "media/ffmpeg_util.h"
#include "platform/files.h"

namespace {

// A layout with the given channel count: the file's own when it is known,
// otherwise FFmpeg's default order for that many channels.
void LayoutFor(const AVChannelLayout& given, AVChannelLayout* out) {
  // A six-channel stream with unspecified order gets FFmpeg's default six-channel layout, and one
  // with no channel count is treated as stereo.
  if (given.order != AV_CHANNEL_ORDER_UNSPEC && given.nb_channels > 0) {
    av_channel_layout_copy(out, &given);
  } else {
    av_channel_layout_default(out, given.nb_channels > 0 ? given.nb_channels : 2);
  }
}

}  // namespace

struct AudioDecoder::Impl {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int streamIndex = -1;
  int rate = 0;
  int channels = 0;
  std::string error;

  // The converter was built for this input; rebuilt when a frame differs.
  int swrInRate = 0;
  int swrInFormat = -1;
  AVChannelLayout swrInLayout{};

  // Interleaved floats in the output format; pendingPos stays on a frame boundary because Read
  // advances it by whole frames.
  std::vector<float> pending;  // converted frames not handed out yet
  size_t pendingPos = 0;       // in floats
  bool demuxDone = false;      // the decoder has been sent its flush packet
  bool decoderDone = false;    // the decoder has returned AVERROR_EOF
  bool done = false;           // the converter is flushed too: nothing left

  // Used by Close and by every failure path in Open. error, rate and channels survive it, so
  // Error() still reports why Open failed.
  void Reset() {
    // FFmpeg's free functions null the pointer they are given, so Reset can run any number of
    // times.
    if (swr) swr_free(&swr);
    if (codec) avcodec_free_context(&codec);
    if (format) avformat_close_input(&format);
    if (packet) av_packet_free(&packet);
    if (frame) av_frame_free(&frame);
    av_channel_layout_uninit(&swrInLayout);
    streamIndex = -1;
    swrInRate = 0;
    swrInFormat = -1;
    pending.clear();
    pendingPos = 0;
    demuxDone = decoderDone = done = false;
  }

  bool EnsureConverter(const AVFrame* f) {
    // The converter is kept while rate, sample format and layout all match the last frame; a
    // stream that switches from 44100 to 48000 Hz mid-file gets a new one.
    if (swr && f->sample_rate == swrInRate && f->format == swrInFormat &&
        av_channel_layout_compare(&f->ch_layout, &swrInLayout) == 0) {
      return true;
    }
    if (swr) swr_free(&swr);
    av_channel_layout_uninit(&swrInLayout);
    AVChannelLayout in{}, out{};
    LayoutFor(f->ch_layout, &in);
    // The output is always FFmpeg's default layout for the requested channel count, as packed
    // float at the requested rate.
    av_channel_layout_default(&out, channels);
    int r = swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_FLT, rate, &in,
                                static_cast<AVSampleFormat>(f->format), f->sample_rate, 0,
                                nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    // On failure swr ends up null, so Convert ignores later frames rather than using a half-built
    // converter.
    if (r < 0 || swr_init(swr) < 0) {
      error = "cannot convert the audio format";
      if (swr) swr_free(&swr);
      return false;
    }
    swrInRate = f->sample_rate;
    swrInFormat = f->format;
    // The frame's own layout is stored, not the LayoutFor result, so the comparison above matches
    // the next frame of the same kind.
    av_channel_layout_copy(&swrInLayout, &f->ch_layout);
    return true;
  }

  // Runs `in` (or the converter's tail when in is null) through the
  // converter and appends the result to `pending`.
  void Convert(const AVFrame* in) {
    if (!swr) return;
    int inCount = in ? in->nb_samples : 0;
    // An upper bound on the output for inCount input samples plus what the resampler still holds;
    // pending grows by that much and is cut back to what swr_convert produced, with a negative
    // result counting as none.
    int capacity = swr_get_out_samples(swr, inCount);
    if (capacity <= 0) return;
    size_t base = pending.size();
    pending.resize(base + static_cast<size_t>(capacity) * channels);
    // Packed float has a single plane.
    uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(pending.data() + base)};
    int got = swr_convert(swr, outPlanes, capacity,
                          in ? const_cast<const uint8_t**>(in->extended_data) : nullptr, inCount);
    pending.resize(base + static_cast<size_t>(std::max(got, 0)) * channels);
  }

  // Decodes until `pending` holds something or the audio is over.
  void Refill() {
    // Everything in pending has been handed out, so it is emptied and reused rather than growing.
    if (pendingPos >= pending.size()) {
      pending.clear();
      pendingPos = 0;
    }
    // In order: flush the converter once the decoder is finished, take any frame the decoder has
    // ready, feed one more packet on EAGAIN, and send the flush packet when the file runs out. The
    // loop ends as soon as a conversion produced samples or everything is done.
    while (pending.empty() && !done) {
      if (decoderDone) {
        Convert(nullptr);  // the resampler's last samples
        done = true;
        break;
      }
      int r = avcodec_receive_frame(codec, frame);
      if (r == 0) {
        if (EnsureConverter(frame)) Convert(frame);
        // A frame whose converter could not be built is still released and skipped.
        av_frame_unref(frame);
        continue;
      }
      if (r == AVERROR_EOF) {
        decoderDone = true;
        continue;
      }
      if (r != AVERROR(EAGAIN)) {  // the decoder gave up: end the stream here
        decoderDone = true;
        continue;
      }
      if (demuxDone) {  // EAGAIN after the flush packet should not happen
        decoderDone = true;
        continue;
      }
      // Feed the decoder the next packet of our stream.
      r = av_read_frame(format, packet);
      // A read error is handled like the end of the file: the null packet asks the decoder for its
      // buffered frames, after which it reports AVERROR_EOF.
      if (r < 0) {
        avcodec_send_packet(codec, nullptr);
        demuxDone = true;
        continue;
      }
      // Packets of other streams are only released; Open marked those streams discarded.
      if (packet->stream_index == streamIndex) {
        // A damaged packet is dropped; decoding continues with the next.
        avcodec_send_packet(codec, packet);
      }
      // Every packet is released, sent or not, so the same packet can take the next read.
      av_packet_unref(packet);
    }
  }
};

AudioDecoder::AudioDecoder() : impl_(std::make_unique<Impl>()) {}
AudioDecoder::~AudioDecoder() { Close(); }

bool AudioDecoder::Open(const std::string& path, int sampleRate, int channels) {
  // Any earlier file is closed first, so one decoder can be reopened for another file or for a
  // restart.
  Close();
  Impl& d = *impl_;
  d.error.clear();
  // At most eight output channels are accepted.
  if (sampleRate <= 0 || channels <= 0 || channels > 8) {
    d.error = "unsupported output format";
    return false;
  }
  d.rate = sampleRate;
  d.channels = channels;
  // The music is a file of the show: a FIFO or a device would block or never
  // end, and a name like "http://..." or "pipe:" must not reach another of
  // FFmpeg's protocols.
  int r = OpenLocalMediaInput(&d.format, path, &d.error);
  if (r < 0) {
    d.Reset();
    return false;
  }
  r = avformat_find_stream_info(d.format, nullptr);
  if (r < 0) {
    d.error = AvError(r);
    d.Reset();
    return false;
  }
  const AVCodec* decoder = nullptr;
  d.streamIndex = av_find_best_stream(d.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (d.streamIndex < 0 || !decoder) {
    d.error = "no audio stream that can be decoded";
    d.Reset();
    return false;
  }
  AVStream* stream = d.format->streams[d.streamIndex];
  d.codec = avcodec_alloc_context3(decoder);
  if (!d.codec || avcodec_parameters_to_context(d.codec, stream->codecpar) < 0 ||
      avcodec_open2(d.codec, decoder, nullptr) < 0) {
    d.error = "cannot open the audio decoder";
    d.Reset();
    return false;
  }
  // Only our stream's packets are wanted.
  for (unsigned i = 0; i < d.format->nb_streams; ++i) {
    if (static_cast<int>(i) != d.streamIndex) d.format->streams[i]->discard = AVDISCARD_ALL;
  }
  d.packet = av_packet_alloc();
  d.frame = av_frame_alloc();
  if (!d.packet || !d.frame) {
    d.error = "out of memory";
    d.Reset();
    return false;
  }
  return true;
}

void AudioDecoder::Close() { impl_->Reset(); }
bool AudioDecoder::IsOpen() const { return impl_->codec != nullptr; }

int AudioDecoder::Read(float* out, int maxFrames) {
  Impl& d = *impl_;
  // A closed decoder reads like an ended one: 0 frames.
  if (!d.codec || maxFrames <= 0) return 0;
  int written = 0;
  while (written < maxFrames) {
    d.Refill();
    // Frames, not floats: in stereo, 2304 floats past pendingPos are 1152 frames.
    size_t available = (d.pending.size() - d.pendingPos) / d.channels;
    if (available == 0) break;
    // With maxFrames 2048 and 1152 frames pending, 1152 are copied, Refill decodes more, 896 are
    // copied, and the rest stays pending for the next call.
    size_t n = std::min<size_t>(available, static_cast<size_t>(maxFrames - written));
    // A null out discards the frames, which is how Skip works.
    if (out) {
      memcpy(out + static_cast<size_t>(written) * d.channels, d.pending.data() + d.pendingPos,
             n * d.channels * sizeof(float));
    }
    d.pendingPos += n * d.channels;
    written += static_cast<int>(n);
  }
  return written;
}

int64_t AudioDecoder::Skip(int64_t frames) {
  int64_t skipped = 0;
  while (skipped < frames) {
    // Chunks of 1048576 frames keep each Read count within int.
    int chunk = static_cast<int>(std::min<int64_t>(frames - skipped, 1 << 20));
    int n = Read(nullptr, chunk);
    // Returns fewer frames than asked when the file ends first.
    if (n == 0) break;
    skipped += n;
  }
  return skipped;
}

bool AudioDecoder::AtEnd() const {
  // True for a closed decoder; otherwise true only once the converter is flushed and every pending
  // frame is handed out.
  return !impl_->codec || (impl_->done && impl_->pendingPos >= impl_->pending.size());
}
int AudioDecoder::SampleRate() const { return impl_->rate; }
int AudioDecoder::Channels() const { return impl_->channels; }
int AudioDecoder::SourceSampleRate() const { return impl_->codec ? impl_->codec->sample_rate : 0; }
int AudioDecoder::SourceChannels() const {
  return impl_->codec ? impl_->codec->ch_layout.nb_channels : 0;
}
double AudioDecoder::DurationSeconds() const {
  const Impl& d = *impl_;
  if (!d.format) return -1.0;
  AVStream* s = d.format->streams[d.streamIndex];
  // Stream duration is in time_base units: 441000 with time_base 1/44100 is 10 s. The container's
  // duration, in AV_TIME_BASE units (microseconds), is the fallback.
  if (s->duration != AV_NOPTS_VALUE && s->duration > 0) return s->duration * av_q2d(s->time_base);
  if (d.format->duration != AV_NOPTS_VALUE && d.format->duration > 0)
    return d.format->duration / static_cast<double>(AV_TIME_BASE);
  return -1.0;
}
const std::string& AudioDecoder::Error() const { return impl_->error; }

namespace {

bool DecodeRange(const std::string& path, int sampleRate, int channels, std::vector<float>* out,
                 double startSeconds, double lengthSeconds) {
  out->clear();
  AudioDecoder decoder;
  if (!decoder.Open(path, sampleRate, channels)) return false;
  // The start is rounded to the nearest frame: 2.0 s at 44100 Hz skips 88200 frames.
  if (startSeconds > 0) decoder.Skip(static_cast<int64_t>(std::llround(startSeconds * sampleRate)));
  // A negative length means no limit, so decoding runs to the file's end.
  int64_t limit = lengthSeconds < 0 ? INT64_MAX
                                    : static_cast<int64_t>(std::llround(lengthSeconds * sampleRate));
  const int kChunk = 8192;
  int64_t total = 0;
  while (total < limit) {
    // With a length of 0.5 s at 44100 Hz, the limit of 22050 is reached in reads of 8192, 8192 and
    // 5666.
    int want = static_cast<int>(std::min<int64_t>(kChunk, limit - total));
    size_t base = out->size();
    // The vector grows for the request and shrinks to what Read returned, so out holds only
    // decoded frames.
    out->resize(base + static_cast<size_t>(want) * channels);
    int n = decoder.Read(out->data() + base, want);
    out->resize(base + static_cast<size_t>(n) * channels);
    if (n == 0) break;
    total += n;
  }
  // Success means the file opened; a start past the end gives true with an empty out.
  return true;
}

}  // namespace

bool DecodeAudioFile(const std::string& path, int sampleRate, int channels,
                     std::vector<float>* out, double startSeconds, double lengthSeconds) {
  return DecodeRange(path, sampleRate, channels, out, startSeconds, lengthSeconds);
}

bool DecodeAudioFileS16(const std::string& path, int sampleRate, int channels,
                        std::vector<int16_t>* out, double startSeconds, double lengthSeconds) {
  std::vector<float> pcm;
  out->clear();
  if (!DecodeRange(path, sampleRate, channels, &pcm, startSeconds, lengthSeconds)) return false;
  out->resize(pcm.size());
  for (size_t i = 0; i < pcm.size(); ++i) {
    // Clamped before scaling, so full scale maps to ±32767 and -32768 never appears; 0.5 gives
    // 16383.5, which lrint rounds in the current rounding mode (16384 under the default).
    float v = std::clamp(pcm[i], -1.0f, 1.0f) * 32767.0f;
    (*out)[i] = static_cast<int16_t>(std::lrint(v));
  }
  return true;
}

// ---------------------------------------------------------------------------
// Encoding

namespace {

std::string LowerExtension(const std::string& path) {
  size_t dot = path.find_last_of('.');
  size_t slash = path.find_last_of('/');
  // A dot inside a directory name does not count, so "a.b/c" has no extension; only '/' is treated
  // as a separator.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot);
  // Lowercased with the dot kept, so "Song.MP3" gives ".mp3".
  for (char& c : ext) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return ext;
}

struct EncodeState {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* swr = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  AVStream* stream = nullptr;
  bool fileOpen = false;
  // Frees whatever was set up, so every early return in EncodeAudioFile releases its resources;
  // the file is closed before the context is freed because avformat_free_context does not close
  // pb.
  ~EncodeState() {
    if (fileOpen) avio_closep(&format->pb);
    if (swr) swr_free(&swr);
    if (codec) avcodec_free_context(&codec);
    if (frame) av_frame_free(&frame);
    if (packet) av_packet_free(&packet);
    if (format) avformat_free_context(format);
  }
  bool Drain(std::string* error) {
    for (;;) {
      // Takes every packet the encoder has ready; EAGAIN (needs more input) and EOF (fully
      // flushed) both end the drain normally.
      int r = avcodec_receive_packet(codec, packet);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) {
        if (error) *error = "encoding failed: " + AvError(r);
        return false;
      }
      // Encoder timestamps count samples at 1/sampleRate, but the muxer may change the stream's
      // time base when writing the header, so each packet is rescaled.
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      r = av_interleaved_write_frame(format, packet);
      if (r < 0) {
        if (error) *error = "writing failed: " + AvError(r);
        return false;
      }
    }
  }
};

}  // namespace

bool EncodeAudioFile(const std::string& path, const float* interleaved, int64_t frames,
                     int sampleRate, int channels, float quality, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  // frames 0 with no data is accepted and gives a file with only a header and a trailer.
  if (sampleRate <= 0 || channels <= 0 || channels > 8 || frames < 0 ||
      (frames > 0 && !interleaved))
    return fail("bad PCM description");

  std::string ext = LowerExtension(path);
  std::vector<const char*> candidates;
  const char* muxer = nullptr;
  if (ext == ".ogg" || ext == ".oga") {
    muxer = "ogg";
    // Encoders are tried in order, so an Ogg file falls back to FLAC when libvorbis is not
    // available.
    candidates = {"libvorbis", "flac"};
  } else if (ext == ".flac") {
    muxer = "flac";
    candidates = {"flac"};
  } else if (ext == ".mp3") {
    muxer = "mp3";
    candidates = {"libmp3lame", "libshine"};
  } else if (ext == ".wav") {
    muxer = "wav";
    candidates = {"pcm_s16le"};
  } else {
    return fail("unknown audio file extension '" + ext + "'");
  }
  const AVCodec* encoder = nullptr;
  for (const char* name : candidates) {
    if ((encoder = avcodec_find_encoder_by_name(name))) break;
  }
  if (!encoder) return fail(std::string("no encoder for ") + muxer);

  EncodeState s;
  if (avformat_alloc_output_context2(&s.format, nullptr, muxer, path.c_str()) < 0 || !s.format)
    return fail("cannot create the container");
  s.format->flags |= AVFMT_FLAG_BITEXACT;
  s.stream = avformat_new_stream(s.format, nullptr);
  s.codec = avcodec_alloc_context3(encoder);
  if (!s.stream || !s.codec) return fail("out of memory");

  s.codec->sample_rate = sampleRate;
  av_channel_layout_default(&s.codec->ch_layout, channels);
  // A float format is preferred, so the converter at most splits channels into planes; otherwise
  // the encoder's first listed format is used, or S16 when it lists none.
  s.codec->sample_fmt = encoder->sample_fmts ? encoder->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  for (const AVSampleFormat* f = encoder->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f) {
    if (*f == AV_SAMPLE_FMT_FLTP || *f == AV_SAMPLE_FMT_FLT) {
      s.codec->sample_fmt = *f;
      break;
    }
  }
  s.codec->time_base = AVRational{1, sampleRate};
  s.codec->flags |= AV_CODEC_FLAG_BITEXACT;
  if (std::string(encoder->name) == "libvorbis") {
    s.codec->flags |= AV_CODEC_FLAG_QSCALE;
    // quality only takes effect for libvorbis, where it sets the variable-bitrate quality through
    // global_quality.
    s.codec->global_quality = static_cast<int>(FF_QP2LAMBDA * quality);
  }
  // For containers that keep codec headers globally, the encoder must put them in extradata.
  if (s.format->oformat->flags & AVFMT_GLOBALHEADER) s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int r = avcodec_open2(s.codec, encoder, nullptr);
  if (r < 0) return fail("cannot open encoder " + std::string(encoder->name) + ": " + AvError(r));
  avcodec_parameters_from_context(s.stream->codecpar, s.codec);
  s.stream->time_base = s.codec->time_base;

  // Same rate and layout on both sides, so the converter only changes packed float into the
  // encoder's sample format.
  r = swr_alloc_set_opts2(&s.swr, &s.codec->ch_layout, s.codec->sample_fmt, sampleRate,
                          &s.codec->ch_layout, AV_SAMPLE_FMT_FLT, sampleRate, 0, nullptr);
  if (r < 0 || swr_init(s.swr) < 0) return fail("cannot convert samples for the encoder");

  r = avio_open(&s.format->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (r < 0) return fail("cannot write " + path + ": " + AvError(r));
  s.fileOpen = true;
  r = avformat_write_header(s.format, nullptr);
  if (r < 0) return fail("cannot write the header: " + AvError(r));

  s.frame = av_frame_alloc();
  s.packet = av_packet_alloc();
  if (!s.frame || !s.packet) return fail("out of memory");
  const bool anySize = encoder->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE;
  const bool smallLast = encoder->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME;
  // Encoders with a fixed frame_size get exactly that size; all others get 1024-frame chunks.
  const int frameSize = (s.codec->frame_size > 0 && !anySize) ? s.codec->frame_size : 1024;
  std::vector<float> padded;
  for (int64_t pos = 0; pos < frames; pos += frameSize) {
    // 2500 frames in chunks of 1024 give 1024, 1024 and 452.
    int n = static_cast<int>(std::min<int64_t>(frameSize, frames - pos));
    const float* src = interleaved + pos * channels;
    int nb = n;
    // A 452-frame tail is then zero-padded to 1024, which adds silence at the end.
    if (n < frameSize && !anySize && !smallLast) {  // the encoder wants whole frames
      padded.assign(static_cast<size_t>(frameSize) * channels, 0.0f);
      memcpy(padded.data(), src, static_cast<size_t>(n) * channels * sizeof(float));
      src = padded.data();
      nb = frameSize;
    }
    // A new buffer is allocated for each frame, so any reference the encoder keeps to the previous
    // frame's data is left alone.
    av_frame_unref(s.frame);
    s.frame->nb_samples = nb;
    s.frame->format = s.codec->sample_fmt;
    s.frame->sample_rate = sampleRate;
    av_channel_layout_copy(&s.frame->ch_layout, &s.codec->ch_layout);
    if (av_frame_get_buffer(s.frame, 0) < 0) return fail("out of memory");
    const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(src)};
    if (swr_convert(s.swr, s.frame->extended_data, nb, in, nb) < 0)
      return fail("sample conversion failed");
    // pts counts samples since the start, matching the 1/sampleRate time base.
    s.frame->pts = pos;
    r = avcodec_send_frame(s.codec, s.frame);
    if (r < 0) return fail("encoding failed: " + AvError(r));
    if (!s.Drain(error)) return false;
  }
  // The null frame tells the encoder that no more input follows; the second Drain collects its
  // remaining packets before the trailer is written.
  avcodec_send_frame(s.codec, nullptr);
  if (!s.Drain(error)) return false;
  r = av_write_trailer(s.format);
  if (r < 0) return fail("cannot finish the file: " + AvError(r));
  return true;
}
