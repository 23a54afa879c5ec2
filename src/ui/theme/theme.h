#pragma once

#include "ui/theme/tokens.h"

#include <QPalette>
#include <QString>

class QApplication;
class QWidget;

namespace tamsel::theme {

// Fusion style (its check box and radio button indicators drawn from the
// tokens), the dark palette and the style sheet, once at start-up.
void apply_theme(QApplication& app, const Tokens& tokens = TOKENS);
QPalette build_palette(const Tokens& tokens = TOKENS);
QString build_qss(const Tokens& tokens = TOKENS);

} // namespace tamsel::theme

namespace tamsel {

// Gives a widget a semantic look ("muted", "danger", "primary", ...) and
// re-evaluates the style sheet's rules for it at once.
void set_role(QWidget* widget, const QString& role);

// Sets a dynamic property the style sheet selects on (a node card's "state")
// and re-evaluates the rules for the widget when the value changed.
void set_style_property(QWidget* widget, const char* name, const QString& value);

} // namespace tamsel
