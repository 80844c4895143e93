#pragma once

// Spotwell's track-list source: resolves a block intro's or outro's
// track-list reference ("library:" + name, a folder, or a playlist, then
// "*" and the flags) into file names. The export asks it through the
// LoadTrackList service of the run's context.

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>

#include "foundation/BaseType.h"

class TLog;

/// Thrown by the track-list operations this program does not implement;
/// the message is the operation's name.
HX_DECLARE_ERROR(ENotImplemented, Exception);

/// Created once by InitTrackListSource and kept for the process. Loads take
/// no lock of their own and run on the export thread or the main thread.
/// Unlike the host's sources it keeps no per-source selection state:
/// Spotwell only ever asks for whole lists.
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
  /// target first, a folder source sorts target afterwards. Only playable
  /// files are kept. An empty or unknown source adds nothing, as does a
  /// library source without a track database. Random order (flag 1) is the
  /// caller's job.
  void LoadTrackList(const QString& reference, QStringList& target);

  // The shared base's operations, as this program answers them.
  QString GetNextTrack(const QString& fn, bool del, bool noMsg) override;  // throws ENotImplemented
  QString PeekNextTrack(const QString& fn) override;                      // throws ENotImplemented
  bool TrackSelected(const QString& fn) override;                         // false
  void InvalidateTL(const QString& fn) override;                          // only the diagnostic line
  QString GetAnyTrack(const QString& fn) override;                        // throws ENotImplemented
  void GetNextTrackThrd(uint32_t wndHandle, const QString& fn, bool removeFromList,
                        bool noErrMsg) override;                          // throws ENotImplemented
  int GetSerialNumber() override;                    // the callback's result, 0 without one
  int GetTLSerialNumber(const QString& fn) override;  // 0

  void SetSerialCallback(TSerialCallback callback) { FSerialCB = std::move(callback); }

private:
  void LogLine(const QString& line);

  TSerialCallback FSerialCB;
  const bool FLogEnabled;      // the marker file existed at creation
  std::mutex FLogLock;         // guards the creation of FLog
  std::unique_ptr<TLog> FLog;  // created on the first line
};

/// The process-wide source; nullptr before InitTrackListSource.
[[nodiscard]] TTrackListCommon* TrackListSource();

/// Creates the process-wide source and registers it as the LoadTrackList
/// service of the process-wide ad context, keeping the other services.
/// Main thread, at start-up, after the data folder is known and before the
/// first export.
void InitTrackListSource();
/// Removes the service and frees the source. Main thread, at the end.
void DoneTrackListSource();
