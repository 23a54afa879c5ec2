#include "ui/theme/theme.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QVariant>
#include <QWidget>

namespace tamsel::theme {

void apply_theme(QApplication& app, const Tokens& tokens) {
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setPalette(build_palette(tokens));
  app.setStyleSheet(build_qss(tokens));
}

QPalette build_palette(const Tokens& tokens) {
  const Colors& c = tokens.color;
  auto col = [](const char* hex) { return QColor(QString::fromLatin1(hex)); };
  QPalette p;
  const std::pair<QPalette::ColorRole, const char*> roles[] = {
      {QPalette::Window, c.base_900},
      {QPalette::WindowText, c.text_100},
      {QPalette::Base, c.base_700},
      {QPalette::AlternateBase, c.base_800},
      {QPalette::Text, c.text_100},
      {QPalette::Button, c.base_600},
      {QPalette::ButtonText, c.text_100},
      {QPalette::Highlight, c.select_bg},
      {QPalette::HighlightedText, c.text_100},
      {QPalette::ToolTipBase, c.base_600},
      {QPalette::ToolTipText, c.text_100},
      {QPalette::PlaceholderText, c.text_500},
      {QPalette::Link, c.accent_200},
      {QPalette::LinkVisited, c.accent_500},
      {QPalette::BrightText, c.danger},
  };
  for (const auto& [role, hex] : roles)
    p.setColor(QPalette::All, role, col(hex));
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, col(c.text_500));
  return p;
}

} // namespace tamsel::theme

namespace tamsel {

namespace {

void repolish(QWidget* widget) {
  QStyle* style = widget->style();
  style->unpolish(widget);
  style->polish(widget);
}

} // namespace

void set_role(QWidget* widget, const QString& role) {
  widget->setProperty("role", role);
  repolish(widget);
}

void set_style_property(QWidget* widget, const char* name, const QString& value) {
  if (widget->property(name) == QVariant(value))
    return;
  widget->setProperty(name, value);
  repolish(widget);
}

} // namespace tamsel
