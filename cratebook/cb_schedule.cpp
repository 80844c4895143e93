/*
 * Builds the text of a scheduled "makelibrary" update and its fixed-size scheduler record. The
 * options become an angle-bracket block, and the quoted library and bar-separated folders follow
 * it. CheckScheduleCommand screens the parts before MakeScheduleEvent copies the command into the
 * record.
 */
#include "cb_schedule.h"

#include <cmath>
#include <cstring>

namespace {

// QString::number ignores the locale, so the point is swapped afterwards: -14.0 with ',' gives
// "-14,0".
QString OneDecimal(double value, QChar decimalPoint) {
  QString text = QString::number(value, 'f', 1);
  if (decimalPoint != u'.') text.replace(u'.', decimalPoint);
  return text;
}

QString SkipSuffix(bool skip, const char* withSkip) { return skip ? QString::fromLatin1(withSkip) : QString(); }

// Flags the quote, the bar, the angle brackets, DEL and every character below 0x20, TAB and
// newline included.
bool HasUnsafeChar(const QString& text) {
  for (QChar c : text)
    if (c == u'"' || c == u'|' || c == u'<' || c == u'>' || c.unicode() < 0x20 || c.unicode() == 0x7F) return true;
  return false;
}

// The longest command the Command field holds, with one element kept for the terminating zero.
constexpr qsizetype kMaxCommand = qsizetype(std::size(TScheduleEventData{}.Command)) - 1;

}  // namespace

QString BuildScheduleOptionBlock(const TScheduleOptions& o, QChar decimalPoint) {
  QStringList items;
  // TargetLufs -14 with NormalizeSkip adds "normalize:-14.0;skip"; without the skip it adds
  // "normalize:-14.0;".
  if (o.Normalize) items << QStringLiteral("normalize:%1;%2").arg(OneDecimal(o.TargetLufs, decimalPoint), SkipSuffix(o.NormalizeSkip, "skip"));
  if (o.Silence) items << QStringLiteral("silence") + SkipSuffix(o.SilenceSkip, ":skip");
  if (o.MixPoint) items << QStringLiteral("mixpoint:%1;%2").arg(OneDecimal(o.MixThreshold, decimalPoint), SkipSuffix(o.MixSkip, "skip"));
  if (o.BPM) items << QStringLiteral("bpm") + SkipSuffix(o.BPMSkip, ":skip");
  if (o.MixStart)
    items << QStringLiteral("mixstart:%1;%2").arg(OneDecimal(o.MixStartThreshold, decimalPoint), SkipSuffix(o.MixStartSkip, "skip"));
  if (o.AddTags) {
    QString tags = o.Tags;
    // TAB-separated tags become ";"-separated, so a tag that holds ";" would split in two;
    // CheckScheduleCommand rejects such tags.
    tags.replace(u'\t', u';');
    items << (o.AddTagsOnlyNew ? QStringLiteral("tags_new:") : QStringLiteral("tags:")) + tags;
  }
  if (items.isEmpty()) return {};
  // The normalize and bpm items give "<normalize:-14.0;|bpm> ", with a trailing space before the
  // quoted library name.
  return u'<' + items.join(u'|') + QStringLiteral("> ");
}

QString BuildScheduleCommand(const TScheduleOptions& options, const QString& libraryName, const QStringList& folders,
                             QChar decimalPoint) {
  QString command = QStringLiteral("makelibrary ") + BuildScheduleOptionBlock(options, decimalPoint) + u'"' +
                    libraryName + u'"';
  for (const QString& folder : folders) command += QStringLiteral("|\"") + folder.trimmed() + u'"';
  return command;
}

QString CheckScheduleCommand(const QString& libraryName, const QStringList& folders, const QString& command,
                             const QStringList& tags) {
  if (HasUnsafeChar(libraryName))
    return QStringLiteral("The library name \"%1\" holds a character the scheduler cannot pass on "
                          "(\", |, <, > or a control character).")
        .arg(libraryName);
  for (const QString& folder : folders)
    if (HasUnsafeChar(folder.trimmed()))
      return QStringLiteral("The folder \"%1\" holds a character the scheduler cannot pass on "
                            "(\", |, <, > or a control character).")
          .arg(folder.trimmed());
  for (const QString& tag : tags)
    if (HasUnsafeChar(tag) || tag.contains(u';'))
      return QStringLiteral("The tag \"%1\" holds a character the scheduler cannot pass on "
                            "(\", |, <, >, ; or a control character).")
          .arg(tag);
  if (command.size() > kMaxCommand)
    return QStringLiteral("The update command is %1 characters long; the scheduler takes at most %2. "
                          "Please schedule fewer folders.")
        .arg(command.size())
        .arg(kMaxCommand);
  return {};
}

TScheduleEventData MakeScheduleEvent(const bool (&days)[7], TDateTime timeOfDay, const QString& command) {
  TScheduleEventData r;
  // Zeroes the whole record, padding included, so the unused Command characters and spare fields
  // are zero.
  std::memset(&r, 0, sizeof r);
  for (int i = 0; i < 7; ++i) r.Days[i] = days[i] ? '1' : '0';
  // Keeps only the fractional day: 1.75, a date plus 18:00, becomes 0.75.
  r.Time = timeOfDay - std::floor(timeOfDay);
  PutWideField(r.Command, command);
  return r;
}

void ParseScheduleDays(const QString& text, bool (&days)[7]) {
  QString padded = text;
  while (padded.size() < 7) padded += u'1';
  for (int i = 0; i < 7; ++i) days[i] = padded[i] == u'1';
}

QString FormatScheduleDays(const bool (&days)[7]) {
  QString text;
  for (bool d : days) text += d ? u'1' : u'0';
  return text;
}

QStringList ScheduleFolderLines(const QString& memoText) {
  QStringList lines;
  // Splitting at '\n' alone leaves the '\r' of a CRLF line, which trimmed() removes.
  for (const QString& line : memoText.split(u'\n')) {
    const QString t = line.trimmed();
    if (!t.isEmpty()) lines << t;
  }
  return lines;
}
