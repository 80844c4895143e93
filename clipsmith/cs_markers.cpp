/*
 * Describes each marker's label look and Set key, maps key presses to markers, and keeps
 * TCueMarkers, the record the window's editors, tick boxes and waveform labels share. Values are
 * held as stored, while label positions are ms from the file start; FromEnd markers convert
 * between the two through FFileLenMs, so Set and TakeLabels turn a label into a value and LabelPos
 * turns it back. Tick, Set, TakeLabels and a LimitTo that moves a ticked marker set Touched;
 * Suggest does not.
 */
#include "clipsmith/cs_markers.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/hx_math.h"
#include "foundation/hx_utils.h"

// Indexed by marker index, as MarkerOfSetKey reads it; F8 appears twice, plain for FADEOUT and
// with Alt for MIXST.
const std::array<TMarkerLook, kMarkerCount> kMarkerLooks = {{
    {"START", 0x0000FF, 7, Qt::Key_F2, false, true},
    {"INTRO", 0x62C400, 49, Qt::Key_F3, false, true},
    {"OUTRO", 0x62C400, 49, Qt::Key_F4, false, true},
    {"END", 0x0000FF, 97, Qt::Key_F5, false, true},
    {"FADEIN", 0x0078F0, 71, Qt::Key_F6, false, true},
    {"MIX", 0x3D3DE8, 30, Qt::Key_F7, false, true},
    {"FADEOUT", 0x0078F0, 7, Qt::Key_F8, false, true},
    {"H-IN", 0xFF1C68, 25, Qt::Key_F9, false, true},
    {"H-OUT", 0xFF1C68, 37, Qt::Key_F10, false, false},
    // Voice Ins is tested from its voice-insert button's menu.
    {"VI", 0xC600C6, 60, Qt::Key_F11, false, false},
    {"MIXST", 0xD1A024, 85, Qt::Key_F8, true, true},
}};

// An exact Alt match returns at once; otherwise the last marker with that key whose binding
// ignores Alt is kept, so Alt+F8 finds MIXST, plain F8 finds FADEOUT, and Alt+F2 falls back to
// START.
int MarkerOfSetKey(int key, bool alt) {
  int found = -1;
  for (int i = 0; i < kMarkerCount; ++i) {
    const TMarkerLook& look = kMarkerLooks[size_t(i)];
    if (look.SetKey != key) continue;
    if (look.SetKeyAlt == alt) return i;  // the exact binding wins
    if (!look.SetKeyAlt) found = i;
  }
  return found;
}

std::optional<int64_t> SetPositionMs(int64_t cursorBytes, int32_t bytesInSecond, int32_t lagMs) {
  if (bytesInSecond <= 0) return std::nullopt;
  // Example: cursor 441000 bytes at 176400 bytes per second is 2500 ms, less 300 ms lag gives
  // 2200; a zero or negative rate gives none instead of dividing by it.
  return std::max<int64_t>(DelphiTrunc(double(cursorBytes) / bytesInSecond * 1000.0) - lagMs, 0);
}

void TCueMarkers::Load(const std::array<int32_t, kMarkerCount>& loadedMs, int32_t fileLenMs) {
  for (int i = 0; i < kMarkerCount; ++i) FMarkers[size_t(i)] = LoadedMarker(i, loadedMs[size_t(i)]);
  // A negative duration is held as 0, the unknown duration.
  FFileLenMs = std::max(fileLenMs, 0);
}

int64_t TCueMarkers::LabelPos(int index) const {
  const TMarkerValue& m = Marker(index);
  // An unticked marker, or one with no value (negative Ms), has no label. A FromEnd marker holding
  // 10000 ms in a 180000 ms file sits at 170000; a value longer than the file clamps to 0.
  if (!m.Ticked || m.Ms < 0) return -1;
  return kMarkers[size_t(index)].FromEnd ? std::max<int64_t>(int64_t(FFileLenMs) - m.Ms, 0) : m.Ms;
}

double TCueMarkers::EditorSeconds(int index) const { return MarkerEditorSeconds(Marker(index).Ms); }

// A negative held value reads as 0 here.
int64_t TCueMarkers::EditorMs(int index) const { return std::max(Marker(index).Ms, 0); }

int64_t TCueMarkers::StartToEndMs() const { return std::max<int64_t>(EditorMs(miEnd) - EditorMs(miStart), 0); }

void TCueMarkers::Tick(int index, bool ticked, double editorSeconds) {
  TMarkerValue& m = FMarkers.at(size_t(index));
  m.Ticked = ticked;
  m.Touched = true;
  // Only a marker without a held value takes the editor's value, so a value already held, such as
  // one from Suggest, survives the tick; 2.5 s becomes 2500 ms.
  if (ticked && m.Ms < 0) m.Ms = DelphiRound32(editorSeconds * 1000.0);
}

bool TCueMarkers::Edit(int index, double seconds, bool tick) {
  TMarkerValue& m = FMarkers.at(size_t(index));
  // When TakeMarkerEditor refuses, the box stays as it was even with tick set.
  if (!TakeMarkerEditor(m, seconds)) return false;
  if (tick) m.Ticked = true;
  return true;
}

double TCueMarkers::Set(int index, int64_t posMs) {
  TMarkerValue& m = FMarkers.at(size_t(index));
  // FromEnd markers store the distance back from the end: posMs 170000 in a 180000 ms file stores
  // 10000, and a position past the end stores 0; the clamp keeps the value within int32.
  const int64_t ms = kMarkers[size_t(index)].FromEnd ? int64_t(FFileLenMs) - posMs : posMs;
  m.Ms = int32_t(std::clamp<int64_t>(ms, 0, INT32_MAX));
  m.Ticked = true;
  m.Touched = true;
  return m.Ms / 1000.0;
}

std::vector<int> TCueMarkers::TakeLabels(const std::array<int64_t, kMarkerCount>& labelPos) {
  std::vector<int> changed;
  for (int i = 0; i < kMarkerCount; ++i) {
    TMarkerValue& m = FMarkers[size_t(i)];
    const int64_t pos = labelPos[size_t(i)];
    // Unticked markers and negative positions are skipped, so a drag never gives a value to a
    // marker whose box is unticked.
    if (!m.Ticked || pos < 0) continue;
    const int64_t ms = kMarkers[size_t(i)].FromEnd ? int64_t(FFileLenMs) - pos : pos;
    const int32_t v = int32_t(std::clamp<int64_t>(ms, 0, INT32_MAX));
    // Only a marker whose converted value differs is moved, marked Touched and reported.
    if (v == m.Ms) continue;
    m.Ms = v;
    m.Touched = true;
    changed.push_back(i);
  }
  return changed;
}

std::vector<int> TCueMarkers::LimitTo(int32_t lenMs) {
  std::vector<int> changed;
  // A negative length moves nothing.
  if (lenMs < 0) return changed;
  for (int i = 0; i < kMarkerCount; ++i) {
    TMarkerValue& m = FMarkers[size_t(i)];
    // Those counted back from the end reach past the start instead.
    if (m.Ms <= lenMs) continue;
    m.Ms = lenMs;
    // An unticked marker is still clipped, but it is not marked Touched.
    if (m.Ticked) m.Touched = true;
    changed.push_back(i);
  }
  return changed;
}

std::vector<int> TCueMarkers::Suggest(const TPointSuggestions& points) {
  std::vector<int> changed;
  const std::pair<int, const std::optional<int32_t>&> offers[] = {
      {miStart, points.StartMs}, {miEnd, points.EndMs}, {miMix, points.MixMs}};
  for (const auto& [index, ms] : offers) {
    TMarkerValue& m = FMarkers[size_t(index)];
    // Only Start, End and Mix are offered; a ticked marker, a missing suggestion or a negative one
    // is left as it is.
    if (m.Ticked || !ms || *ms < 0) continue;
    // The editors go no further than the duration; the decoded length may.
    const int32_t v = FFileLenMs > 0 ? std::min(*ms, FFileLenMs) : *ms;
    if (v == m.Ms) continue;
    // Ticking the box then takes the suggestion (see Tick).
    m.Ms = v;
    changed.push_back(index);
  }
  return changed;
}

int64_t TCueMarkers::TestStartMs(int index) const {
  // End's test starts 5000 ms before its label, and an unticked End (label -1) gives 0; Fade In's
  // plays from Start's label.
  if (index == miEnd) return std::max<int64_t>(LabelPos(miEnd) - 5000, 0);
  if (index == miFadeIn) return std::max<int64_t>(LabelPos(miStart), 0);
  return std::max<int64_t>(LabelPos(index), 0);
}

QString TCueMarkers::EditorHint(int index) const {
  QString hint = FormatDurationTenths(EditorMs(index));
  if ((index == miStart || index == miEnd) && BothTicked(miStart, miEnd))
    hint += QStringLiteral(" (duration: ") + FormatDurationTenths(StartToEndMs()) + u')';
  return hint;
}

QString TCueMarkers::FadeInText() const {
  if (!Marker(miFadeIn).Ticked) return {};
  // With Start at 1000 ms and Fade In at 3500 ms this shows "(2.50s)"; a Fade In before Start
  // gives "(0.00s)".
  return QString::asprintf("(%.2fs)", std::max<int64_t>(EditorMs(miFadeIn) - EditorMs(miStart), 0) / 1000.0);
}

QString TCueMarkers::BeforeEndText(int index) const {
  if (!Marker(index).Ticked) return {};
  // An End of 0 stands for the end of the file, as in the fade-out itself.
  const int64_t end = EditorMs(miEnd) > 0 ? EditorMs(miEnd) : FFileLenMs;
  // The marker's label lies at FFileLenMs less its held value, and the text is End less that: a
  // 180000 ms file with End 175000 and Fade Out 10000 gives "(5.00s)".
  return QString::asprintf("(%.2fs)", std::max<int64_t>(end - (FFileLenMs - EditorMs(index)), 0) / 1000.0);
}

QString TCueMarkers::HookText() const {
  if (!BothTicked(miHookIn, miHookOut)) return {};
  // The absolute difference, so a Hook Out before Hook In still gives a positive length.
  return QString::asprintf("(%.1fs)", std::abs(EditorMs(miHookOut) - EditorMs(miHookIn)) / 1000.0);
}

QString TCueMarkers::TimeText(int64_t lengthMs) const {
  QString text = FormatDurationTenths(std::max<int64_t>(lengthMs, 0));
  if (BothTicked(miStart, miEnd))
    text += QStringLiteral(" (") + FormatDurationTenths(StartToEndMs()) + u')';
  return text;
}
