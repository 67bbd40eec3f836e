/*
 * Mixes decoded music streams into one float stereo output. Each MusicStream owns a shared State
 * whose decoder thread fills a one-second ring buffer. Every State is also listed in g_streams,
 * and MixAll sums every listed stream into the output; MixAll is driven either by the SDL audio
 * callback or by the headless pacer thread. StartSound must run before CreateFile, which otherwise
 * returns an invalid stream. Locks are taken in the order g_mixMutex, then a State's m, never the
 * reverse. Free and StopSound remove a State from g_streams before shutting it down, so the mixer
 * no longer touches it.
 */
#include "player/music.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/log.h"

namespace {

// Ring capacity is one second at the output rate: 44100 frames.
constexpr int kRingFrames = kSoundSampleRate;  // one second decoded ahead
constexpr int kDecodeChunk = 2048;             // frames decoded per step
constexpr int kDeviceBufferFrames = 1024;      // about 23 ms per callback

}  // namespace

struct MusicStream::State {
  uint32_t handle = 0;
  std::string path;
  double duration = -1.0;

  std::mutex m;
  std::condition_variable cv;
  std::vector<float> ring;
  int64_t readPos = 0;   // frames; positions grow forever, index = pos % kRingFrames
  int64_t writePos = 0;
  bool playing = false;
  bool eof = false;      // the decoder has delivered everything for this generation
  bool restart = false;  // the decoder must start the file again
  bool fresh = true;     // the ring holds the file from its first frame, none consumed
  bool quit = false;
  bool released = false;
  // Bumped whenever the ring is reset, so the decoder can tell that a chunk it read without the
  // lock belongs to a position that no longer counts.
  uint64_t generation = 0;
  int64_t framesPlayed = 0;
  int64_t startFrame = 0;   // where the last PlayFrom started in the file
  int64_t skipFrames = 0;   // frames the decoder drops after a restart

  AudioDecoder decoder;  // the decoder thread's own once it runs
  std::thread thread;

  ~State() { Shutdown(); }

  // Decoder thread: keeps the ring full, restarts the file when asked.
  void Run() {
    // One chunk buffer is reused for every read, so the loop allocates nothing.
    std::vector<float> chunk(static_cast<size_t>(kDecodeChunk) * kSoundChannels);
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
      cv.wait(lock, [&] {
        // Waits for shutdown, a restart, or room for a whole chunk; 42052 buffered frames leave
        // exactly 2048 free, the least that lets a write start, so the ring never overfills.
        return quit || restart || (!eof && kRingFrames - (writePos - readPos) >= kDecodeChunk);
      });
      if (quit) break;
      // Captured under the lock, so the checks after relocking can detect a Play or PlayFrom that
      // happened meanwhile.
      uint64_t gen = generation;
      if (restart) {
        restart = false;
        const int64_t skip = skipFrames;
        // Reopening and skipping can take long, so they run unlocked; MixInto and Play never wait
        // for them.
        lock.unlock();
        decoder.Close();
        bool ok = decoder.Open(path, kSoundSampleRate, kSoundChannels);
        if (ok && skip > 0) decoder.Skip(skip);
        lock.lock();
        // eof ends the wait for room and lets MixInto stop playback once the ring drains; if the
        // generation moved on, a newer restart is pending instead.
        if (gen == generation && !ok) eof = true;  // the file went away: silence
        continue;
      }
      lock.unlock();
      int n = decoder.Read(chunk.data(), kDecodeChunk);
      lock.lock();
      // Positions were reset, so these frames would land at the wrong place in the ring; they are
      // dropped, and the restart branch runs next.
      if (gen != generation) continue;  // Play() restarted the file meanwhile
      if (n == 0) {
        eof = true;
        continue;
      }
      // Copies in at most two runs because the ring wraps: with writePos at 44000 and n 2048, 100
      // frames go to the end and 1948 to the front.
      for (int i = 0; i < n;) {
        int64_t at = writePos % kRingFrames;
        int run = static_cast<int>(std::min<int64_t>(n - i, kRingFrames - at));
        memcpy(ring.data() + at * kSoundChannels, chunk.data() + static_cast<size_t>(i) * kSoundChannels,
               static_cast<size_t>(run) * kSoundChannels * sizeof(float));
        writePos += run;
        i += run;
      }
    }
    lock.unlock();
    decoder.Close();
  }

  // Audio side: adds up to `frames` frames of this stream into `out`.
  void MixInto(float* out, int frames) {
    int consumed = 0;
    {
      std::lock_guard<std::mutex> lock(m);
      // A stopped stream is not read, so its buffered audio waits for Resume.
      if (!playing) return;
      // On an underrun the rest of out is left as it is; MixAll zeroed it, so this stream is
      // silent for those frames.
      while (consumed < frames && writePos > readPos) {
        int64_t at = readPos % kRingFrames;
        int run = static_cast<int>(
            std::min<int64_t>({frames - consumed, writePos - readPos, kRingFrames - at}));
        const float* src = ring.data() + at * kSoundChannels;
        float* dst = out + static_cast<size_t>(consumed) * kSoundChannels;
        // Adds rather than copies, which is how several streams mix; the sum is not clipped here.
        for (int i = 0; i < run * kSoundChannels; ++i) dst[i] += src[i];
        readPos += run;
        consumed += run;
      }
      framesPlayed += consumed;
      // Once any frame has been heard, the ring no longer holds the file's start, so the next Play
      // must restart the decoder.
      if (consumed > 0) fresh = false;
      if (eof && writePos == readPos) playing = false;  // the music has ended
    }
    // Freed room wakes the decoder thread, the only thread that waits on cv.
    if (consumed > 0) cv.notify_one();
  }

  // Stops the decoder thread and releases the file. Safe to call twice.
  void Shutdown() {
    {
      std::lock_guard<std::mutex> lock(m);
      quit = true;
      playing = false;
      // released makes IsValid and Handle report the stream as gone even while a MusicStream still
      // holds the State.
      released = true;
    }
    cv.notify_all();
    if (thread.joinable()) thread.join();
    // Runs after the join, so the decoder is never closed while the thread still uses it; closing
    // an already closed decoder does nothing, which makes a second Shutdown harmless.
    decoder.Close();
  }
};

namespace {

// Held across the whole mix, so Free and StopSound, which take it to remove a State, continue only
// after any mix using that State has finished.
std::mutex g_mixMutex;  // guards g_streams; held while mixing
std::vector<std::shared_ptr<MusicStream::State>> g_streams;
// Counts every mixed frame, from the device or the pacer, whether or not any stream was playing.
std::atomic<int64_t> g_framesOutput{0};
std::atomic<uint32_t> g_nextHandle{1};

bool g_running = false;
bool g_headless = false;
SDL_AudioDeviceID g_device = 0;

std::thread g_pacer;
std::mutex g_pacerMutex;
std::condition_variable g_pacerCv;
bool g_pacerQuit = false;

void MixAll(float* out, int frames) {
  // Zeroing first is what turns MixInto's additions into a mix and gives silence when no stream
  // plays.
  memset(out, 0, static_cast<size_t>(frames) * kSoundChannels * sizeof(float));
  {
    std::lock_guard<std::mutex> lock(g_mixMutex);
    for (auto& s : g_streams) s->MixInto(out, frames);
  }
  g_framesOutput += frames;
}

void SDLCALL AudioCallback(void*, Uint8* stream, int len) {
  // len is in bytes and each frame is two floats (8 bytes), so a len of 8192 means 1024 frames.
  MixAll(reinterpret_cast<float*>(stream), len / static_cast<int>(sizeof(float) * kSoundChannels));
}

// Headless output: consumes the mix at the rate a device would.
void PacerLoop() {
  std::vector<float> scratch(static_cast<size_t>(kDeviceBufferFrames) * kSoundChannels);
  const auto start = std::chrono::steady_clock::now();
  int64_t produced = 0;
  std::unique_lock<std::mutex> lock(g_pacerMutex);
  while (!g_pacerQuit) {
    // Wakes about every 5 ms; waiting on the condition lets StopSound end the loop at once.
    g_pacerCv.wait_for(lock, std::chrono::milliseconds(5), [] { return g_pacerQuit; });
    if (g_pacerQuit) break;
    // Mixing runs without g_pacerMutex, so StopSound can set the quit flag meanwhile.
    lock.unlock();
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Mixes exactly as many frames as real time has passed since start: after 0.1 s the target is
    // 4410, reached in chunks of 1024, 1024, 1024, 1024 and 314. A late wake-up is caught up in
    // one pass rather than lost.
    int64_t target = static_cast<int64_t>(elapsed * kSoundSampleRate);
    while (produced < target) {
      int n = static_cast<int>(std::min<int64_t>(kDeviceBufferFrames, target - produced));
      MixAll(scratch.data(), n);
      produced += n;
    }
    lock.lock();
  }
}

}  // namespace

bool StartSound(SoundOutput output) {
  // A second call keeps the first output mode, even if a different one is asked for.
  if (g_running) return true;
  g_framesOutput = 0;
  if (output == SoundOutput::Headless) {
    g_pacerQuit = false;
    g_pacer = std::thread(PacerLoop);
    g_headless = true;
    g_running = true;
    return true;
  }
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    LogPrintf("ERR: Can't initialize sound system: %s\n", SDL_GetError());
    return false;
  }
  SDL_AudioSpec want{};
  want.freq = kSoundSampleRate;
  want.format = AUDIO_F32SYS;
  want.channels = kSoundChannels;
  want.samples = kDeviceBufferFrames;
  want.callback = AudioCallback;
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts to whatever the hardware wants.
  g_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (g_device == 0) {
    LogPrintf("ERR: Can't initialize sound system: %s\n", SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  g_headless = false;
  g_running = true;
  // The callback starts only here, after g_running is set.
  SDL_PauseAudioDevice(g_device, 0);
  return true;
}

void StopSound() {
  if (!g_running) return;
  // The source of MixAll calls is stopped first, so no mix runs while streams are shut down.
  if (g_headless) {
    {
      std::lock_guard<std::mutex> lock(g_pacerMutex);
      g_pacerQuit = true;
    }
    g_pacerCv.notify_all();
    if (g_pacer.joinable()) g_pacer.join();
  } else {
    SDL_CloseAudioDevice(g_device);  // returns once the callback is done
    g_device = 0;
  }
  std::vector<std::shared_ptr<MusicStream::State>> streams;
  {
    std::lock_guard<std::mutex> lock(g_mixMutex);
    // Streams are swapped out under the lock but shut down outside it, since Shutdown joins each
    // decoder thread. Each MusicStream keeps its State, so a later Free finds nothing to erase and
    // only repeats Shutdown.
    streams.swap(g_streams);
  }
  for (auto& s : streams) s->Shutdown();
  // Read before g_headless is cleared below; the headless path never initialized SDL audio.
  if (!g_headless) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  g_running = false;
  g_headless = false;
}

bool SoundRunning() { return g_running; }
bool SoundHeadless() { return g_running && g_headless; }
int64_t SoundFramesOutput() { return g_framesOutput; }

MusicStream::MusicStream() = default;
MusicStream::~MusicStream() { Free(); }
// The moved-from object is left with a null state_, so its destructor's Free does nothing.
MusicStream::MusicStream(MusicStream&& other) noexcept : state_(std::move(other.state_)) {}
MusicStream& MusicStream::operator=(MusicStream&& other) noexcept {
  if (this != &other) {
    // Assignment releases the stream this object held before taking the other's.
    Free();
    state_ = std::move(other.state_);
  }
  return *this;
}

MusicStream MusicStream::CreateFile(const std::string& path) {
  MusicStream stream;
  if (!g_running) return stream;
  auto st = std::make_shared<State>();
  // The file is opened on the calling thread, so a failure yields an invalid stream before any
  // thread exists.
  if (!st->decoder.Open(path, kSoundSampleRate, kSoundChannels)) return stream;  // silence
  st->path = path;
  st->duration = st->decoder.DurationSeconds();
  // The counter starts at 1, so 0 stays free to mean invalid.
  st->handle = g_nextHandle++;
  st->ring.assign(static_cast<size_t>(kRingFrames) * kSoundChannels, 0.0f);
  // The thread holds a raw pointer, so the State must outlive it; Shutdown, called by Free,
  // StopSound and ~State, joins the thread first. With the ring empty and eof false, Run's wait
  // passes at once and decoding of the first second begins.
  st->thread = std::thread([p = st.get()] { p->Run(); });
  {
    std::lock_guard<std::mutex> lock(g_mixMutex);
    g_streams.push_back(st);
  }
  stream.state_ = std::move(st);
  return stream;
}

bool MusicStream::IsValid() const {
  if (!state_) return false;
  std::lock_guard<std::mutex> lock(state_->m);
  return !state_->released;
}

uint32_t MusicStream::Handle() const { return IsValid() ? state_->handle : 0; }

void MusicStream::Play() {
  if (!state_) return;
  {
    std::lock_guard<std::mutex> lock(state_->m);
    if (state_->released) return;
    // A fresh ring already starts at the file's first frame, so Play only turns playback on;
    // CreateFile followed by Play plays without reopening the file.
    if (!state_->fresh) {
      // Drop what is buffered and have the decoder start the file again;
      // the output stays silent for this stream until the first frames arrive.
      state_->readPos = state_->writePos = 0;
      state_->eof = false;
      state_->restart = true;
      state_->generation++;
      state_->fresh = true;
    }
    state_->skipFrames = 0;
    state_->startFrame = 0;
    state_->framesPlayed = 0;
    state_->playing = true;
  }
  state_->cv.notify_all();
}

void MusicStream::PlayFrom(double seconds) {
  // Truncated to whole frames: 1.5 s gives 66150.
  const int64_t frames = static_cast<int64_t>(seconds * kSoundSampleRate);
  if (frames <= 0) {
    Play();
    return;
  }
  if (!state_) return;
  {
    std::lock_guard<std::mutex> lock(state_->m);
    if (state_->released) return;
    state_->readPos = state_->writePos = 0;
    state_->eof = false;
    state_->restart = true;
    state_->generation++;
    state_->fresh = false;  // a later Play() starts the file again
    // The decoder drops skipFrames after reopening, while startFrame keeps the offset for
    // PositionSeconds.
    state_->skipFrames = frames;
    state_->startFrame = frames;
    state_->framesPlayed = 0;
    state_->playing = true;
  }
  state_->cv.notify_all();
}

// Pause only clears playing and leaves the ring and positions alone, which is what lets Resume
// continue.
void MusicStream::Pause() { Stop(); }

void MusicStream::Resume() {
  if (!state_) return;
  std::lock_guard<std::mutex> lock(state_->m);
  // A stream that has played to its end stays stopped and needs Play or PlayFrom.
  if (state_->released || (state_->eof && state_->writePos == state_->readPos)) return;
  state_->playing = true;
}

void MusicStream::Stop() {
  if (!state_) return;
  std::lock_guard<std::mutex> lock(state_->m);
  state_->playing = false;
}

bool MusicStream::IsPlaying() const {
  if (!state_) return false;
  std::lock_guard<std::mutex> lock(state_->m);
  return state_->playing;
}

int64_t MusicStream::FramesPlayed() const {
  if (!state_) return 0;
  std::lock_guard<std::mutex> lock(state_->m);
  return state_->framesPlayed;
}

double MusicStream::PositionSeconds() const {
  if (!state_) return 0.0;
  std::lock_guard<std::mutex> lock(state_->m);
  // After PlayFrom(1.5) and 22050 mixed frames: (66150 + 22050) / 44100 = 2.0 s.
  return static_cast<double>(state_->startFrame + state_->framesPlayed) / kSoundSampleRate;
}

double MusicStream::DurationSeconds() const { return state_ ? state_->duration : -1.0; }

void MusicStream::Free() {
  if (!state_) return;
  {
    std::lock_guard<std::mutex> lock(g_mixMutex);
    // Removing it first means the mixer has finished with this State before Shutdown runs; if
    // StopSound already removed it, nothing is erased.
    g_streams.erase(std::remove(g_streams.begin(), g_streams.end(), state_), g_streams.end());
  }
  state_->Shutdown();
  state_.reset();
}
