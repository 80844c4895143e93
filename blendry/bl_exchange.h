#pragma once

// What Blendry and the host exchange: the options of a file set (command
// line or the host's record), the host's open record and the result record.
// Any thread.

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>

#include "blendry/Blfade_calc.h"
#include "platform/winmsg/winmsg.h"
#include "platform/winmsg/winmsg_messages.h"

namespace blendry {

/// The longest file name the result record can carry back.
constexpr int kMaxResultFileName = 300;
/// The part of the host's open record that Blendry reads: four fields of
/// 301 characters. The host sends 2412 bytes; what follows is not read.
constexpr uint32_t kOpenRecordMinBytes = 4 * 301 * 2;
/// How long a send to the host may wait, ms.
constexpr uint32_t kHostSendTimeoutMs = 5000;

/// The options of one file set.
struct TReadOptions {
  QStringList Options;     // every option, in order
  int32_t DefFadeIn = 0;   // "-deffi=": for a stored fade in that is negative; -1 when not a number
  int32_t DefFadeOut = 0;  // "-deffo="
  int32_t DefMix = 0;      // "-defmx="
  bool HasHandle = false;  // "-handle=" was given
  int64_t Handle = -1;     // its value; -1 when not a number
};

/// Splits an option string at blanks (runs of blanks give no empty options).
[[nodiscard]] QStringList SplitOptions(const QString& options);
/// The defaults and the host window of a list of options.
[[nodiscard]] TReadOptions ParseReadOptions(const QStringList& options);

/// Completes a freshly read entry of track i: a negative fade in, mix point
/// or fade out takes its default, then every option for track i applies:
/// "-fi", "-mx", "-fo", "-ci", "-co" (ms) when its value is a number of 0
/// or more, "-lv" (hundredths of a dB) always, -0.01 dB when not a number.
void ApplyTrackOptions(TPlaylistEntry& entry, int track, const TReadOptions& options);

/// A track's lane caption: " title (artist) " when either is set, else the
/// file name without folder and extension.
[[nodiscard]] QString LaneCaption(const TPlaylistEntry& entry);

/// The host's open record.
struct TCrossfadeOpen {
  std::array<QString, kMaxTracks> Files;  // trimmed; an empty third file: two tracks
  QString Options;                        // trimmed option string; empty: the command line's
};
/// The record of a COPYDATA_TOOL_OPEN block: each field up to its first zero
/// within the field, trimmed. Nothing when the block is shorter than the
/// four fields.
[[nodiscard]] std::optional<TCrossfadeOpen> ReadCrossfadeOpen(const TCopyData& data);

/// The result record, zeroed, then filled from ST of each of count tracks.
/// File names must fit (see TooLongFileName).
[[nodiscard]] TCrossfadeResultData MakeCrossfadeResult(const std::array<TTrack, kMaxTracks>& tracks, int count);
/// The first of the files whose name the result record could not carry
/// whole; empty when all fit.
[[nodiscard]] QString TooLongFileName(const std::array<QString, kMaxTracks>& files);
/// wParam of MSG_CROSSFADE_NAVIGATE: count x 65536 + 1 (Next) or 2 (Prev).
[[nodiscard]] constexpr WPARAM NavigateWParam(int count, int tag) noexcept { return WPARAM(count) * 65536 + tag; }

}  // namespace blendry
