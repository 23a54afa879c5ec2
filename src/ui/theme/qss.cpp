// The application's style sheet, built from the design tokens alone. The order
// of the rules matters: of two rules of equal specificity the later one wins.
#include "ui/theme/theme.h"

#include <string>

namespace tamsel::theme {

namespace {

// Collects rules as text, one "selector { declarations }" line each, in the order they are added.
// That order is the one the cascade relies on.
class Sheet {
public:
  // Selector and declarations are inserted exactly as given; for example, rule("QLabel", "color:
  // red;") appends "QLabel { color: red; }\n".
  void rule(const std::string& selector, const std::string& declarations) {
    _text += selector;
    _text += " { ";
    _text += declarations;
    _text += " }\n";
    ++_count;
  }
  const std::string& text() const { return _text; }
  int count() const { return _count; }

private:
  std::string _text;
  int _count = 0;
};

// For example, px(8) gives "8px".
std::string px(int n) {
  return std::to_string(n) + "px";
}

} // namespace

// Every value comes from t, so the same tokens always produce the same text.
QString build_qss(const Tokens& t) {
  const Colors& c = t.color;
  const Space& s = t.space;
  const Radius& r = t.radius;
  const Type& ty = t.type;
  const Metrics& m = t.metrics;
  // S separates the values of shorthand properties, as in "padding: 4px 8px".
  const std::string S = std::string(" ");
  // If m.border were 1, border(x) would give "1px solid " followed by x.
  auto border = [&](const char* colour) { return px(m.border) + " solid " + colour; };
  // Wrapping the first token in a std::string makes literal + token use string concatenation
  // instead of adding two const char* pointers.
  auto str = [](const char* v) { return std::string(v); };

  Sheet q;
  // 1. Base
  q.rule("QWidget", "background: " + str(c.base_900) + "; color: " + c.text_100 +
                        "; font-family: " + ty.ui_family + "; font-size: " + px(ty.ui_size) + ";");
  // Placed after the QWidget rule, so disabled widgets take text_500 instead of text_100.
  q.rule("QWidget:disabled", "color: " + str(c.text_500) + ";");
  q.rule("QMainWindow, QDialog", "background: " + str(c.base_900) + ";");
  // These widgets show their parent's background rather than the base_900 that the QWidget rule
  // gives them.
  q.rule("QLabel, QCheckBox, QRadioButton", "background: transparent;");
  q.rule("QToolTip", "background: " + str(c.base_600) + "; color: " + c.text_100 + "; border: " +
                         border(c.line_700) + "; padding: " + px(s.xs) + S + px(s.sm) + ";");
  // Applies to frames whose dynamic property role is "node". The state rules that follow change
  // only the border colour.
  q.rule("QFrame[role=\"node\"]", "background: " + str(c.base_700) +
                                      "; border: " + border(c.line_700) +
                                      "; border-radius: " + px(r.control) + ";");
  q.rule("QFrame[role=\"node\"][state=\"selected\"]", "border-color: " + str(c.accent_500) + ";");
  q.rule("QFrame[role=\"node\"][state=\"invalid\"]", "border-color: " + str(c.danger) + ";");

  // 2. Menu bar and menus
  q.rule("QMenuBar", "background: " + str(c.base_600) + "; border-bottom: " + border(c.line_900) +
                         "; padding: 0px " + px(s.sm) + ";");
  // Vertical padding sm and horizontal padding md.
  q.rule("QMenuBar::item", "padding: " + px(s.sm) + S + px(s.md) +
                               "; background: transparent; border-radius: " + px(r.control) + ";");
  q.rule("QMenuBar::item:selected", "background: " + str(c.base_500) + ";");
  q.rule("QMenuBar::item:pressed", "background: " + str(c.accent_600) + ";");
  q.rule("QMenu", "background: " + str(c.base_800) + "; border: " + border(c.line_700) +
                      "; border-radius: " + px(r.panel) + "; padding: " + px(s.sm) + ";");
  // Four values, in CSS order: top, right, bottom, left.
  q.rule("QMenu::item", "padding: " + px(s.sm) + S + px(s.xl) + S + px(s.sm) + S + px(s.md) +
                            "; border-radius: " + px(r.control) + ";");
  q.rule("QMenu::item:selected",
         "background: " + str(c.select_bg) + "; color: " + c.text_100 + ";");
  q.rule("QMenu::item:disabled", "color: " + str(c.text_500) + ";");
  // The separator is drawn as a bar as thick as a border, in the line colour.
  q.rule("QMenu::separator", "height: " + px(m.border) + "; background: " + c.line_700 +
                                 "; margin: " + px(s.sm) + S + px(s.sm) + ";");

  // 3. Status bar
  q.rule("QStatusBar", "background: " + str(c.base_800) + "; border-top: " + border(c.line_900) +
                           "; color: " + c.text_300 + "; font-size: " + px(ty.small_size) + ";");
  // Removes the frame Qt draws around each status bar item.
  q.rule("QStatusBar::item", "border: none;");
  q.rule("QStatusBar QLabel",
         "color: " + str(c.text_300) + "; font-size: " + px(ty.small_size) + ";");

  // 4. Splitter
  q.rule("QSplitter::handle", "background: " + str(c.line_900) + ";");
  // The splitter handle is as thick as a border, so it shows as a thin line.
  q.rule("QSplitter::handle:horizontal", "width: " + px(m.border) + ";");
  q.rule("QSplitter::handle:vertical", "height: " + px(m.border) + ";");

  // 5. Lists, trees, tables and headers
  q.rule("QListWidget, QTreeWidget, QTreeView, QListView, QTableView",
         "background: " + str(c.base_700) + "; border: " + border(c.line_900) +
             "; border-radius: " + px(r.control) +
             "; outline: none; alternate-background-color: " + c.base_700 + ";");
  // Row height comes from the metrics token.
  q.rule("QListWidget::item, QTreeView::item, QListView::item",
         "height: " + px(m.row_height) + "; padding: 0px " + px(s.md) + "; border: none;");
  q.rule("QListWidget::item:hover, QTreeView::item:hover", "background: " + str(c.base_600) + ";");
  q.rule("QListWidget::item:selected, QTreeView::item:selected",
         "background: " + str(c.select_bg) + "; color: " + c.text_100 + ";");
  // Selections in an inactive window use the inactive colour. This comes after the :selected rule
  // so that it overrides it.
  q.rule("QListWidget::item:selected:!active, QTreeView::item:selected:!active",
         "background: " + str(c.select_bg_inactive) + ";");
  q.rule("QTreeView::branch", "background: " + str(c.base_700) + ";");
  q.rule("QHeaderView", "background: " + str(c.base_600) + ";");
  // Each section draws only its right and bottom borders, so neighbouring sections share one line
  // instead of doubling it.
  q.rule("QHeaderView::section", "background: " + str(c.base_600) + "; color: " + c.text_300 +
                                     "; font-size: " + px(ty.small_size) +
                                     "; padding: " + px(s.sm) + S + px(s.md) +
                                     "; border: none; border-right: " + border(c.line_900) +
                                     "; border-bottom: " + border(c.line_900) + ";");
  q.rule("QHeaderView::section:hover", "background: " + str(c.base_500) + ";");
  q.rule("QTableView", "gridline-color: " + str(c.line_700) + ";");
  q.rule("QTableCornerButton::section", "background: " + str(c.base_600) + "; border: none;");

  // 6. Push buttons
  q.rule("QPushButton",
         "background: " + str(c.base_600) + "; color: " + c.text_100 +
             "; border: " + border(c.line_700) + "; border-radius: " + px(r.control) +
             "; min-height: " + px(m.control_height) + "; padding: 0px " + px(s.lg) + ";");
  q.rule("QPushButton:hover", "background: " + str(c.base_500) + ";");
  // Pressing turns both the fill and the border to accent_600.
  q.rule("QPushButton:pressed",
         "background: " + str(c.accent_600) + "; border-color: " + c.accent_600 + ";");
  q.rule("QPushButton:focus", "border-color: " + str(c.accent_500) + ";");
  // Placed after hover, pressed and focus, so a disabled button is always drawn greyed.
  q.rule("QPushButton:disabled", "background: " + str(c.base_700) + "; color: " + c.text_500 +
                                     "; border-color: " + c.base_600 + ";");
  q.rule("QPushButton:default", "border-color: " + str(c.accent_500) + ";");
  // The attribute selector is more specific than plain QPushButton, so primary buttons keep the
  // accent fill.
  q.rule("QPushButton[role=\"primary\"]",
         "background: " + str(c.accent_600) + "; border-color: " + c.accent_500 + ";");
  q.rule("QPushButton[role=\"primary\"]:hover", "background: " + str(c.accent_500) + ";");
  q.rule("QPushButton[role=\"primary\"]:disabled",
         "background: " + str(c.base_700) + "; border-color: " + c.base_600 + ";");

  // 7. Inputs
  q.rule("QLineEdit, QComboBox, QSpinBox, QPlainTextEdit, QTextEdit",
         "background: " + str(c.base_700) + "; color: " + c.text_100 +
             "; border: " + border(c.line_700) + "; border-radius: " + px(r.control) +
             "; selection-background-color: " + c.select_bg + "; selection-color: " + c.text_100 +
             ";");
  // Height and horizontal padding are set for single-line inputs only; the multi-line editors get
  // the padding rule below.
  q.rule("QLineEdit, QComboBox, QSpinBox",
         "min-height: " + px(m.control_height) + "; padding: 0px " + px(s.md) + ";");
  q.rule("QPlainTextEdit, QTextEdit", "padding: " + px(s.sm) + "; font-family: " + ty.mono_family +
                                          "; font-size: " + px(ty.mono_size) + ";");
  q.rule("QLineEdit:focus, QComboBox:focus, QSpinBox:focus, QPlainTextEdit:focus, "
         "QTextEdit:focus",
         "border-color: " + str(c.accent_500) + ";");
  q.rule("QLineEdit:disabled, QComboBox:disabled",
         "background: " + str(c.base_800) + "; color: " + c.text_500 + ";");
  // echoMode 2 is QLineEdit::Password, so password fields use the monospace family.
  q.rule("QLineEdit[echoMode=\"2\"]", "font-family: " + str(ty.mono_family) + ";");
  // The drop-down area is s.xl wide, the same as the scroll bar thickness below.
  q.rule("QComboBox::drop-down",
         "width: " + px(s.xl) + "; border-left: " + border(c.line_700) + ";");
  // Styles the combo box's popup list.
  q.rule("QComboBox QAbstractItemView", "background: " + str(c.base_800) +
                                            "; border: " + border(c.line_700) +
                                            "; selection-background-color: " + c.select_bg + ";");

  // 8. Scroll bars
  q.rule("QScrollBar:vertical, QScrollBar:horizontal",
         "background: " + str(c.base_900) + "; border: none; margin: 0px;");
  // Scroll bar thickness comes from s.xl; the handle's minimum length comes from s.xxl.
  q.rule("QScrollBar:vertical", "width: " + px(s.xl) + ";");
  q.rule("QScrollBar:horizontal", "height: " + px(s.xl) + ";");
  q.rule("QScrollBar::handle",
         "background: " + str(c.base_500) + "; border-radius: " + px(r.control) +
             "; min-height: " + px(s.xxl) + "; min-width: " + px(s.xxl) + ";");
  q.rule("QScrollBar::handle:hover", "background: " + str(c.text_500) + ";");
  // Zero-size arrow buttons leave only the track and the handle.
  q.rule("QScrollBar::add-line, QScrollBar::sub-line", "height: 0px; width: 0px;");
  // The page areas are transparent so the scroll bar's base_900 shows through.
  q.rule("QScrollBar::add-page, QScrollBar::sub-page", "background: transparent;");

  // 9. Progress bars
  q.rule("QProgressBar", "background: " + str(c.base_700) + "; border: " + border(c.line_700) +
                             "; border-radius: " + px(r.control) + "; height: " + px(s.md) +
                             "; text-align: center; color: " + c.text_300 +
                             "; font-size: " + px(ty.small_size) + ";");
  // The filled part of the bar.
  q.rule("QProgressBar::chunk", "background: " + str(c.accent_500) + ";");

  // 10. Semantic roles
  q.rule("*[role=\"muted\"]", "color: " + str(c.text_300) + ";");
  // The universal selector applies these roles to any widget type that sets the role property.
  q.rule("*[role=\"warning\"]", "color: " + str(c.warning) + ";");
  q.rule("*[role=\"danger\"]", "color: " + str(c.danger) + ";");
  q.rule("*[role=\"success\"]", "color: " + str(c.success) + ";");
  q.rule("*[role=\"mono\"]", "font-family: " + str(ty.mono_family) + "; font-size: " +
                                 px(ty.mono_size) + "; color: " + c.text_100 + ";");
  q.rule("*[role=\"link\"]", "color: " + str(c.accent_200) + ";");
  // A heading is 4 px larger than the interface size; for example, 13 becomes 17px.
  q.rule("*[role=\"heading\"]", "color: " + str(c.text_100) + "; font-size: " + px(ty.ui_size + 4) +
                                    "; font-weight: 600;");
  // min-height 0px cancels the control_height that QPushButton sets, so a crumb is only as tall as
  // its text and padding.
  q.rule("QPushButton[role=\"crumb\"]",
         "background: transparent; border: none; color: " + str(c.accent_200) +
             "; min-height: 0px; padding: " + px(s.xs) + S + px(s.sm) + ";");
  q.rule("QPushButton[role=\"crumb\"]:hover", "background: " + str(c.base_600) + ";");
  // A disabled crumb keeps the normal text colour with no fill, overriding the greyed look of
  // QPushButton:disabled.
  q.rule("QPushButton[role=\"crumb\"]:disabled",
         "color: " + str(c.text_100) + "; background: transparent;");

  // Converts the UTF-8 text to a QString.
  return QString::fromStdString(q.text());
}

} // namespace tamsel::theme
