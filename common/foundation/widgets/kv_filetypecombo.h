#pragma once

#include <QColor>
#include <QComboBox>
#include <QVector>

class TProfile;

/// The File Type combo: each item on its file type's colours.
class TFileTypeCombo : public QComboBox {
  Q_OBJECT
public:
  struct TItemColors {
    QColor Background;
    QColor Text;
    bool Own = false;  // the file type sets a colour of its own
  };
  explicit TFileTypeCombo(QWidget* parent = nullptr);
  /// Item 0 ("Music") then the profile's file types from index 2 on, each
  /// with its identifier as item data. Without a profile only item 0.
  void Build(const TProfile* profile);
  [[nodiscard]] TItemColors ColorsOf(int index) const;
  /// The item whose identifier equals id ignoring case; -1 for none.
  [[nodiscard]] int IndexOfIdentifier(const QString& id) const;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QVector<TItemColors> FColors;
};
