/*
 * Hosts a Flash movie player and turns its painted frames into a bottom-up bitmap of 16 or 32 bits
 * per pixel. LoadMovie resolves the path against the current directory and loads it, CreateBitmap
 * sizes the output and a 32-bit canvas, and RenderFrame paints the player's current frame into the
 * canvas and converts it row by row into the bitmap. CreateBitmap must come before RenderFrame for
 * pixels; without a bitmap RenderFrame only reports the frame number.
 */
#include "media/flash_host.h"

#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstring>

#include "platform/files.h"
#include "platform/log.h"
#include "swf/player.h"

FlashHost::FlashHost() : player_(std::make_unique<swf::Player>()) {}
FlashHost::~FlashHost() = default;

bool FlashHost::CheckPlayer(int32_t) { return true; }

bool FlashHost::FileExists(const char* path) {
  if (!path || !*path) return false;
  // A movie is a regular file; opening a FIFO to look for one would block.
  const int fd = OpenRegularFile(path, nullptr, nullptr);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Paths that start with '/', '\\' or a drive letter such as "C:" are kept as they are; all others,
// including "./" forms, are joined to currentDir with one separator. Backslashes then become '/',
// so "sub\\movie.swf" under "/show" gives "/show/sub/movie.swf".
std::string FlashHost::ResolvePath(const std::string& path, const std::string& currentDir) {
  auto join = [&]() {
    std::string dir = currentDir;
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
    return dir + path;
  };
  std::string out;
  if (!path.empty() && path[0] == '.') {
    out = join();
  } else if (!path.empty() && (path[0] == '/' || path[0] == '\\' ||
                               (path.size() >= 2 && path[1] == ':'))) {
    out = path;
  } else {
    out = join();
  }
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

void FlashHost::LoadMovie(const char* path) {
  // Reset first so that a failed load leaves the host without a movie and the other calls do
  // nothing.
  hasMovie_ = false;
  lastFrame_ = -1;
  char dir[4096] = "";
  if (!CurrentDirectory(dir, sizeof dir)) dir[0] = '\0';
  moviePath_ = ResolvePath(path ? path : "", dir);
  const std::string shown = path ? path : "";
  // Warnings name the path as given, not the resolved one.
  player_->SetWarningSink([shown](const std::string& w) {
    LogPrintf("WAR: %s: %s\n", shown.c_str(), w.c_str());
  });
  if (!player_->LoadFile(moviePath_)) {
    LogPrintf("WAR: Can't load movie %s\n", shown.c_str());
    return;
  }
  hasMovie_ = true;
  player_->SetLoop(true);
}

void* FlashHost::CreateBitmap(int32_t width, int32_t height, int32_t bitsPerPixel) {
  if (width < 1) width = 1;
  if (height < 1) height = 1;
  width_ = width;
  height_ = height;
  bitsPerPixel_ = bitsPerPixel == 32 ? 32 : 16;
  // Rows are padded to a multiple of 4 bytes: 3 pixels at 16 bits take 6 bytes and get a pitch of
  // 8.
  pitch_ = ((width * (bitsPerPixel_ / 8)) + 3) & ~3;
  bits_.assign(static_cast<size_t>(pitch_) * height, 0);
  canvas_.assign(static_cast<size_t>(width) * height, 0);
  return bits_.data();
}

bool FlashHost::HasMovie() const { return hasMovie_; }

int32_t FlashHost::RenderFrame() {
  if (!hasMovie_) return -1;
  lastFrame_ = player_->currentFrame();
  if (bits_.empty()) return lastFrame_;
  // 16 bits: the background fills the bitmap, as the control paints it;
  // 32 bits: transparent where the movie draws nothing.
  const bool opaque = bitsPerPixel_ == 16;
  player_->Paint(canvas_.data(), width_, height_, width_ * 4, opaque);
  for (int32_t y = 0; y < height_; ++y) {
    const uint32_t* src = canvas_.data() + static_cast<size_t>(y) * width_;
    // Canvas row y goes to bitmap row height - 1 - y, so the top of the movie ends up at the end
    // of the buffer.
    uint8_t* row = bits_.data() + static_cast<size_t>(height_ - 1 - y) * pitch_;  // bottom-up
    if (opaque) {
      uint16_t* dst = reinterpret_cast<uint16_t*>(row);
      for (int32_t x = 0; x < width_; ++x) {
        const uint32_t p = src[x];
        // Keeps the top five bits of each 8-bit channel, packed as X1R5G5B5: 0xFFFF8040 gives red
        // 31, green 16, blue 8, that is 0x7E08.
        dst[x] = static_cast<uint16_t>((((p >> 19) & 31) << 10) | (((p >> 11) & 31) << 5) |
                                       ((p >> 3) & 31));
      }
    } else {
      uint32_t* dst = reinterpret_cast<uint32_t*>(row);
      for (int32_t x = 0; x < width_; ++x) {
        // The texture holds straight colour; the painter's is premultiplied.
        const uint32_t p = src[x], a = p >> 24;
        // Fully transparent pixels become 0 and opaque ones pass unchanged; the others are divided
        // by alpha: alpha 128 with premultiplied red 64 gives 64 x 255 / 128 = 127. The clamp
        // keeps a channel above its alpha at 255.
        if (a == 0 || a == 255) {
          dst[x] = a ? p : 0;
          continue;
        }
        const uint32_t r = ((p >> 16) & 255) * 255 / a, g = ((p >> 8) & 255) * 255 / a,
                       b = (p & 255) * 255 / a;
        dst[x] = (a << 24) | (std::min(r, 255u) << 16) | (std::min(g, 255u) << 8) | std::min(b, 255u);
      }
    }
  }
  return lastFrame_;
}

int32_t FlashHost::GetBackgroundColor() const {
  return hasMovie_ ? static_cast<int32_t>(player_->backgroundColor()) : -1;
}

void FlashHost::SetLoop(bool on) { player_->SetLoop(on); }

void FlashHost::Play() {
  if (hasMovie_) player_->Restart();
}

void FlashHost::AdvanceTo(double seconds) {
  if (hasMovie_) player_->AdvanceTo(seconds);
}
