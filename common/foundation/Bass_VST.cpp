/*
 * Loads the VST add-on at run time from an absolute path and refuses Windows binaries. It binds
 * the eight entry points by name with dlsym and publishes the filled table through an atomic
 * pointer. Loading and unloading are serialized by a mutex, while readers only load the atomic
 * pointer. The table is published only after every slot is set, and unpublished before the library
 * is closed.
 */
#include "foundation/Bass_VST.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <dlfcn.h>
#include <atomic>
#include <mutex>

#include "foundation/com_paths.h"

namespace {

// gLock guards gLibrary and gApi; gBound is published once gApi is complete.
std::mutex gLock;
void* gLibrary = nullptr;
TBassVstApi gApi{};
std::atomic<const TBassVstApi*> gBound{nullptr};

constexpr const char* kEntryNames[] = {
    "BASS_VST_ChannelSetDSP", "BASS_VST_ChannelRemoveDSP", "BASS_VST_EmbedEditor",   "BASS_VST_GetInfo",
    "BASS_VST_GetParam",      "BASS_VST_SetParam",         "BASS_VST_GetParamCount", "BASS_VST_GetParamInfo",
};

void LogVst(const QString& text) { qWarning("VST plug-ins: %s", qUtf8Printable(text)); }

/// A Windows executable or library starts with "MZ".
bool IsWindowsLibrary(const QString& path) {
  QFile f(path);
  // A file that cannot be opened or is shorter than two bytes does not count as a Windows library
  // and goes on to dlopen.
  return f.open(QIODevice::ReadOnly) && f.read(2) == "MZ";
}

template <class T>
bool Bind(void* lib, const char* name, T& slot) {
  slot = reinterpret_cast<T>(dlsym(lib, name));
  return slot != nullptr;
}

}  // namespace

QString BassVstLibraryPath() { return QDir(ProgramFolder()).absoluteFilePath(QStringLiteral("bass_vst.dll")); }

bool LoadBassVst() { return LoadBassVstFrom(BassVstLibraryPath()); }

bool LoadBassVstFrom(const QString& absolutePath) {
  std::lock_guard lock(gLock);
  // Once bound, further calls return true without loading a second copy.
  if (gBound.load()) return true;
  // A bare or relative name would let the library search pick what runs.
  if (!QFileInfo(absolutePath).isAbsolute()) {
    LogVst(QStringLiteral("refused to load '%1': not an absolute path").arg(absolutePath));
    return false;
  }
  if (IsWindowsLibrary(absolutePath)) {
    LogVst(QStringLiteral("'%1' is a Windows library and cannot be loaded on this system; VST items stay off")
               .arg(absolutePath));
    return false;
  }
  // RTLD_NOW resolves every symbol at load time, so an unresolved dependency fails here rather
  // than at a later call. RTLD_LOCAL keeps the library's symbols out of the global namespace.
  void* lib = dlopen(QFile::encodeName(absolutePath).constData(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = dlerror();
    LogVst(QStringLiteral("cannot load '%1': %2").arg(absolutePath, QString::fromLocal8Bit(why ? why : "unknown error")));
    return false;
  }
  TBassVstApi api{};
  // kEntryNames is indexed in the same order as the slots. The && chain stops at the first name
  // that is not found.
  bool ok = Bind(lib, kEntryNames[0], api.ChannelSetDSP);
  ok = ok && Bind(lib, kEntryNames[1], api.ChannelRemoveDSP);
  ok = ok && Bind(lib, kEntryNames[2], api.EmbedEditor);
  ok = ok && Bind(lib, kEntryNames[3], api.GetInfo);
  ok = ok && Bind(lib, kEntryNames[4], api.GetParam);
  ok = ok && Bind(lib, kEntryNames[5], api.SetParam);
  ok = ok && Bind(lib, kEntryNames[6], api.GetParamCount);
  ok = ok && Bind(lib, kEntryNames[7], api.GetParamInfo);
  if (!ok) {
    LogVst(QStringLiteral("Unable to locate a function (VST) in '%1'").arg(absolutePath));
    // On failure the handle is closed and the globals are left untouched, so nothing stays loaded.
    dlclose(lib);
    return false;
  }
  gLibrary = lib;
  gApi = api;
  // The store comes after gApi is fully copied, so a reader that sees the pointer sees every slot
  // set.
  gBound.store(&gApi);
  return true;
}

void UnloadBassVst() {
  std::lock_guard lock(gLock);
  if (!gLibrary) return;
  // The pointer is cleared before dlclose, so callers arriving after this see null instead of
  // entries into a closed library.
  gBound.store(nullptr);
  dlclose(gLibrary);
  gLibrary = nullptr;
  gApi = {};
}

bool IsBassVstLoaded() { return gBound.load() != nullptr; }

const TBassVstApi* BassVstApi() { return gBound.load(); }
