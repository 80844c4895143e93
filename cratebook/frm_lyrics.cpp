/*
 * Builds the modeless lyrics viewer: a read-only plain-text memo filled with the given lyrics,
 * sized by DPISize. ShowLyrics parents it to the owner and shows it without waiting.
 */
#include "frm_lyrics.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "cb_trackops.h"
#include "foundation/widgets/hx_formfonts.h"

using namespace Qt::StringLiterals;

TLyricsFrm::TLyricsFrm(const QString& lyrics, QWidget* parent) : TFormEx(u"LyricsFrm"_s, parent) {
  setWindowTitle(u"Lyrics"_s);
  setModal(false);
  // Qt frees the window when it is closed, so the pointer ShowLyrics returns is valid only until
  // then.
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);
  mmLyrics = new QPlainTextEdit;
  mmLyrics->setObjectName(u"mmLyrics"_s);
  mmLyrics->setReadOnly(true);
  // The memo keeps CR LF line breaks, as the text is handed on when copied.
  mmLyrics->setPlainText(LyricsWithCrLf(lyrics));
  layout->addWidget(mmLyrics);
  resize(DPISize(420), DPISize(480));
}

void TLyricsFrm::showEvent(QShowEvent* event) {
  // Runs on every show, before the base handler.
  ApplyDefaultFormFont(this);
  TFormEx::showEvent(event);
}

TLyricsFrm* ShowLyrics(const QString& lyrics, QWidget* owner) {
  auto* form = new TLyricsFrm(lyrics, owner);
  form->show();
  return form;
}
