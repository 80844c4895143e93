#pragma once

#include <QString>
#include <QStringView>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>

#include "platform/utf16_text.h"
#include "platform/winmsg/winmsg.h"

/// The messages and WM_COPYDATA records that pass between the suite's
/// programs and the host window. Numbers and layouts are what the host and
/// the other programs rely on: never move them. Records have no gaps and are
/// little-endian, texts UTF-16LE in fixed character fields, zero-terminated
/// and zero-padded, so a record is the same bytes on both sides.

static_assert(std::endian::native == std::endian::little, "records are laid out little-endian");

// Messages to the host window.
inline constexpr uint32_t MSG_LOAD_TEMP_PLAYLIST = 0x8069;   // wParam 1, lParam insert position 1..4
inline constexpr uint32_t MSG_QUERY_READY = 0x806A;          // answered READY_ANSWER when ready
inline constexpr LRESULT READY_ANSWER = 10000;
inline constexpr uint32_t MSG_CROSSFADE_NAVIGATE = 0x8163;   // wParam count*65536 + 1 next / 2 prev, lParam sender
inline constexpr uint32_t MSG_PRELISTEN_STATE = 0x80E7;      // wParam 0 started, 1 stopped
// Between the host or the library manager and the track editor.
inline constexpr uint32_t MSG_TRACK_NAVIGATE = 0x80D4;       // wParam +1 next, -1 previous, 0 none; lParam editor
inline constexpr uint32_t MSG_TRACK_NONE = 0x80E4;           // no track follows

// dwData of the WM_COPYDATA records.
inline constexpr uint64_t COPYDATA_TOOL_OPEN = 1;            // TOpenTrackData or TCrossfadeOpenData
inline constexpr uint64_t COPYDATA_CROSSFADE_RESULT = 0x8087;  // TCrossfadeResultData
inline constexpr uint64_t COPYDATA_EVENTS_FILE = 0x8089;     // TEventsFileData
inline constexpr uint64_t COPYDATA_SCHEDULE_EVENT = 0x80D0;  // TScheduleEventData; the host answers 1

// Every record below has its fields at their natural alignment, so no
// packing is needed; the asserts after them pin each offset.

/// COPYDATA_TOOL_OPEN to the track editor: one file name.
struct TOpenTrackData {
  char16_t FileName[1025];  // at most 1024 characters written
};

/// COPYDATA_SCHEDULE_EVENT to the host: one scheduler event.
struct TScheduleEventData {
  char Days[7];             // '1' runs / '0' does not, Sunday first
  uint8_t Reserved1;        // 0
  double Time;              // fraction of a day, 0 <= t < 1
  char16_t Command[2049];   // at most 2048 characters written
  uint8_t Reserved2[6];     // 0
};

/// COPYDATA_EVENTS_FILE to the host: the events file to read.
struct TEventsFileData {
  char16_t Path[1025];      // at most 1024 characters written
  uint8_t Replace;          // 1 replaces the events sent before, 0 adds
  uint8_t Reserved;         // 0
};

/// COPYDATA_TOOL_OPEN from the host to the transition editor.
struct TCrossfadeOpenData {
  char16_t File0[301];
  char16_t File1[301];
  char16_t File2[301];      // empty: two tracks
  char16_t Options[301];    // options separated by blanks
  uint8_t Reserved[4];      // the host's record is 2412 bytes long
};

/// COPYDATA_CROSSFADE_RESULT to the host; entries of absent tracks are 0.
struct TCrossfadeResultData {
  int32_t TrackCount;       // 2 or 3
  int32_t CueIn[3];         // ms from the file start
  int32_t FadeIn[3];        // ms from the file start (end of the fade-in)
  int32_t FadeOut[3];       // ms counted back from the end of the file
  int32_t CueOut[3];        // ms from the file start
  int32_t MixPoint[3];      // ms before the end at which the next track's cue in starts
  float Level[3];           // dB
  char16_t FileName[3][301];  // at most 300 characters
  uint8_t Reserved[2];      // 0
};

static_assert(sizeof(TOpenTrackData) == 2050);
static_assert(sizeof(TScheduleEventData) == 4120);
static_assert(offsetof(TScheduleEventData, Time) == 8 && offsetof(TScheduleEventData, Command) == 16 &&
              offsetof(TScheduleEventData, Reserved2) == 4114);
static_assert(sizeof(TEventsFileData) == 2052 && offsetof(TEventsFileData, Replace) == 2050);
static_assert(sizeof(TCrossfadeOpenData) == 2412);
static_assert(offsetof(TCrossfadeOpenData, File1) == 602 && offsetof(TCrossfadeOpenData, File2) == 1204 &&
              offsetof(TCrossfadeOpenData, Options) == 1806);
static_assert(sizeof(TCrossfadeResultData) == 1884);
static_assert(offsetof(TCrossfadeResultData, CueIn) == 4 && offsetof(TCrossfadeResultData, FadeIn) == 16 &&
              offsetof(TCrossfadeResultData, FadeOut) == 28 && offsetof(TCrossfadeResultData, CueOut) == 40 &&
              offsetof(TCrossfadeResultData, MixPoint) == 52 && offsetof(TCrossfadeResultData, Level) == 64 &&
              offsetof(TCrossfadeResultData, FileName) == 76 && offsetof(TCrossfadeResultData, Reserved) == 1882);

/// Writes text into a field of chars characters: at most chars - 1 of them
/// (a longer text is cut), then zeros up to the end of the field.
template <size_t N>
void PutWideField(char16_t (&field)[N], QStringView text) {
  const size_t n = std::min(size_t(text.size()), N - 1);
  // An empty view may carry no data pointer at all.
  if (n > 0) std::memcpy(field, text.utf16(), n * 2);
  std::memset(field + n, 0, (N - n) * 2);
}

/// The text of a field up to its first zero (the whole field without one),
/// its code units as they are.
template <size_t N>
[[nodiscard]] QString GetWideField(const char16_t (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n] != 0) ++n;
  return Utf16UnitsText(field, qsizetype(n));
}

/// A zeroed record filled from a received copy-data block; a shorter block
/// fills only its own bytes, so nothing beyond cbData is ever read.
template <class TRecord>
[[nodiscard]] TRecord RecordFromCopyData(const TCopyData& data) {
  TRecord r;
  std::memset(&r, 0, sizeof r);
  std::memcpy(&r, data.Data.constData(), std::min(sizeof r, size_t(data.Data.size())));
  return r;
}

/// The bytes of a record, for a copy-data block of exactly its size.
template <class TRecord>
[[nodiscard]] QByteArray RecordBytes(const TRecord& r) {
  return QByteArray(reinterpret_cast<const char*>(&r), qsizetype(sizeof r));
}
