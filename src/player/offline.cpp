/*
 * Sends the frames of an offline render either to one video file, when the output's extension
 * names a container, or to numbered PNG files from a printf pattern. Open decides which and
 * prepares the directory, each WriteFrame adds one frame, and Close finishes the video. The
 * destructor calls Close, so an unclosed video is still finished and its error is dropped.
 */
#include "player/offline.h"

#include <cctype>
#include <filesystem>

#include "media/video_writer.h"

bool IsVideoOutput(const std::string& out) {
  std::string ext = std::filesystem::path(out).extension().string();
  // The extension is lowercased first, so "show.MP4" counts as a video while "show.webm" does not.
  for (char& c : ext) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return ext == ".mp4" || ext == ".mkv" || ext == ".avi";
}

OfflineOutput::OfflineOutput() = default;
OfflineOutput::~OfflineOutput() {
  std::string ignored;
  Close(&ignored);
}

bool OfflineOutput::Open(const std::string& out, int width, int height, int fps,
                         const std::string& musicPath, std::string* error, double musicOffset) {
  out_ = out;
  width_ = width;
  height_ = height;
  frames_ = 0;
  video_ = IsVideoOutput(out);
  std::string first;
  // Formatting frame 0 both checks the pattern and yields the first file name, whose directory is
  // created below.
  if (!video_ && !FormatFramePath(out, 0, &first)) {
    *error = "--render: " + out +
             " is neither a video (.mp4, .mkv, .avi) nor a frame pattern with one %d "
             "(e.g. frames/%05d.png)";
    return false;
  }
  std::error_code ec;
  std::filesystem::path parent = std::filesystem::path(video_ ? out : first).parent_path();
  // A directory that cannot be made is not reported here; the first write fails instead.
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  if (video_) {
    writer_ = std::make_unique<VideoWriter>();
    // The music starts at engine time 0, as it does live, whatever the start offset.
    if (!writer_->Open(out, width, height, fps, musicPath, musicOffset)) {
      *error = "cannot write the video " + out + ": " + writer_->Error();
      writer_.reset();
      return false;
    }
  }
  return true;
}

bool OfflineOutput::WriteFrame(const uint8_t* bgra, int pitch) {
  if (video_) {
    if (!writer_ || !writer_->WriteFrame(bgra, pitch)) return false;
  } else {
    std::string name;
    if (!FormatFramePath(out_, frames_, &name) || !WritePngFrame(name, bgra, width_, height_, pitch))
      return false;
  }
  // Counts only frames that were written, and it is the next PNG number, so files take pattern
  // indexes 0, 1, 2 and on.
  frames_++;
  return true;
}

bool OfflineOutput::Close(std::string* error) {
  if (!writer_) return true;
  bool ok = writer_->Close();
  if (!ok) *error = writer_->Error();
  writer_.reset();
  return ok;
}
