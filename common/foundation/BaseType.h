#pragma once

#include <QSharedDataPointer>
#include <QString>
#include <QVector>
#include <array>
#include <cstdint>
#include <functional>
#include <utility>

#include "foundation/hx_datetime.h"
#include "foundation/hx_errors.h"

/// Value types that cross subsystem borders. Everything here is plain data
/// with value semantics, except the abstract classes and the exception.

/// Cue points are milliseconds from the start of the file; this is "not set".
/// Outro, MixPoint and FadeOut count back from the end of the file.
constexpr int32_t kCueNotSet = -1;

/// The host's five custom fields, indexed 1 to 5 as the host numbers them.
struct TKVFields {
  std::array<QString, 5> Items;

  QString& operator[](int index1) { return Items.at(static_cast<size_t>(index1 - 1)); }
  const QString& operator[](int index1) const { return Items.at(static_cast<size_t>(index1 - 1)); }
  bool operator==(const TKVFields&) const = default;
};

/// The texts of a track record that most records leave empty: the tag
/// texts beyond the six common ones and the texts of the per-track
/// information. A TPlaylistEntry keeps them apart so that a record that
/// never sets one (a playlist line, a folder entry) pays one pointer.
struct TPlaylistEntryExt {
  QString TrackNumber;
  QString Publisher;
  QString AlbumArtist;
  QString Lyrics;
  QString Composer;
  QString Copyright;
  QString BPM;                // as stored in the per-track information
  QString BPM_Tag;            // as read from the file's tag
  QString DateAdded;          // "yyyy-mm-dd hh:nn:ss"
  QString DateLastPlayed;     // same form
  QString LastPlayedHistory;  // earlier play times, one per line
  QString VoiceInsParams;     // text form of TVIParams
  QString Language;
  QString StartDate;     // "2000-mm-dd", year ignored
  QString EndDate;       // same form
  QString Identifier;    // matches file types
  QString ReplayGain_T;  // dB as text, optionally followed by "dB"
  QString ReplayGain_A;
  TKVFields KVField;
  QString TagsList;      // user tags separated by TAB

  bool operator==(const TPlaylistEntryExt&) const = default;
};

/// All of TPlaylistEntryExt empty.
extern const TPlaylistEntryExt kEmptyPlaylistEntryExt;

/// Copy-on-write holder of a record's TPlaylistEntryExt: null until a field
/// is written, shared between copies until one of them writes. Compares by
/// value, so a null holder equals one whose texts are all empty.
class TPlaylistEntryExtRef {
public:
  [[nodiscard]] const TPlaylistEntryExt& Get() const { return FData ? FData->V : kEmptyPlaylistEntryExt; }
  /// Allocates on the first write, detaches when shared.
  TPlaylistEntryExt& Edit() {
    if (!FData) FData.reset(new TData);
    return FData->V;
  }
  void Set(TPlaylistEntryExt value);
  [[nodiscard]] bool IsNull() const { return !FData; }

  friend bool operator==(const TPlaylistEntryExtRef& a, const TPlaylistEntryExtRef& b) {
    return a.FData == b.FData || a.Get() == b.Get();
  }

private:
  struct TData : QSharedData {
    TPlaylistEntryExt V;
  };
  QSharedDataPointer<TData> FData;
};

/// The track record passed between tags, database, playback and UI: what
/// a playlist line and a list row need inline, the rarer texts behind Ext().
/// Field order is the order copies and comparisons walk.
struct TPlaylistEntry {
  QString Title;
  QString Artist;
  QString Album;
  QString Year;
  QString Comment;
  QString Genre;
  QString Filename;           // full path, or the item text of a non-file item
  int32_t Duration = 0;       // ms
  int32_t Bitrate = 0;        // bit rate of the audio stream
  int32_t Rating = 0;
  int32_t Gender = 0;         // 0 none, 1 Male, 2 Female, 3 Group, 4 Male Group, 5 Female Group, 6 Duet
  int32_t PlayCount = 0;
  int32_t Intro = kCueNotSet;     // ms, end of the intro
  int32_t Outro = kCueNotSet;     // ms, outro point
  int32_t CueIn = kCueNotSet;     // ms, start of playback
  int32_t CueOut = kCueNotSet;    // ms, end of playback
  int32_t FadeIn = kCueNotSet;    // ms
  int32_t FadeOut = kCueNotSet;   // ms
  int32_t MixPoint = kCueNotSet;  // ms, where the next track starts
  int32_t HookIn = kCueNotSet;    // ms
  int32_t HookOut = kCueNotSet;   // ms
  int32_t VoiceIns = kCueNotSet;  // ms, voice-insert position
  int32_t MixStart = kCueNotSet;  // ms
  double Level = 0.0;             // dB, 0 = unchanged
  bool DisableSong = false;
  bool SkipReport = false;
  int32_t Listeners = 0; // shares its cell with IsNext; left 0 here
  int64_t TrackId = -1;  // id in the track database
  int64_t FileSize = 0;  // bytes

  int32_t& IsNext() { return Listeners; }
  int32_t IsNext() const { return Listeners; }

  /// The rarer texts for reading; never allocates.
  [[nodiscard]] const TPlaylistEntryExt& Ext() const { return FExt.Get(); }
  /// The rarer texts for writing: the first write allocates them, a write
  /// to texts shared with a copy gives this record its own.
  TPlaylistEntryExt& ExtW() { return FExt.Edit(); }
  /// Replaces all the rarer texts at once; all empty frees them.
  void SetExt(TPlaylistEntryExt value) { FExt.Set(std::move(value)); }
  /// True once a rarer text was written (it may have been written empty).
  [[nodiscard]] bool HasExt() const { return !FExt.IsNull(); }

  /// Effective play length in ms: from the cue-in (or 0) to the cue-out (or
  /// the duration), never negative.
  [[nodiscard]] int32_t RealDuration() const;
  /// Intro measured from the cue-in point; -1 when not set or before it.
  [[nodiscard]] int32_t RealIntro() const;
  /// Becomes the empty record.
  void Reset();

  bool operator==(const TPlaylistEntry&) const = default;

private:
  TPlaylistEntryExtRef FExt;
};

/// The one shared empty record.
extern const TPlaylistEntry kEmptyPlaylistEntry;

using TPlaylistEntryArr = QVector<TPlaylistEntry>;

/// Voice-insert parameters (their "|" text form lives with the host command texts).
struct TVIParams {
  QString Path;             // file or folder of the voice inserts
  int32_t Position = 0;     // 0: the insert starts at VoiceIns, 1: it ends there
  int32_t Probability = 0;  // percent
  double Level = 0.0;       // dB
  bool Expiration = false;  // the setting expires
  TDateTime Expires = 0.0;

  /// Path empty, Position 0, Probability 100, Level 0, no expiration,
  /// Expires = now.
  void Init();
  bool operator==(const TVIParams&) const = default;
};

/// The state of an automatic jingle of a playback engine.
struct TAJParams {
  bool Enabled = false;
  QString FN;           // jingle file
  int64_t Pos = 0;      // position
  bool StartAt = false;
  TPlaylistEntry T;     // the jingle's record

  /// FN empty, Pos 0, StartAt false; Enabled and T keep their values.
  void Init();
  void SetPos(int32_t value) { Pos = value; }  // sign-extended
};

/// One listener sample of a broadcast output.
struct TBOListeners {
  int32_t L = 0;        // listener count
  TDateTime TS = 0.0;   // time of the sample
};

/// Result of a scheduler command handler.
struct TScheduleCmdRes {
  int32_t Code = 0;
  QString StrRes;
  QString ErrMsg;
};

using TExecCmdHandler = std::function<TScheduleCmdRes(const QString& cmd, int32_t idx)>;

struct TLibraryTrack {
  int64_t TrackId = -1;
  QString FN;  // file name as added (not lower-cased), except in lists read from tracks2
};
// Lists of 100,000 grow while a library is read: moved by memcpy, not one by one.
Q_DECLARE_TYPEINFO(TLibraryTrack, Q_RELOCATABLE_TYPE);

struct TLibraryListItem {
  int32_t Id = 0;
  QString Name;
};

using TIntArr = QVector<int32_t>;

/// Automatic-gain preset of the effects add-on.
struct TAutoAmpPreset {
  float target_lev = 0.0f;
  float quiet_lev = 0.0f;
  float rate = 0.0f;
  float delay = 0.0f;
};

/// Automatic-gain parameters applied by the playback controller.
struct TFXParams {
  static constexpr int kMaxPresetNameLength = 50;

  bool AutoAmpOn = false;
  TAutoAmpPreset AutoAmpPreset;

  const QString& AutoAmpPrs() const { return FAutoAmpPrs; }
  /// The preset's name, cut to 50 characters as the host's short string.
  void SetAutoAmpPrs(const QString& name) { FAutoAmpPrs = name.left(kMaxPresetNameLength); }

  /// Preset to target 1.0, quiet 10^-1.45 (-29 dB), rate 0.1, delay 1.0;
  /// AutoAmpOn and the name keep their values.
  void Reset();

private:
  QString FAutoAmpPrs;
};

enum TAddInfoStorageType : int { aiNotSet, aiAPE, aiSQLite, aiMySQL, aiFile, aiFileSubdir };
enum TCrossfadeCurveShape : int { csLine, csParabolaDown, csParabolaUp };
enum TNPVisMode : int { visNone, visWave, visSpectrum };
enum TNPVisSource : int { vsAudioMix, vsInput1, vsInput2, vsInput3 };
enum TEmailServiceType : int { esNRV, esSMTP };
enum TErrorNotificationEventType : int { ntError, ntInfo };

/// The OnError callback of the track database module.
using TErrorNotificationEvent =
    std::function<void(void* sender, const QString& error, TErrorNotificationEventType type)>;
using TGetCurrentTime = std::function<TDateTime()>;

/// Lets the prelisten window step through its owner's track list.
class IPrelistenTrackEnum {
public:
  virtual ~IPrelistenTrackEnum() = default;
  virtual int PrelistenGetInitialIndex() = 0;
  /// Moves index up or down and returns that track's file name.
  virtual QString PrelistenGetNextTrack(int& index, bool up) = 0;
};

/// The audio error, with the audio layer's error code.
class EAudioException : public Exception {
public:
  /// Message "AudioException Code <code>".
  explicit EAudioException(int32_t errCode);
  /// The first "%d" of message becomes the code; nothing else in the text is
  /// treated as a format directive (a file name may hold "%").
  EAudioException(int32_t errCode, const QString& message);

  int32_t ErrCode() const noexcept { return FErrCode; }

private:
  int32_t FErrCode;
};

class THxInput;

/// Reaches the device manager's inputs without a compile-time dependency.
class TInputManager {
public:
  virtual ~TInputManager() = default;
  virtual THxInput* GetLineInput(int inputIdx) = 0;
  virtual THxInput* GetMicInput(int inputIdx) = 0;
};

class TSilenceDetectorBase {
public:
  virtual ~TSilenceDetectorBase() = default;
  virtual void Reset() = 0;
};

class TMicrophoneBase {
public:
  virtual ~TMicrophoneBase() = default;
  virtual void UpdateBedState(bool musicPlaying) = 0;
};

/// A track-list source named by a track-list item text FN; yields file names.
class TTrackListBase {
public:
  virtual ~TTrackListBase() = default;
  virtual QString GetNextTrack(const QString& fn, bool del, bool noMsg) = 0;
  virtual QString PeekNextTrack(const QString& fn) = 0;
  virtual bool TrackSelected(const QString& fn) = 0;
  virtual void InvalidateTL(const QString& fn) = 0;
  virtual QString GetAnyTrack(const QString& fn) = 0;
  virtual void GetNextTrackThrd(uint32_t wndHandle, const QString& fn, bool removeFromList,
                                bool noErrMsg) = 0;
  virtual int GetSerialNumber() = 0;
  virtual int GetTLSerialNumber(const QString& fn) = 0;
};
