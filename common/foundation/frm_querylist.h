#pragma once

// Plain list files such as "genre.lst" and "language.lst": one entry a line,
// read with byte-order-mark detection (no mark: the ANSI code page), written
// as UTF-16 little endian with its mark. The editing dialog is in
// foundation/widgets/frm_querylist_widgets.h. Main thread only (errors are
// shown in message boxes).

#include <QString>
#include <QStringList>

/// The lines sorted without regard to case; each line equal (ignoring case)
/// to an earlier one is dropped.
[[nodiscard]] QStringList SortedUniqueLines(const QStringList& lines);

/// Writes lines as a list file; the file is replaced only once it is
/// complete, so a failed write leaves it as it was. Throws EFCreateError or
/// EWriteError.
void SaveListFile(const QString& fileName, const QStringList& lines);

/// The file's lines sorted without regard to case, joined by line breaks,
/// in text (empty when the file is missing). Any error: "Unable to read
/// list: <error>" (caption "Error") and text stays empty.
void LoadSortedListText(const QString& fileName, QString& text);

/// Appends text as a new line when it is not empty and no line equals it
/// without regard to case. Any error: "Unable to add to list: <error>".
void AddToListFile(const QString& fileName, const QString& text);
