#pragma once

#include <QString>
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "clipsmith/cs_tracksave.h"
#include "foundation/com_settings.h"

// The editing rules of Clipsmith's eleven cue markers, kept apart from the
// window: editors, boxes and waveform labels stay in step through one
// TCueMarkers. Every label position is ms from the start of the file; the
// markers counted back from the end (Outro, Mix, Fade Out) hold the time
// before the end, and convert through the duration read with the tags
// (FFileLenMs of the window) in both directions. Main thread.

/// How a marker looks on the waveform and which key sets it.
struct TMarkerLook {
  const char* Text;   // the label's text
  TColor Color;       // the label's colour, 0x00BBGGRR
  int Top;            // the label's top, px at 96 DPI
  int SetKey;         // Qt::Key of its Set key
  bool SetKeyAlt;     // the Set key needs Alt (Mix Start); the others take it with or without Alt
  bool Test;          // it has a Test button
};
extern const std::array<TMarkerLook, kMarkerCount> kMarkerLooks;

/// The marker whose Set key is key (a Qt::Key) with or without Alt; -1 for none.
/// Alt+F8 is Mix Start's, F8 without Alt Fade Out's.
[[nodiscard]] int MarkerOfSetKey(int key, bool alt);

/// The cursor or play position as a marker's label position for Set, ms:
/// Trunc(bytes / bytesInSecond x 1000) less lagMs (the preview output's
/// buffer while a preview plays), not below 0. None while the waveform
/// has no geometry (an undecodable file).
[[nodiscard]] std::optional<int64_t> SetPositionMs(int64_t cursorBytes, int32_t bytesInSecond, int32_t lagMs);

/// Start, End and Mix as a point detection suggests them, ms as their
/// fields hold them (Mix before the end); none where nothing was found.
struct TPointSuggestions {
  std::optional<int32_t> StartMs, EndMs, MixMs;
};

/// The markers of the track shown, as the window edits them.
class TCueMarkers {
public:
  /// Takes the loaded values (ms as stored) and the duration they count back from.
  void Load(const std::array<int32_t, kMarkerCount>& loadedMs, int32_t fileLenMs);

  [[nodiscard]] const TMarkerValue& Marker(int index) const { return FMarkers.at(size_t(index)); }
  [[nodiscard]] const std::array<TMarkerValue, kMarkerCount>& Values() const noexcept { return FMarkers; }
  [[nodiscard]] int32_t FileLenMs() const noexcept { return FFileLenMs; }
  /// A new duration to count back from (the file only estimated it, and
  /// its decoded length is known now): the values stay, the labels of the
  /// markers before the end move.
  void SetFileLenMs(int32_t fileLenMs) noexcept { FFileLenMs = std::max(fileLenMs, 0); }
  /// No marker reaches past lenMs (the decoded audio): a later one moves
  /// to it, and a ticked one is saved there. Returns the markers moved.
  std::vector<int> LimitTo(int32_t lenMs);

  /// The label's position, ms from the start; -1 while the box is unticked.
  [[nodiscard]] int64_t LabelPos(int index) const;
  /// The editor's value, s (what the window shows).
  [[nodiscard]] double EditorSeconds(int index) const;

  /// The user ticked or unticked the box; editorSeconds is the editor's
  /// value, which a ticked box takes when the marker held none.
  void Tick(int index, bool ticked, double editorSeconds);
  /// The user set the editor. False when it only shows the held value
  /// rounded (nothing changes); otherwise the marker takes it, and is
  /// ticked when tick is true (the window is visible).
  bool Edit(int index, double seconds, bool tick);
  /// Set: the label goes to posMs (ms from the start), the box is ticked.
  /// Returns the editor's new value, s.
  double Set(int index, int64_t posMs);
  /// The labels were dragged to labelPos (ms from the start, one per
  /// marker): every ticked marker takes its editor from its label.
  /// Returns the markers whose value changed.
  std::vector<int> TakeLabels(const std::array<int64_t, kMarkerCount>& labelPos);
  /// A point detection's suggestions go into the editors of Start, End and
  /// Mix where the box is unticked; the boxes stay as they are, and a save
  /// keeps the stored value until the user ticks the box. Returns the
  /// markers whose editor changed.
  std::vector<int> Suggest(const TPointSuggestions& points);

  /// Where the Test of marker index starts, ms: End 5 s before it, Fade In
  /// at Start, the others at their label; never below 0.
  [[nodiscard]] int64_t TestStartMs(int index) const;

  /// The hint of a marker's editor: its value, and for Start and End " (duration: ...)"
  /// while both are ticked.
  [[nodiscard]] QString EditorHint(int index) const;
  /// lbFadeIn, lbFadeOut, lbMix: "(%.2fs)"; empty while the marker is unticked.
  [[nodiscard]] QString FadeInText() const;
  [[nodiscard]] QString FadeOutText() const { return BeforeEndText(miFadeOut); }
  [[nodiscard]] QString MixText() const { return BeforeEndText(miMix); }
  /// lbHook: "(%.1fs)"; empty unless both hooks are ticked.
  [[nodiscard]] QString HookText() const;
  /// lbTime without a preview: lengthMs as duration text, and " (End - Start)" while both are ticked.
  [[nodiscard]] QString TimeText(int64_t lengthMs) const;

private:
  [[nodiscard]] int64_t EditorMs(int index) const;  // the editor's value in ms, 0 for none
  [[nodiscard]] int64_t StartToEndMs() const;       // End - Start, ms; 0 when End lies before Start
  [[nodiscard]] QString BeforeEndText(int index) const;
  [[nodiscard]] bool BothTicked(int a, int b) const { return FMarkers[size_t(a)].Ticked && FMarkers[size_t(b)].Ticked; }

  std::array<TMarkerValue, kMarkerCount> FMarkers;
  int32_t FFileLenMs = 0;  // ms, duration the before-end markers count back from; 0: unknown
};
