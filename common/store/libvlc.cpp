#include "store/libvlc.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <dlfcn.h>
#include <mutex>

namespace {

// FLoadLock guards every field of the binding; FApi is published through
// FBound once complete and never changes afterwards.
std::mutex gLoadLock;
TLibVLCApi gApi{};
std::atomic<const TLibVLCApi*> gBound{nullptr};
bool gIncomplete = false;   // a load found a library without an entry point
QString gFolderOverride;    // tests only
std::atomic<int> gInstances{0};

constexpr int kPlayWaitMs = 4000;

// The event handler's wait object; it outlives the player that signals it.
struct TVLCWait {
  std::mutex Lock;
  std::condition_variable Cond;
  bool Signalled = false;  // guarded by Lock
};

void OnPositionChanged(const libvlc_event_t*, void* data) {
  auto* wait = static_cast<TVLCWait*>(data);
  {
    std::lock_guard lock(wait->Lock);
    wait->Signalled = true;
  }
  wait->Cond.notify_all();
}

/// The calling thread's libVLC instance, released when the thread ends, so
/// short-lived loader and export threads do not each leave one behind.
struct TThreadVLC {
  libvlc_instance_t* Instance = nullptr;
  ~TThreadVLC() {
    if (const TLibVLCApi* api = gBound.load(); Instance && api) {
      api->libvlc_release(Instance);
      --gInstances;
    }
  }
};
thread_local TThreadVLC tVLC;

template <class T>
bool Bind(void* lib, const char* name, T& slot) {
  slot = reinterpret_cast<T>(dlsym(lib, name));
  return slot != nullptr;
}

}  // namespace

bool LoadLibVLC(const QString& folder) {
  std::lock_guard lock(gLoadLock);
  if (gBound.load()) return true;
  if (gIncomplete) return false;
  const QString dir = QDir(folder).absolutePath() + QLatin1Char('/');
  // Only files of the folder are loaded: the names carry a path, so the
  // loader never searches elsewhere.
  const QByteArray corePath = QFile::encodeName(dir + QLatin1String(kLibVLCCoreFile));
  const QByteArray libPath = QFile::encodeName(dir + QLatin1String(kLibVLCFile));
  void* core = dlopen(corePath.constData(), RTLD_NOW | RTLD_GLOBAL);
  if (!core) return false;
  void* lib = dlopen(libPath.constData(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) return false;  // the core stays loaded, as a loaded library would on the host

  TLibVLCApi api{};
  bool ok = true;
  ok &= Bind(lib, "libvlc_new", api.libvlc_new);
  ok &= Bind(lib, "libvlc_release", api.libvlc_release);
  ok &= Bind(lib, "libvlc_clock", api.libvlc_clock);
  ok &= Bind(lib, "libvlc_event_attach", api.libvlc_event_attach);
  ok &= Bind(lib, "libvlc_event_detach", api.libvlc_event_detach);
  ok &= Bind(lib, "libvlc_media_new_path", api.libvlc_media_new_path);
  ok &= Bind(lib, "libvlc_media_new_location", api.libvlc_media_new_location);
  ok &= Bind(lib, "libvlc_media_release", api.libvlc_media_release);
  ok &= Bind(lib, "libvlc_media_event_manager", api.libvlc_media_event_manager);
  ok &= Bind(lib, "libvlc_media_get_duration", api.libvlc_media_get_duration);
  ok &= Bind(lib, "libvlc_media_get_state", api.libvlc_media_get_state);
  ok &= Bind(lib, "libvlc_media_parse_with_options", api.libvlc_media_parse_with_options);
  ok &= Bind(lib, "libvlc_media_parse", api.libvlc_media_parse);
  ok &= Bind(lib, "libvlc_media_get_parsed_status", api.libvlc_media_get_parsed_status);
  ok &= Bind(lib, "libvlc_media_player_new_from_media", api.libvlc_media_player_new_from_media);
  ok &= Bind(lib, "libvlc_media_player_set_hwnd", api.libvlc_media_player_set_hwnd);
  ok &= Bind(lib, "libvlc_media_player_play", api.libvlc_media_player_play);
  ok &= Bind(lib, "libvlc_media_player_stop", api.libvlc_media_player_stop);
  ok &= Bind(lib, "libvlc_media_player_release", api.libvlc_media_player_release);
  ok &= Bind(lib, "libvlc_media_player_is_playing", api.libvlc_media_player_is_playing);
  ok &= Bind(lib, "libvlc_audio_set_format", api.libvlc_audio_set_format);
  ok &= Bind(lib, "libvlc_audio_set_callbacks", api.libvlc_audio_set_callbacks);
  ok &= Bind(lib, "libvlc_audio_set_delay", api.libvlc_audio_set_delay);
  ok &= Bind(lib, "libvlc_audio_get_delay", api.libvlc_audio_get_delay);
  ok &= Bind(lib, "libvlc_media_player_get_position", api.libvlc_media_player_get_position);
  ok &= Bind(lib, "libvlc_media_player_set_position", api.libvlc_media_player_set_position);
  ok &= Bind(lib, "libvlc_media_player_get_state", api.libvlc_media_player_get_state);
  ok &= Bind(lib, "libvlc_media_player_get_length", api.libvlc_media_player_get_length);
  ok &= Bind(lib, "libvlc_media_player_get_time", api.libvlc_media_player_get_time);
  ok &= Bind(lib, "libvlc_media_player_set_pause", api.libvlc_media_player_set_pause);
  ok &= Bind(lib, "libvlc_media_player_event_manager", api.libvlc_media_player_event_manager);
  ok &= Bind(lib, "libvlc_video_set_mouse_input", api.libvlc_video_set_mouse_input);
  ok &= Bind(lib, "libvlc_video_set_key_input", api.libvlc_video_set_key_input);
  if (!ok) {
    gIncomplete = true;
    return false;
  }
  // The plug-ins that ship beside the libraries; without such a folder
  // libVLC uses its own.
  if (QFileInfo(dir + QLatin1String("plugins")).isDir())
    qputenv("VLC_PLUGIN_PATH", QFile::encodeName(dir + QLatin1String("plugins")));
  gApi = api;
  gBound.store(&gApi);
  return true;
}

QString GetVLCFolder() {
  {
    std::lock_guard lock(gLoadLock);
    if (!gFolderOverride.isEmpty()) return gFolderOverride;
  }
  return QCoreApplication::applicationDirPath() + QStringLiteral("/Plugins/vlc-video/");
}

bool IsVLCAvailable() { return QFileInfo::exists(GetVLCFolder() + QLatin1String(kLibVLCFile)); }

const TLibVLCApi* LibVLCApi() { return gBound.load(); }

int LibVLCInstanceCount() { return gInstances.load(); }

void SetVLCFolderForTest(const QString& folder) {
  std::lock_guard lock(gLoadLock);
  gFolderOverride = folder.isEmpty() || folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

int64_t GetVLCDuration(const QString& FN) {
  if (!tVLC.Instance) {
    if (!LoadLibVLC(GetVLCFolder())) return 0;
    // Dummy outputs: the probe must neither open a window nor need a sound
    // card, and it stays silent while it waits.
    static const char* const kArgs[] = {"--aout=dummy", "--vout=dummy", "--no-video-title-show", "--quiet"};
    // libVLC unloads its plug-ins with its last instance, but a plug-in can
    // leave itself registered in a library the process shares (the tag
    // library's file-type resolvers); the next load's plug-in then calls
    // into the unloaded one. One instance kept for the process's life keeps
    // the plug-ins loaded once, however many probe threads come and go.
    [[maybe_unused]] static libvlc_instance_t* const keepPluginsLoaded =
        LibVLCApi()->libvlc_new(static_cast<int>(std::size(kArgs)), kArgs);
    tVLC.Instance = LibVLCApi()->libvlc_new(static_cast<int>(std::size(kArgs)), kArgs);
    if (!tVLC.Instance) return 0;
    ++gInstances;
  }
  const TLibVLCApi& vlc = *LibVLCApi();
  // A path only: a location would let a playlist name reach the network.
  libvlc_media_t* media = vlc.libvlc_media_new_path(tVLC.Instance, FN.toUtf8().constData());
  if (!media) return 0;
  int64_t result = 0;
  TVLCWait wait;
  if (libvlc_media_player_t* player = vlc.libvlc_media_player_new_from_media(media)) {
    vlc.libvlc_media_player_set_hwnd(player, nullptr);
    vlc.libvlc_media_player_play(player);
    vlc.libvlc_event_attach(vlc.libvlc_media_player_event_manager(player), kLibvlcMediaPlayerPositionChanged,
                            &OnPositionChanged, &wait);
    {
      std::unique_lock lock(wait.Lock);
      wait.Cond.wait_for(lock, std::chrono::milliseconds(kPlayWaitMs), [&] { return wait.Signalled; });
    }
    if (vlc.libvlc_media_player_get_state(player) == kLibvlcPlaying)
      result = vlc.libvlc_media_player_get_length(player);
    vlc.libvlc_event_detach(vlc.libvlc_media_player_event_manager(player), kLibvlcMediaPlayerPositionChanged,
                            &OnPositionChanged, &wait);
    vlc.libvlc_media_player_stop(player);
    vlc.libvlc_media_player_release(player);
  }
  vlc.libvlc_media_release(media);
  return std::max<int64_t>(0, result);
}
