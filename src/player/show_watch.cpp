/*
 * Watches a show's files with inotify and turns each burst of changes either into an in-place
 * reload of cached pictures and shaders or into one Reload command on the live queue. Start
 * watches the show tree, the script's directory and the directories of cached files. Poll must
 * then be called repeatedly: it drains the descriptor into changed_ and calls Act once quietMs_
 * pass without a new change. Act checks changed definitions before queuing a reload. dirs_ maps
 * watch descriptors to paths, and watched_ keeps a directory from being added twice.
 */
#include "player/show_watch.h"

#include <sys/inotify.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "framework/effect_factory.h"
#include "framework/fx_base.h"
#include "platform/log.h"
#include "platform/xml.h"
#include "render/resource_cache.h"

namespace fs = std::filesystem;

namespace {
// Depth 0 is the show directory; a directory added at kMaxDepth is watched without its
// subdirectories.
constexpr int kMaxDepth = 4;
constexpr size_t kMaxDirectories = 256;

// Paths from inotify and from the cache are compared as strings, so both pass through here; a
// failure falls back to the lexical form.
std::string Normal(const fs::path& p) {
  std::error_code ec;
  fs::path n = fs::weakly_canonical(p, ec);
  return (ec ? p.lexically_normal() : n).string();
}

// Runs `f` with `dir` as the current directory.
template <class F>
bool InDirectory(const std::string& dir, F&& f) {
  std::error_code ec;
  const fs::path old = fs::current_path(ec);
  if (ec || chdir(dir.c_str()) != 0) return false;
  f();
  if (chdir(old.c_str()) != 0) LogPrintf("ERR: Can't return to %s\n", old.c_str());
  return true;
}

bool EditorScratch(const std::string& name) {
  return name.empty() || name[0] == '.' || name.back() == '~' || name.ends_with(".swp") ||
         name.ends_with(".tmp") || name[0] == '#';
}
}  // namespace

// `path` must already be in Normal form. Every entry naming it is reloaded, so a file cached twice
// counts twice; known turns true on a match even when the load fails.
int ReloadCachedFile(const std::string& path, bool* known) {
  *known = false;
  ResourceCache* cache = GetResourceCache();
  if (!cache) return 0;
  int reloaded = 0;
  for (auto& t : cache->textures) {
    if (t->fileName.empty() || Normal(fs::path(t->directory) / t->fileName) != path) continue;
    *known = true;
    Texture fresh;
    bool ok = false;
    InDirectory(t->directory, [&] { ok = fresh.LoadFromFile(t->fileName.c_str(), t->userFlags); });
    if (!ok) {
      LogPrintf("WAR: Reload: the picture %s does not load; keeping the previous version\n", path.c_str());
      continue;
    }
    // The new handles go into the entry the show already uses, and the old ones move into fresh,
    // which ends with this iteration.
    std::swap(t->texture, fresh.texture);
    std::swap(t->width, fresh.width);
    std::swap(t->height, fresh.height);
    t->valid = true;
    ++reloaded;
    LogPrintf("INF: Reloaded the picture %s\n", path.c_str());
  }
  for (auto& s : cache->shaders) {
    if (s->fileName.empty() || Normal(fs::path(s->directory) / s->fileName) != path) continue;
    *known = true;
    Shader fresh;
    bool ok = false;
    InDirectory(s->directory, [&] { ok = fresh.Load(s->fileName.c_str()); });
    if (!ok) {
      LogPrintf("WAR: Reload: the shader %s does not load; keeping the previous version\n", path.c_str());
      continue;
    }
    std::swap(s->kind, fresh.kind);
    std::swap(s->stateBlock, fresh.stateBlock);
    std::swap(s->vertexShader, fresh.vertexShader);
    std::swap(s->pixelShader, fresh.pixelShader);
    std::swap(s->program, fresh.program);
    std::swap(s->paramCount, fresh.paramCount);
    std::swap(s->bindings, fresh.bindings);
    s->valid = true;
    ++reloaded;
    LogPrintf("INF: Reloaded the shader %s\n", path.c_str());
  }
  return reloaded;
}

ShowWatcher::~ShowWatcher() { Stop(); }

// showDir_ is the current directory, so the call must be made from the show directory. IN_NONBLOCK
// lets Poll's read return when nothing is pending.
bool ShowWatcher::Start(const std::string& scriptPath, LiveQueue* queue, int quietMs) {
  Stop();
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) {
    LogPrintf("ERR: --watch: inotify: %s\n", strerror(errno));
    return false;
  }
  queue_ = queue;
  quietMs_ = quietMs;
  showDir_ = Normal(fs::current_path());
  script_ = Normal(fs::absolute(scriptPath));
  AddDirectory(showDir_, 0);
  // Added at kMaxDepth, so only the directory itself; one already watched as part of the show tree
  // is skipped.
  AddDirectory(fs::path(script_).parent_path().string(), kMaxDepth);
  AddCacheDirectories();
  LogPrintf("INF: Watching %zu directories for changes\n", dirs_.size());
  return true;
}

void ShowWatcher::Stop() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  dirs_.clear();
  watched_.clear();
  changed_.clear();
}

void ShowWatcher::AddDirectory(const std::string& dir, int depth) {
  if (fd_ < 0 || dir.empty() || watched_.count(dir) || dirs_.size() >= kMaxDirectories) return;
  const int wd = inotify_add_watch(fd_, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE);
  if (wd < 0) return;
  dirs_[wd] = dir;
  watched_.insert(dir);
  if (depth >= kMaxDepth) return;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    // Symbolic links are not followed, so a link back up the tree can't loop.
    if (e.is_directory(ec) && !e.is_symlink(ec) && !EditorScratch(e.path().filename().string()))
      AddDirectory(e.path().string(), depth + 1);
  }
}

void ShowWatcher::AddCacheDirectories() {
  ResourceCache* cache = GetResourceCache();
  if (!cache) return;
  for (auto& t : cache->textures)
    if (!t->fileName.empty()) AddDirectory(Normal((fs::path(t->directory) / t->fileName).parent_path()), kMaxDepth);
  for (auto& s : cache->shaders)
    if (!s->fileName.empty()) AddDirectory(Normal((fs::path(s->directory) / s->fileName).parent_path()), kMaxDepth);
}

void ShowWatcher::Poll() {
  if (fd_ < 0) return;
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    // Each record is a header and then e->len name bytes padded with NULs, hence strnlen; the loop
    // stops before a header that would run past n.
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      auto dir = dirs_.find(e->wd);
      if (dir == dirs_.end() || e->len == 0) continue;
      const std::string name(e->name, strnlen(e->name, e->len));
      if (EditorScratch(name)) continue;
      const std::string path = (fs::path(dir->second) / name).string();
      if (e->mask & IN_ISDIR) {
        // Watched at kMaxDepth - 1, so its present subdirectories are watched too, but nothing
        // below them.
        if (e->mask & IN_CREATE) AddDirectory(path, kMaxDepth - 1);
        continue;
      }
      if (e->mask & IN_CREATE) continue;  // its contents arrive with IN_CLOSE_WRITE
      changed_.insert(Normal(path));
      lastChange_ = std::chrono::steady_clock::now();
    }
  }
  if (changed_.empty()) return;
  const auto quiet = std::chrono::steady_clock::now() - lastChange_;
  // With quietMs_ of 300 and writes at 0 and 100 ms, lastChange_ moves to 100 and one Act handles
  // both files on the first Poll from 400 ms on.
  if (quiet < std::chrono::milliseconds(quietMs_)) return;
  Act();
}

void ShowWatcher::Act() {
  std::set<std::string> changed;
  changed.swap(changed_);
  bool reloadShow = false;
  bool broken = false;
  for (const std::string& path : changed) {
    bool known = false;
    ReloadCachedFile(path, &known);
    if (known) continue;
    const fs::path p(path);
    const std::string parent = p.parent_path().filename().string();
    const std::string ext = p.extension().string();
    // Only a file directly in effects or filters at the top of the show directory counts as a
    // definition.
    const bool definition = (parent == "effects" || parent == "filters") &&
                            p.parent_path().parent_path().string() == showDir_;
    if (path == script_) {
      reloadShow = true;
    } else if (definition && (ext == ".xml" || ext == ".XML")) {
      // A definition that does not parse, or an effect that does not load,
      // keeps the show as it is.
      TiXmlDocument doc;
      if (!LoadXmlFile(doc, path.c_str())) {
        LogPrintf("WAR: Reload: %s does not parse (%s, line %d); keeping the previous version\n",
                  path.c_str(), doc.Error() ? doc.ErrorDesc() : "not read", doc.ErrorRow());
        broken = true;
        continue;
      }
      if (parent == "effects") {
        bool loads = false;
        InDirectory(p.parent_path().string(), [&] { loads = LoadEffectFile(p.filename().c_str()) != nullptr; });
        if (!loads) {
          LogPrintf("WAR: Reload: the effect %s does not load; keeping the previous version\n", path.c_str());
          broken = true;
          continue;
        }
      }
      reloadShow = true;
    } else if (definition || ext == ".nil" || ext == ".NIL") {
      reloadShow = true;  // image lists and other files the definitions read
    }
  }
  // changed_ is already empty, so the show reloads only on a later Act in which no changed
  // definition fails.
  if (reloadShow && broken) {
    LogPrintf("WAR: Reload: not reloading the show until every changed definition loads\n");
  } else if (reloadShow && queue_) {
    // ApplyLiveCommands handles it through Reload, which reopens the script, rebuilds the show and
    // seeks back to the same show time.
    LiveCommand c;
    c.kind = LiveCommand::Kind::Reload;
    c.source = "watch";
    queue_->Push(std::move(c));
  }
  AddCacheDirectories();
}
