#pragma once

#include <QString>
#include <cstdint>

/// Run-time binding of libVLC 3. The library is never linked: it is loaded
/// from the program's plug-in folder when it is installed there, and its
/// entry points are bound by name. The types below are opaque handles of
/// libVLC's own C interface.
///
/// Any thread may call these. The binding is written once per process, by
/// the first load that finds every entry point; a load that finds a library
/// without one of them marks the binding incomplete for the rest of the
/// process (the library there is of another version).
struct libvlc_instance_t;
struct libvlc_media_t;
struct libvlc_media_player_t;
struct libvlc_event_manager_t;
struct libvlc_event_t;

/// libVLC's event numbers and player states we use, named as in its headers.
constexpr int kLibvlcMediaPlayerPositionChanged = 268;
constexpr int kLibvlcPlaying = 3;

/// The bound entry points; valid while LibVLCApi() returns it (never unloaded).
struct TLibVLCApi {
  using TCallback = void (*)(const libvlc_event_t* event, void* data);
  using TAudioPlay = void (*)(void* data, const void* samples, unsigned count, int64_t pts);
  using TAudioCb = void (*)(void* data, int64_t pts);
  using TAudioDrain = void (*)(void* data);

  libvlc_instance_t* (*libvlc_new)(int argc, const char* const* argv);
  void (*libvlc_release)(libvlc_instance_t*);
  int64_t (*libvlc_clock)();
  int (*libvlc_event_attach)(libvlc_event_manager_t*, int type, TCallback, void* data);
  void (*libvlc_event_detach)(libvlc_event_manager_t*, int type, TCallback, void* data);
  libvlc_media_t* (*libvlc_media_new_path)(libvlc_instance_t*, const char* path);
  libvlc_media_t* (*libvlc_media_new_location)(libvlc_instance_t*, const char* mrl);
  void (*libvlc_media_release)(libvlc_media_t*);
  libvlc_event_manager_t* (*libvlc_media_event_manager)(libvlc_media_t*);
  int64_t (*libvlc_media_get_duration)(libvlc_media_t*);
  int (*libvlc_media_get_state)(libvlc_media_t*);
  int (*libvlc_media_parse_with_options)(libvlc_media_t*, int flags, int timeoutMs);
  void (*libvlc_media_parse)(libvlc_media_t*);
  int (*libvlc_media_get_parsed_status)(libvlc_media_t*);
  libvlc_media_player_t* (*libvlc_media_player_new_from_media)(libvlc_media_t*);
  void (*libvlc_media_player_set_hwnd)(libvlc_media_player_t*, void* drawable);
  int (*libvlc_media_player_play)(libvlc_media_player_t*);
  void (*libvlc_media_player_stop)(libvlc_media_player_t*);
  void (*libvlc_media_player_release)(libvlc_media_player_t*);
  int (*libvlc_media_player_is_playing)(libvlc_media_player_t*);
  int (*libvlc_audio_set_format)(libvlc_media_player_t*, const char* format, unsigned rate, unsigned channels);
  void (*libvlc_audio_set_callbacks)(libvlc_media_player_t*, TAudioPlay play, TAudioCb pause, TAudioCb resume,
                                     TAudioCb flush, TAudioDrain drain, void* data);
  int (*libvlc_audio_set_delay)(libvlc_media_player_t*, int64_t delayUs);
  int64_t (*libvlc_audio_get_delay)(libvlc_media_player_t*);
  float (*libvlc_media_player_get_position)(libvlc_media_player_t*);
  void (*libvlc_media_player_set_position)(libvlc_media_player_t*, float);
  int (*libvlc_media_player_get_state)(libvlc_media_player_t*);
  int64_t (*libvlc_media_player_get_length)(libvlc_media_player_t*);
  int64_t (*libvlc_media_player_get_time)(libvlc_media_player_t*);
  void (*libvlc_media_player_set_pause)(libvlc_media_player_t*, int doPause);
  libvlc_event_manager_t* (*libvlc_media_player_event_manager)(libvlc_media_player_t*);
  void (*libvlc_video_set_mouse_input)(libvlc_media_player_t*, unsigned on);
  void (*libvlc_video_set_key_input)(libvlc_media_player_t*, unsigned on);
};

/// The file names of the two libraries, loaded in this order.
inline constexpr const char* kLibVLCCoreFile = "libvlccore.so.9";
inline constexpr const char* kLibVLCFile = "libvlc.so.5";

/// Loads the core library, then libVLC, from folder (with or without a
/// trailing separator) and binds every entry point. True when both loaded
/// and all entry points were found (or an earlier load already bound them).
/// When folder holds a "plugins" folder, libVLC is pointed at it.
bool LoadLibVLC(const QString& folder);
/// The program folder followed by "Plugins/vlc-video/".
QString GetVLCFolder();
/// Whether the libVLC library file exists in GetVLCFolder().
bool IsVLCAvailable();
/// The bound entry points, or null before a complete load.
const TLibVLCApi* LibVLCApi();

/// Duration of a media file in ms by playing it in libVLC with dummy audio
/// and video outputs; 0 when unknown (no libVLC, no media, not playing
/// within 4000 ms). Blocks up to 4 s: never call it on the main thread.
/// Each thread keeps one libVLC instance, released when the thread ends;
/// one more, made with the first, lives as long as the process so that
/// libVLC's plug-ins are loaded only once.
int64_t GetVLCDuration(const QString& FN);

/// libVLC instances the threads hold now (each thread's is released when
/// the thread ends; the process's own is not counted).
int LibVLCInstanceCount();

/// Test seam: replaces the program folder's plug-in folder (empty = back to
/// the program folder's).
void SetVLCFolderForTest(const QString& folder);
