// --watch: notices (inotify) when a file of the playing show changes and
// reloads it. Pictures and shaders are reloaded in place in the resource
// cache; a changed script or effect/filter definition reloads the whole show
// at the current time (a Reload command for the player). A file that fails
// to load keeps its previous version, and the log says why.
#pragma once
#include <chrono>
#include <map>
#include <set>
#include <string>

#include "player/live_control.h"

class ShowWatcher {
 public:
  ShowWatcher() = default;
  ~ShowWatcher();
  ShowWatcher(const ShowWatcher&) = delete;
  ShowWatcher& operator=(const ShowWatcher&) = delete;

  // Watches the show directory (the current one) and its subdirectories, the
  // directories of the pictures and shaders in the resource cache, and the
  // script. `quietMs`: how long the files must stay unchanged before a
  // reload (editors write in several steps). False when inotify fails.
  bool Start(const std::string& scriptPath, LiveQueue* queue, int quietMs = 200);
  // Reads what changed; once quiet, reloads. Main thread, between frames.
  void Poll();
  void Stop();

 private:
  void AddDirectory(const std::string& dir, int depth);
  void AddCacheDirectories();
  void Act();

  int fd_ = -1;
  std::map<int, std::string> dirs_;  // watch descriptor -> absolute directory
  std::set<std::string> watched_;
  std::set<std::string> changed_;
  std::string showDir_, script_;
  LiveQueue* queue_ = nullptr;
  int quietMs_ = 200;
  std::chrono::steady_clock::time_point lastChange_;
};

// Reloads the cache's pictures and shaders read from `path` (absolute) in
// place: the ids stay, a file that fails to load keeps the old content.
// Returns how many were reloaded; `known` tells whether any uses the file.
int ReloadCachedFile(const std::string& path, bool* known);
