#pragma once

// The scheduled library update as the host receives it: the "makelibrary"
// command and its scheduler record. No widgets; the schedule dialog fills
// the options and sends the record.

#include <QChar>
#include <QString>
#include <QStringList>

#include "foundation/hx_datetime.h"
#include "platform/winmsg/winmsg_messages.h"

/// The processing a scheduled update applies to new tracks.
struct TScheduleOptions {
  bool Normalize = false;
  double TargetLufs = -14.0;
  bool NormalizeSkip = false;
  bool Silence = false;
  bool SilenceSkip = false;
  bool MixPoint = false;
  double MixThreshold = -14.0;
  bool MixSkip = true;
  bool BPM = false;
  bool BPMSkip = false;
  bool MixStart = false;
  double MixStartThreshold = -4.0;
  bool MixStartSkip = true;
  bool AddTags = false;
  bool AddTagsOnlyNew = false;
  QString Tags;  // TAB-separated
};

/// "<item|item|...> " for the checked options, in the host's order, with the
/// numbers in one decimal and decimalPoint as separator; empty when none is
/// checked.
[[nodiscard]] QString BuildScheduleOptionBlock(const TScheduleOptions& options, QChar decimalPoint);

/// Why a command cannot be sent; empty when it can.
///
/// The host splits the command at quotes, bars and angle brackets without
/// any escaping, so a library name or folder holding one of them (or a
/// control character) would change what the update does; so would a tag
/// (the tags item sits inside the angle brackets, its names separated by
/// ";"). A command the record cannot hold whole would be cut.
[[nodiscard]] QString CheckScheduleCommand(const QString& libraryName, const QStringList& folders,
                                           const QString& command, const QStringList& tags = {});

/// makelibrary <option block>"<library>" then |"<folder>" per folder line
/// (trimmed), in order.
[[nodiscard]] QString BuildScheduleCommand(const TScheduleOptions& options, const QString& libraryName,
                                           const QStringList& folders, QChar decimalPoint);

/// The record: days[i] '1' when day i (Sunday 0) is checked, the time of
/// day, the command (which must fit: see CheckScheduleCommand), zeros.
[[nodiscard]] TScheduleEventData MakeScheduleEvent(const bool (&days)[7], TDateTime timeOfDay, const QString& command);

/// AUDays as seven flags: padded with "1" to seven characters, day i is
/// checked when character i is "1".
void ParseScheduleDays(const QString& text, bool (&days)[7]);
[[nodiscard]] QString FormatScheduleDays(const bool (&days)[7]);

/// The folder memo's lines as the command takes them: trimmed, blank lines
/// dropped.
[[nodiscard]] QStringList ScheduleFolderLines(const QString& memoText);
