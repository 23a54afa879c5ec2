#include "ui/theme/theme.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QVariant>
#include <QWidget>

#include <algorithm>

namespace tamsel::theme {

namespace {

QColor colour(const char* hex) {
  return QColor(QString::fromLatin1(hex));
}

// Fusion with check box and radio button indicators of our own. Fusion fills
// the box with the widget's Base colour and frames it with its Window colour
// made darker; the style sheet makes both transparent on check boxes and
// radio buttons (they take the background of what they sit on), and even
// where they are not, a frame darker than a dark window cannot be seen. The
// box is drawn as the inputs are, framed in a colour that stands out from
// every background of the window.
class ThemeStyle : public QProxyStyle {
public:
  explicit ThemeStyle(const Tokens& t)
      : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))),
        _fill(colour(t.color.base_700)), _fill_disabled(colour(t.color.base_800)),
        _frame(colour(t.color.text_500)), _frame_disabled(colour(t.color.base_500)),
        _frame_active(colour(t.color.accent_500)), _mark(colour(t.color.text_100)),
        _mark_disabled(colour(t.color.text_500)), _radius(t.radius.control) {}

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton)
      _draw_indicator(element == PE_IndicatorRadioButton, *option, *painter);
    else
      QProxyStyle::drawPrimitive(element, option, painter, widget);
  }

private:
  void _draw_indicator(bool radio, const QStyleOption& option, QPainter& painter) const {
    const bool enabled = option.state & State_Enabled;
    const bool active = enabled && (option.state & (State_MouseOver | State_HasFocus));
    const QColor mark = enabled ? _mark : _mark_disabled;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF box = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(active ? _frame_active : enabled ? _frame : _frame_disabled, 1.0));
    painter.setBrush(enabled ? _fill : _fill_disabled);
    const qreal w = box.width();
    const qreal h = box.height();
    if (radio) {
      painter.drawEllipse(box);
      if (option.state & State_On) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(mark);
        painter.drawEllipse(box.center(), w * 0.25, h * 0.25);
      }
    } else {
      painter.drawRoundedRect(box, _radius, _radius);
      QPen pen(mark, std::max<qreal>(1.5, w / 8.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
      painter.setPen(pen);
      painter.setBrush(Qt::NoBrush);
      const qreal x = box.left();
      const qreal y = box.top();
      if (option.state & State_NoChange) {
        painter.drawLine(QPointF(x + w * 0.27, y + h * 0.5), QPointF(x + w * 0.73, y + h * 0.5));
      } else if (option.state & State_On) {
        QPainterPath check;
        check.moveTo(x + w * 0.24, y + h * 0.52);
        check.lineTo(x + w * 0.42, y + h * 0.70);
        check.lineTo(x + w * 0.76, y + h * 0.30);
        painter.drawPath(check);
      }
    }
    painter.restore();
  }

  QColor _fill, _fill_disabled, _frame, _frame_disabled, _frame_active, _mark, _mark_disabled;
  qreal _radius;
};

} // namespace

void apply_theme(QApplication& app, const Tokens& tokens) {
  QApplication::setStyle(new ThemeStyle(tokens));
  QApplication::setPalette(build_palette(tokens));
  app.setStyleSheet(build_qss(tokens));
}

QPalette build_palette(const Tokens& tokens) {
  const Colors& c = tokens.color;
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
    p.setColor(QPalette::All, role, colour(hex));
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, colour(c.text_500));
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
