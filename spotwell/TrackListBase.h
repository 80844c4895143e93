#pragma once

// Spotwell's track-list source: resolves a block intro's or outro's
// track-list reference ("library:" + name, a folder, or a playlist, then
// "*" and the flags) into file names. The export asks it through the
// LoadTrackList service of the run's context.

#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "foundation/BaseType.h"

class TLog;

/// Per-source state of a track-list source. Spotwell never fills the table;
/// the type is here because the shared base keeps such a table.
struct TTrackListItem {
  QStringList Tracks;
  int SerialNumber = 0;
};

/// Created once by InitTrackListSource and kept for the process. Its
/// operations take no lock and may run on the export thread or the main
/// thread.
class TTrackListCommon : public TTrackListBase {
public:
  using TSerialCallback = std::function<int()>;

  /// Looks for the marker file "tracklistlog" in the data folder now; only
  /// with it every load writes lines to "Log/tracklistlog.txt" there.
  TTrackListCommon();
  ~TTrackListCommon() override;
  TTrackListCommon(const TTrackListCommon&) = delete;
  TTrackListCommon& operator=(const TTrackListCommon&) = delete;

  /// Appends the files of reference to target; a playlist source clears
  /// target first. Only playable files are kept. An empty or unknown source
  /// adds nothing. Random order (flag 1) is the caller's job.
  void LoadTrackList(const QString& reference, QStringList& target);

  // The shared base's operations, as this program answers them. The
  // selection operations are not needed here and throw "not implemented"
  // with their name as message.
  QString GetNextTrack(const QString& fn, bool del, bool noMsg) override;
  QString PeekNextTrack(const QString& fn) override;
  bool TrackSelected(const QString& fn) override;  // false
  void InvalidateTL(const QString& fn) override;   // only the diagnostic line
  QString GetAnyTrack(const QString& fn) override;
  void GetNextTrackThrd(uint32_t wndHandle, const QString& fn, bool removeFromList, bool noErrMsg) override;
  int GetSerialNumber() override;                  // the callback's result, 0 without one
  int GetTLSerialNumber(const QString& fn) override;  // 0

  void SetSerialCallback(TSerialCallback callback) { FSerialCB = std::move(callback); }

private:
  void LogLine(const QString& line);

  int FThreadCnt = 0;
  std::mutex FListCS;                              // guards FTLS
  std::map<QString, std::unique_ptr<std::recursive_mutex>> TLCS;  // per-source locks
  std::mutex TLCSLock;                             // guards TLCS and FTLCSLockCount
  std::map<QString, TTrackListItem> FTLS;          // per-source state, by source text
  int FTLCSLockCount = 0;
  TSerialCallback FSerialCB;
  bool FLogEnabled = false;                        // the marker file existed at creation
  std::unique_ptr<TLog> FLog;                      // created on first use
};

/// Thrown by the operations this program does not implement.
HX_DECLARE_ERROR(ENotImplemented, Exception);

/// The process-wide source; nullptr before InitTrackListSource.
[[nodiscard]] TTrackListCommon* TrackListSource();

/// Creates the process-wide source and registers it as the LoadTrackList
/// service of the process-wide ad context. Main thread, at start-up, after
/// the data folder is known and before the first export.
void InitTrackListSource();
/// Frees the process-wide source and removes the service. Main thread.
void DoneTrackListSource();
