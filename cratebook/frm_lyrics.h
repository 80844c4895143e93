#pragma once

// The lyrics viewer: a track's lyrics in a read-only memo, modeless; any
// number may be open. Main thread.

#include "foundation/widgets/hx_formutils.h"

class QPlainTextEdit;

class TLyricsFrm : public TFormEx {
  Q_OBJECT
public:
  explicit TLyricsFrm(const QString& lyrics, QWidget* parent = nullptr);
  QPlainTextEdit* mmLyrics = nullptr;

protected:
  void showEvent(QShowEvent* event) override;
};

/// Opens a viewer owned by owner, freed when it is closed. The caller checks
/// that the lyrics are not empty.
TLyricsFrm* ShowLyrics(const QString& lyrics, QWidget* owner);
