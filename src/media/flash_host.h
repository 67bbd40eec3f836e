// Plays a Flash movie for FXFlash and paints its current picture into a
// memory bitmap: 16-bit X1R5G5B5 (as the Windows player's DIB section) or
// 32-bit A8R8G8B8 with the movie's transparency, rows bottom-up. The player
// is our own SWF library, built in, so there is nothing to register.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace swf {
class Player;
}

class FlashHost {
 public:
  FlashHost();
  ~FlashHost();
  FlashHost(const FlashHost&) = delete;
  FlashHost& operator=(const FlashHost&) = delete;

  // The player is part of the program: always true, no question asked.
  bool CheckPlayer(int32_t requiredVersion);
  // Resolves `path` (see ResolvePath) and loads the movie; a movie that
  // cannot be loaded is logged ("WAR: Can't load movie ...") and the host
  // then paints an empty picture.
  void LoadMovie(const char* path);
  // The bitmap the frames are painted into; `bitsPerPixel` 16 or 32.
  // Returns the pixels (rows of width x bytes per pixel, rounded up to 4).
  void* CreateBitmap(int32_t width, int32_t height, int32_t bitsPerPixel = 16);
  // Paints the current picture into the bitmap; the current frame (0-based)
  // or -1 without a movie.
  int32_t RenderFrame();
  // 0x00RRGGBB, or -1 without a movie.
  int32_t GetBackgroundColor() const;
  void SetLoop(bool on);
  // Back to the first frame, playing (the control's Play after a Reset).
  void Play();
  // Plays every frame due `seconds` after Play.
  void AdvanceTo(double seconds);

  bool HasMovie() const;
  int32_t lastFrame() const { return lastFrame_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int32_t bitsPerPixel() const { return bitsPerPixel_; }
  int32_t pitch() const { return pitch_; }
  const std::string& moviePath() const { return moviePath_; }

  // True when the file exists and can be opened.
  static bool FileExists(const char* path);
  // The movie's path as the control took it: a path beginning with "." is
  // joined to `currentDir`; an absolute one ("/", "\", or a drive letter) is
  // kept; any other is joined to `currentDir`. Backslashes become slashes.
  static std::string ResolvePath(const std::string& path, const std::string& currentDir);

 private:
  std::unique_ptr<swf::Player> player_;
  bool hasMovie_ = false;
  std::string moviePath_;
  int32_t lastFrame_ = -1;
  int32_t width_ = 0, height_ = 0, bitsPerPixel_ = 16, pitch_ = 0;
  std::vector<uint8_t> bits_;
  std::vector<uint32_t> canvas_;  // the painted picture, 32-bit premultiplied
};
