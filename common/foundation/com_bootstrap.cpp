#include "foundation/com_bootstrap.h"

#include <QHash>
#include <atomic>
#include <functional>
#include <mutex>

#include "foundation/broadcast_stats.h"
#include "foundation/com_lang.h"
#include "foundation/com_paths.h"
#include "foundation/com_profile.h"
#include "foundation/com_settings.h"
#include "foundation/kv_playersettings.h"
#include "foundation/kv_taglist.h"
#include "foundation/kv_systemsettings.h"
#include "foundation/kv_utils.h"
#include "platform/codepage.h"
#include "platform/sound/sound_config.h"

namespace {

struct TStep {
  const char* Name;
  std::function<void(int argc, char** argv)> Run;
  std::function<void()> Finalize;  // may be empty
};

std::mutex gRegistryLock;  // guards gRegistry
QHash<QString, const TClassInfo*> gRegistry;

std::mutex gIniLock;  // guards making and replacing the settings objects

/// One settings object: created by the bootstrap, freed by the shut-down
/// (main thread only). Without a bootstrap the first caller makes the
/// defaults, and that may be a reader thread racing the main thread: the
/// lock keeps it to one instance, so no caller is left holding one that was
/// replaced.
template <class T>
class TIniSlot {
public:
  ~TIniSlot() { delete FAt.load(); }
  void Set(std::unique_ptr<T> value) {
    std::lock_guard<std::mutex> g(gIniLock);
    std::unique_ptr<T> old(FAt.exchange(value.release(), std::memory_order_acq_rel));
  }
  template <class Make>
  T& Get(Make make) {
    if (T* p = FAt.load(std::memory_order_acquire)) return *p;
    std::lock_guard<std::mutex> g(gIniLock);
    if (!FAt.load(std::memory_order_relaxed)) FAt.store(make().release(), std::memory_order_release);
    return *FAt.load(std::memory_order_relaxed);
  }

private:
  std::atomic<T*> FAt{nullptr};
};

TIniSlot<TPlayerIni> gPlayerIni;
TIniSlot<TSystemIni> gSystemIni;

const std::vector<TStep>& Steps() {
  static const std::vector<TStep> steps = {
      {"ProgramFolder", [](int, char**) {}, {}},  // set before the table runs
      {"RegisterClasses",
       [](int, char**) {
         RegisterSettingsClass(TSystemIni::StaticClassInfo());
         RegisterSettingsClass(TPlayerIni::StaticClassInfo());
       },
       {}},
      {"DataFolder",
       [](int argc, char** argv) {
         ResolveDataFolder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString());
       },
       {}},
      {"LastProfilePath",
       [](int, char**) { SetLastProfileIniFile(DataFolder() + QStringLiteral("Profile/lastprofile.ini")); },
       {}},
      {"PlayerSettings",
       [](int, char**) {
         auto player = std::make_unique<TPlayerIni>(DataFolder());
         player->Read(DataFolder() + QStringLiteral("player.ini"));
         gPlayerIni.Set(std::move(player));
         SetPreloadSettingsSource(
             [] { return TPreloadSettings{PlayerIni().Preload, PlayerIni().PreloadTime}; });
       },
       [] {
         SetPreloadSettingsSource(nullptr);
         gPlayerIni.Set(nullptr);
       }},
      {"SystemSettings",
       [](int, char**) {
         auto system = std::make_unique<TSystemIni>();
         system->Read(DataFolder() + QStringLiteral("system.ini"));
         gSystemIni.Set(std::move(system));
         // Programs with windows replace this with one that knows the screen.
         SetProfileEnvironmentSource([] {
           TProfileEnvironment env;
           env.FirstRun = SystemIni().FirstRun;
           return env;
         });
       },
       [] {
         SetProfileEnvironmentSource({});
         gSystemIni.Set(nullptr);
       }},
      {"MessageTable",
       [](int, char**) {
         // The language folder is the system setting LangDir ("/" resolved once).
         InstallLangDirResolver();
         SetLangDirSource([] { return SystemIni().LangDir(); });
         LoadLangStrings();
       },
       [] { SetLangDirSource({}); }},
      {"FirstDayOfWeek", [](int, char**) { GetFirstDayOfWeek(); }, {}},
      {"TagList", [](int, char**) { InitTagListUnit(DataFolder()); }, [] { DoneTagListUnit(); }},
      {"StreamUserAgent",
       [](int, char**) {
         // Requests carry 8-bit text: the ANSI form, as the host writes its files.
         const QString agent = SystemIni().StreamUserAgent;
         SetNetworkUserAgent(UnicodeToCodePage(agent).value_or(agent.toLatin1()));
       },
       {}},
      {"BroadcastStats", [](int, char**) { InitBroadcastStats(); }, [] { FinalizeBroadcastStats(); }},
  };
  return steps;
}

}  // namespace

// Before the bootstrap (tools, tests) the settings are the defaults.
TPlayerIni& PlayerIni() {
  return gPlayerIni.Get([] { return std::make_unique<TPlayerIni>(DataFolder()); });
}

TSystemIni& SystemIni() {
  return gSystemIni.Get([] { return std::make_unique<TSystemIni>(); });
}

TBootstrapReport RunSettingsBootstrap(int argc, char** argv, const QString& programFolder) {
  SetProgramFolder(programFolder.isEmpty() ? DetectProgramFolder() : programFolder);
  TBootstrapReport report;
  for (const TStep& step : Steps()) {
    step.Run(argc, argv);
    report.Steps << QString::fromLatin1(step.Name);
  }
  return report;
}

void RunSettingsShutdown() {
  const std::vector<TStep>& steps = Steps();
  for (auto it = steps.rbegin(); it != steps.rend(); ++it)
    if (it->Finalize) it->Finalize();
}

void RegisterSettingsClass(const TClassInfo& info) {
  std::lock_guard<std::mutex> g(gRegistryLock);
  gRegistry.insert(info.ClassName().toLower(), &info);
}

const TClassInfo* FindSettingsClass(const QString& className) {
  std::lock_guard<std::mutex> g(gRegistryLock);
  return gRegistry.value(className.toLower(), nullptr);
}
