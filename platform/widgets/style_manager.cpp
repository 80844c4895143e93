/*
 * Builds the programs' named looks and switches the whole application between them and its own
 * captured look. MakeStyle expands each built-in TScheme row into a TStyleDef. That def holds a
 * full palette, with bevel, tooltip, placeholder, disabled and inactive shades derived from the
 * row's colours, and a tooltip style sheet. State() captures the application's style, palette and
 * sheet the first time it runs with a QApplication, and registers the built-ins then. TrySetStyle
 * and SetSystemStyle replace style, palette and sheet together and record the active index, which
 * the colour queries read. Dark styles are wrapped in TDarkProxyStyle so indicator outlines stay
 * visible.
 */
#include "platform/widgets/style_manager.h"

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleOption>
#include <QStyleFactory>
#include <vector>

#include "platform/widgets/qt_colors.h"

namespace {

// Colours are 0xRRGGBB; QColor built from a QRgb ignores the alpha byte, so every colour is
// opaque.
struct TScheme {
  const char* Name;
  bool Dark;
  QRgb Window, WindowText, Base, AlternateBase, Text, Button, ButtonText, Highlight, HighlightedText,
      Link, Border;
};

// The named styles of the programs' "Style" menus. Each keeps text and
// ground far apart in brightness, in every colour group.
const TScheme kSchemes[] = {
    {"Aqua Light Slate", false, 0xE6ECF1, 0x1E2A36, 0xFFFFFF, 0xF1F5F8, 0x1E2A36, 0xD8E1E9, 0x1E2A36, 0x5B8DB8,
     0xFFFFFF, 0x2A5D8C, 0x9AAAB8},
    {"Amethyst Kamri", false, 0xE6E6F0, 0x231A2E, 0xF8F6FB, 0xEEEAF4, 0x231A2E, 0xD9D2E6, 0x231A2E, 0x7A5C9E,
     0xFFFFFF, 0x5B3C86, 0xA89BBD},
    {"Carbon", true, 0x2B2B2B, 0xE0E0E0, 0x1E1E1E, 0x262626, 0xE0E0E0, 0x3A3A3A, 0xE8E8E8, 0x4F7396, 0xFFFFFF,
     0x7FB2E5, 0x555555},
    {"Charcoal dark slate", true, 0x2F3437, 0xDDE2E5, 0x25292C, 0x2B3033, 0xDDE2E5, 0x3B4245, 0xE4E8EA, 0x4F6F7F,
     0xFFFFFF, 0x86BCD6, 0x566064},
    {"Luna", false, 0xECE9D8, 0x000000, 0xFFFFFF, 0xF6F4EC, 0x000000, 0xF1EFE2, 0x000000, 0x316AC5, 0xFFFFFF,
     0x0046D5, 0xA5A18E},
    {"Sapphire Kamri", false, 0xE1E8F2, 0x0F1E33, 0xF6F9FC, 0xEAF0F7, 0x0F1E33, 0xC9D7EA, 0x0F1E33, 0x2F5C9A,
     0xFFFFFF, 0x1F4F99, 0x8FA6C4},
    {"Turquoise Gray", false, 0xE4ECEC, 0x1C2B2B, 0xF7FAFA, 0xEDF3F3, 0x1C2B2B, 0xCFDDDD, 0x1C2B2B, 0x2E8B8B,
     0xFFFFFF, 0x1F6F6F, 0x93A9A9},
    {"Windows10 Blue", true, 0x1F3A5F, 0xF0F4F8, 0x16304F, 0x1B3659, 0xF0F4F8, 0x2A4A74, 0xF0F4F8, 0x3E7CC4,
     0xFFFFFF, 0x9CC9FF, 0x47648C},
    {"Windows10 Dark", true, 0x202020, 0xF0F0F0, 0x2B2B2B, 0x303030, 0xF0F0F0, 0x333333, 0xF0F0F0, 0x0078D7,
     0xFFFFFF, 0x6CB4FF, 0x4A4A4A},
    {"Windows10 Green", true, 0x1F4A34, 0xEEF6F1, 0x173B29, 0x1B412E, 0xEEF6F1, 0x2A5E43, 0xEEF6F1, 0x3FA06B,
     0xFFFFFF, 0x9BE3B9, 0x3F7357},
    {"Windows10 SlateGray", true, 0x3C4650, 0xE8ECEF, 0x2E363E, 0x343D46, 0xE8ECEF, 0x4A5560, 0xE8ECEF, 0x708090,
     0xFFFFFF, 0xA8CCF0, 0x5E6A76},
};

// Per-channel linear blend: t = 0 gives a, t = 1 gives b, and black mixed with white at 0.5 gives
// grey 0.5 in each channel. The result is opaque whatever the alphas.
QColor Mix(const QColor& a, const QColor& b, double t) {
  return QColor::fromRgbF(float(a.redF() * (1 - t) + b.redF() * t), float(a.greenF() * (1 - t) + b.greenF() * t),
                          float(a.blueF() * (1 - t) + b.blueF() * t));
}

TStyleDef MakeStyle(const TScheme& s) {
  TStyleDef def;
  def.Name = QString::fromUtf8(s.Name);
  def.Dark = s.Dark;
  QPalette p;
  const QColor window(s.Window), windowText(s.WindowText), base(s.Base), text(s.Text), button(s.Button),
      buttonText(s.ButtonText);
  // Every role is first set alike in all three groups; the Disabled and Inactive overrides after
  // the loop depend on running later.
  for (const QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    p.setColor(g, QPalette::Window, window);
    p.setColor(g, QPalette::WindowText, windowText);
    p.setColor(g, QPalette::Base, base);
    p.setColor(g, QPalette::AlternateBase, QColor(s.AlternateBase));
    p.setColor(g, QPalette::Text, text);
    p.setColor(g, QPalette::Button, button);
    p.setColor(g, QPalette::ButtonText, buttonText);
    p.setColor(g, QPalette::Highlight, QColor(s.Highlight));
    p.setColor(g, QPalette::HighlightedText, QColor(s.HighlightedText));
    p.setColor(g, QPalette::Link, QColor(s.Link));
    p.setColor(g, QPalette::LinkVisited, QColor(s.Link));
    p.setColor(g, QPalette::BrightText, s.Dark ? QColor(Qt::white) : QColor(Qt::black));
    // Dark schemes lighten their window colour by 30 percent for tooltips; light ones use a fixed
    // pale ground with black text.
    p.setColor(g, QPalette::ToolTipBase, s.Dark ? window.lighter(130) : QColor(0xFFFFE1));
    p.setColor(g, QPalette::ToolTipText, s.Dark ? windowText : QColor(Qt::black));
    // Placeholder text sits 45 percent of the way from the text colour toward the base.
    p.setColor(g, QPalette::PlaceholderText, Mix(text, base, 0.45));
    // Bevels: Fusion draws frames and grooves from these.
    p.setColor(g, QPalette::Light, s.Dark ? button.lighter(135) : button.lighter(115));
    p.setColor(g, QPalette::Midlight, s.Dark ? button.lighter(115) : button.lighter(107));
    // Mid carries the scheme's border colour, which TDarkProxyStyle also draws its outlines with.
    p.setColor(g, QPalette::Mid, QColor(s.Border));
    p.setColor(g, QPalette::Dark, s.Dark ? button.darker(150) : button.darker(140));
    p.setColor(g, QPalette::Shadow, s.Dark ? QColor(0x101010) : button.darker(250));
  }
  // Disabled text stays readable on its ground, half-way to it.
  p.setColor(QPalette::Disabled, QPalette::WindowText, Mix(windowText, window, 0.5));
  p.setColor(QPalette::Disabled, QPalette::Text, Mix(text, base, 0.5));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, Mix(buttonText, button, 0.5));
  p.setColor(QPalette::Disabled, QPalette::Highlight, Mix(QColor(s.Highlight), window, 0.5));
  // An inactive window's selection is drawn a quarter of the way toward the base, so it looks
  // fainter than the focused window's.
  p.setColor(QPalette::Inactive, QPalette::Highlight, Mix(QColor(s.Highlight), base, 0.25));
  def.Palette = p;
  // Built from the finished palette, so the tooltip colours match ToolTipText and ToolTipBase
  // exactly.
  def.StyleSheet = QStringLiteral("QToolTip { color: %1; background-color: %2; border: 1px solid %3; }")
                       .arg(p.color(QPalette::ToolTipText).name(), p.color(QPalette::ToolTipBase).name(),
                            QColor(s.Border).name());
  return def;
}

// Fusion frames check boxes in a shade of the window colour, which vanishes
// on the dark lists of a dark style; the box gets the style's border colour.
class TDarkProxyStyle : public QProxyStyle {
public:
  // QProxyStyle takes ownership of base.
  explicit TDarkProxyStyle(QStyle* base) : QProxyStyle(base) {}
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    // The normal indicator is drawn first; the outline is painted over it, only for check boxes,
    // item check boxes and radio buttons.
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (element != PE_IndicatorCheckBox && element != PE_IndicatorItemViewItemCheck &&
        element != PE_IndicatorRadioButton)
      return;
    // Shrinking by one pixel keeps a 1-pixel pen inside the rect. The square is centred: a 16 by
    // 13 box gives side 13, placed one pixel in from the left.
    const QRect box = option->rect.adjusted(0, 0, -1, -1);
    const int side = std::min(box.width(), box.height());
    const QRect square(box.left() + (box.width() - side) / 2, box.top() + (box.height() - side) / 2, side, side);
    painter->save();
    // Enabled indicators get the border colour lightened 30 percent; disabled ones keep it as it
    // is.
    painter->setPen(option->palette.color(QPalette::Mid).lighter(option->state & State_Enabled ? 130 : 100));
    painter->setBrush(Qt::NoBrush);
    if (element == PE_IndicatorRadioButton) {
      painter->setRenderHint(QPainter::Antialiasing, true);
      // The half-pixel inset puts the antialiased circle's edge on pixel centres.
      painter->drawEllipse(QRectF(square).adjusted(0.5, 0.5, -0.5, -0.5));
    } else {
      painter->setRenderHint(QPainter::Antialiasing, false);
      painter->drawRect(square);
    }
    painter->restore();
  }
};

struct TState {
  bool Captured = false;
  QString SystemStyleKey;   // the application's own style at first use
  QPalette SystemPalette;
  QString SystemStyleSheet;
  std::vector<TStyleDef> Styles;
  // Only TrySetStyle and SetSystemStyle change this; the colour queries and ActiveStyleName index
  // Styles with it.
  int Active = -1;          // index into Styles; -1: the system look
};

TState& State() {
  static TState state;
  // Capture happens once, and only after a QApplication exists. A call before that returns an
  // empty state, and a later call captures. The built-ins are appended after any style registered
  // in between.
  if (!state.Captured && qApp) {
    state.Captured = true;
    // The captured name is later passed to QStyleFactory::create to rebuild the application's own
    // style.
    state.SystemStyleKey = QApplication::style()->name();
    state.SystemPalette = QApplication::palette();
    state.SystemStyleSheet = qApp->styleSheet();
    for (const TScheme& s : kSchemes) state.Styles.push_back(MakeStyle(s));
  }
  return state;
}

// Case-insensitive linear search; returns the first match, or -1.
int IndexOf(const QString& name) {
  const TState& st = State();
  for (std::size_t i = 0; i < st.Styles.size(); ++i)
    if (QString::compare(st.Styles[i].Name, name, Qt::CaseInsensitive) == 0) return int(i);
  return -1;
}

const QPalette& ActivePalette() {
  const TState& st = State();
  return st.Active < 0 ? st.SystemPalette : st.Styles[std::size_t(st.Active)].Palette;
}

}  // namespace

const QString& TStyleManager::SystemStyleName() {
  static const QString name = QStringLiteral("Windows");
  return name;
}

QStringList TStyleManager::StyleNames() {
  // The system look is never stored in Styles, so a registered style with that name can't be found
  // or activated.
  QStringList names{SystemStyleName()};
  for (const TStyleDef& s : State().Styles) names << s.Name;
  return names;
}

QString TStyleManager::FindStyle(const QString& name) {
  if (QString::compare(name, SystemStyleName(), Qt::CaseInsensitive) == 0) return SystemStyleName();
  const int i = IndexOf(name);
  return i < 0 ? QString() : State().Styles[std::size_t(i)].Name;
}

void TStyleManager::RegisterStyle(const TStyleDef& style) {
  TState& st = State();
  const int i = IndexOf(style.Name);
  // A replacement keeps its place in the order. If it is the active style, the application keeps
  // the old look until TrySetStyle runs again.
  if (i < 0)
    st.Styles.push_back(style);
  else
    st.Styles[std::size_t(i)] = style;
}

bool TStyleManager::TrySetStyle(const QString& name) {
  if (QString::compare(name, SystemStyleName(), Qt::CaseInsensitive) == 0) {
    SetSystemStyle();
    return true;
  }
  TState& st = State();
  const int i = IndexOf(name);
  if (i < 0) return false;
  const TStyleDef& def = st.Styles[std::size_t(i)];
  // A new QStyle is created on every call; a missing BaseStyle key gives null and leaves the
  // current look untouched.
  QStyle* style = QStyleFactory::create(def.BaseStyle);
  if (!style) return false;
  // The proxy takes over the base style, and the application takes over the proxy.
  if (def.Dark) style = new TDarkProxyStyle(style);
  QApplication::setStyle(style);  // the application takes ownership
  QApplication::setPalette(def.Palette);
  qApp->setStyleSheet(def.StyleSheet);
  // Set only after every step succeeded, so a failed call leaves the previous look and index.
  st.Active = i;
  return true;
}

void TStyleManager::SetSystemStyle() {
  TState& st = State();
  // Already on the system look: nothing is reapplied.
  if (st.Active < 0) return;
  // If the captured key cannot be created, the current QStyle stays, but the palette and sheet are
  // still restored.
  if (QStyle* style = QStyleFactory::create(st.SystemStyleKey)) QApplication::setStyle(style);
  QApplication::setPalette(st.SystemPalette);
  qApp->setStyleSheet(st.SystemStyleSheet);
  st.Active = -1;
}

bool TStyleManager::IsSystemStyle() { return State().Active < 0; }

QString TStyleManager::ActiveStyleName() {
  const TState& st = State();
  return st.Active < 0 ? SystemStyleName() : st.Styles[std::size_t(st.Active)].Name;
}

TColor TStyleManager::PaletteColor(QPalette::ColorRole role, QPalette::ColorGroup group) {
  return FromQColor(ActivePalette().color(group, role));
}

TColor TStyleManager::GetStyleColor(TStyleColor element) {
  switch (element) {
    case scWindow:
    case scPanel:
      return PaletteColor(QPalette::Window);
    case scButtonNormal:
      return PaletteColor(QPalette::Button);
    case scListView:
    case scTreeView:
    case scListBox:
    case scEdit:
      return PaletteColor(QPalette::Base);
  }
  // Reached only by a value outside the enum, cast into it.
  return PaletteColor(QPalette::Base);
}

TColor TStyleManager::GetStyleFontColor(TStyleFont font) {
  switch (font) {
    case sfWindowTextNormal:
      return PaletteColor(QPalette::WindowText);
    case sfListItemTextNormal:
    case sfEditBoxTextNormal:
      return PaletteColor(QPalette::Text);
    case sfButtonTextNormal:
      return PaletteColor(QPalette::ButtonText);
    case sfTextDisabled:
      // For named styles, this is the 50 percent mix of text and base set in MakeStyle.
      return PaletteColor(QPalette::Text, QPalette::Disabled);
  }
  return PaletteColor(QPalette::Text);
}
