#include "ui/path_bar.h"

#include "ui/dialogs.h"
#include "ui/theme/theme.h"

#include <QClipboard>
#include <QEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace tamsel {

namespace {

const QString SCHEME = QStringLiteral("s3://");
// The property of a crumb that holds the folder it stands for.
constexpr const char* CRUMB_PREFIX = "crumb_prefix";

// A key segment shown on a button: "&" would otherwise become a mnemonic.
QString button_text(QString text) {
  // Example: "a&b" becomes "a&&b", which the button shows as a literal "a&b".
  return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

std::optional<std::pair<QString, QString>> split_uri(const QString& text) {
  const QString trimmed = text.trimmed();
  // Lower-casing, not case folding, which would take a long s (U+017F) for an s.
  if (trimmed.left(SCHEME.size()).toLower() != SCHEME)
    return std::nullopt;
  const QString location = trimmed.mid(SCHEME.size());
  const qsizetype slash = location.indexOf(QLatin1Char('/'));
  const QString bucket = slash < 0 ? location : location.left(slash);
  QString rest = slash < 0 ? QString() : location.mid(slash + 1);
  if (bucket.isEmpty())
    return std::nullopt;
  qsizetype lead = 0;
  while (lead < rest.size() && rest[lead] == QLatin1Char('/'))
    ++lead;
  rest.remove(0, lead);
  if (!rest.isEmpty() && !rest.endsWith(QLatin1Char('/')))
    rest += QLatin1Char('/');
  return std::make_pair(bucket, rest);
}

PathBar::PathBar(QWidget* parent) : QWidget(parent) {
  _stack = new QStackedLayout(this);
  _stack->setContentsMargins(0, 0, 0, 0);

  _crumb_page = new QWidget(this);
  _crumb_row = new QHBoxLayout(_crumb_page);
  _crumb_row->setContentsMargins(0, 0, 0, 0);
  _crumb_row->setSpacing(0);
  _stack->addWidget(_crumb_page);

  _editor = new QLineEdit(this);
  _editor->setObjectName(QStringLiteral("path_edit"));
  _editor->setAccessibleName(tr("S3 location"));
  set_role(_editor, QStringLiteral("mono"));
  _editor->installEventFilter(this);
  _stack->addWidget(_editor);
  connect(_editor, &QLineEdit::returnPressed, this, &PathBar::_on_return);

  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this, &PathBar::_show_menu);
  // Builds the initial state, a "/" label, before any location is set.
  _rebuild();
}

void PathBar::set_location(const QString& bucket, const QString& prefix, const QString& suffix) {
  _bucket = bucket;
  _prefix = prefix;
  _suffix = suffix;
  _message.clear();
  _rebuild();
}

void PathBar::setText(const QString& text) {
  // With no bucket, text(), uri(), edit(), the context menu and crumb_at all switch to the message
  // case.
  _bucket.clear();
  _prefix.clear();
  _suffix.clear();
  _message = text;
  _rebuild();
}

QString PathBar::text() const {
  if (_bucket.isEmpty())
    return _message.isEmpty() ? QStringLiteral("/") : _message;
  return uri() + _suffix;
}

QString PathBar::uri() const {
  if (_bucket.isEmpty())
    return {};
  return SCHEME + _bucket + QLatin1Char('/') + _prefix;
}

void PathBar::edit() {
  // Only a location can be edited; a message is never put into the editor.
  if (_bucket.isEmpty())
    return;
  _editor->setText(uri());
  _stack->setCurrentWidget(_editor);
  _editor->setFocus(Qt::ShortcutFocusReason);
  // The whole URI is selected, so typing replaces it.
  _editor->selectAll();
}

void PathBar::cancel_edit() {
  _stack->setCurrentWidget(_crumb_page);
}

bool PathBar::is_editing() const {
  return _stack->currentWidget() == _editor;
}

void PathBar::copy_uri() {
  QGuiApplication::clipboard()->setText(uri());
}

bool PathBar::eventFilter(QObject* watched, QEvent* event) {
  // Keys and focus are acted on only while the editor page is shown; returning true keeps Escape
  // from reaching the line edit.
  if (watched == _editor && is_editing()) {
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      cancel_edit();
      return true;
    }
    // The editor's own context menu takes the focus for a moment; that is
    // not the user leaving the field.
    if (event->type() == QEvent::FocusOut &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
      cancel_edit();
  }
  return QWidget::eventFilter(watched, event);
}

void PathBar::_on_return() {
  // The text is read before cancel_edit switches pages; text that is not a location just closes
  // the editor and emits nothing.
  const auto location = split_uri(_editor->text());
  cancel_edit();
  if (location)
    Q_EMIT location_entered(location->first, location->second);
}

void PathBar::_show_menu(const QPoint& pos) {
  if (_bucket.isEmpty() || is_editing())
    return;
  auto* menu = new QMenu(this);
  // A new menu is made on each request, and it is deleted once it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->addAction(tr("Copy S3 URI"), this, &PathBar::copy_uri);
  menu->addAction(tr("Edit path\tCtrl+L"), this, &PathBar::edit);
  menu->popup(mapToGlobal(pos));
}

std::optional<QString> PathBar::crumb_at(const QPoint& pos) const {
  if (_bucket.isEmpty() || is_editing())
    return std::nullopt;
  // Walks up from the widget under pos to this bar, so a point on anything inside a crumb still
  // finds it; labels carry no prefix property and give none.
  for (const QWidget* child = childAt(pos); child && child != this; child = child->parentWidget()) {
    const QVariant prefix = child->property(CRUMB_PREFIX);
    if (prefix.isValid())
      return prefix.toString();
  }
  return std::nullopt;
}

QLabel* PathBar::_add_label(const QString& text, const QString& role) {
  auto* label = new QLabel(_crumb_page);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  set_role(label, role);
  _crumb_row->addWidget(label);
  return label;
}

QPushButton* PathBar::_add_crumb(const QString& text, const QString& target, bool last) {
  auto* crumb = new QPushButton(button_text(text), _crumb_page);
  set_role(crumb, QStringLiteral("crumb"));
  crumb->setCursor(Qt::PointingHandCursor);
  crumb->setToolTip(dialogs::plain_tool_tip(SCHEME + _bucket + QLatin1Char('/') + target));
  // The last crumb is the current folder, so it is disabled and given no click handler.
  crumb->setEnabled(!last);
  crumb->setProperty(CRUMB_PREFIX, target);
  if (!last)
    connect(crumb, &QPushButton::clicked, this, [this, target] { Q_EMIT navigated(target); });
  _crumb_row->addWidget(crumb);
  return crumb;
}

void PathBar::_rebuild() {
  cancel_edit();
  // takeAt(0) empties the row item by item; spacing and stretch items have no widget and are only
  // deleted.
  while (QLayoutItem* item = _crumb_row->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      // A crumb may be the sender of the click that led here.
      widget->hide();
      // Detaching it takes it out of the bar at once, while deletion waits for the event loop.
      widget->setParent(nullptr);
      widget->deleteLater();
    }
    delete item;
  }

  if (_bucket.isEmpty()) {
    _add_label(_message.isEmpty() ? QStringLiteral("/") : _message, QStringLiteral("mono"));
    _crumb_row->addStretch();
    return;
  }

  _add_label(SCHEME, QStringLiteral("muted"));
  // Example: prefix "a/b/" gives parts [a, b]. The crumbs are the bucket with target "", "a" with
  // "a/", and "b" with "a/b/"; "b" is last and disabled.
  const QStringList parts = _prefix.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  _add_crumb(_bucket, QString(), parts.isEmpty());
  for (qsizetype i = 0; i < parts.size(); ++i) {
    _add_label(QStringLiteral("/"), QStringLiteral("muted"));
    const QString target =
        QStringList(parts.begin(), parts.begin() + i + 1).join(QLatin1Char('/')) + QLatin1Char('/');
    _add_crumb(parts[i], target, i == parts.size() - 1);
  }
  if (!_suffix.isEmpty()) {
    _crumb_row->addSpacing(8);
    // The suffix is trimmed, so its leading spaces are replaced by the 8 px spacing.
    _add_label(_suffix.trimmed(), QStringLiteral("muted"));
  }
  _crumb_row->addStretch();
}

EmptyState::EmptyState(QWidget* parent) : QWidget(parent) {
  heading = new QLabel(this);
  heading->setObjectName(QStringLiteral("heading"));
  heading->setTextFormat(Qt::PlainText);
  heading->setAlignment(Qt::AlignCenter);
  set_role(heading, QStringLiteral("heading"));

  body = new QLabel(this);
  body->setObjectName(QStringLiteral("body"));
  body->setTextFormat(Qt::PlainText);
  body->setWordWrap(true);
  body->setAlignment(Qt::AlignCenter);
  set_role(body, QStringLiteral("muted"));

  button = new QPushButton(this);
  button->setObjectName(QStringLiteral("button"));
  set_role(button, QStringLiteral("primary"));

  auto* column = new QVBoxLayout;
  column->setSpacing(12);
  column->addWidget(heading);
  column->addWidget(body);
  column->addWidget(button, 0, Qt::AlignHCenter);

  // Stretch 1 above and 2 below puts the column a little above the vertical centre.
  auto* outer = new QVBoxLayout(this);
  outer->addStretch(1);
  outer->addLayout(column);
  outer->addStretch(2);
}

void EmptyState::show_state(const QString& heading_text, const QString& body_text,
                            const QString& button_text) {
  heading->setText(heading_text);
  body->setText(body_text);
  button->setText(button_text);
  // An empty button_text hides the button, so a caller can drop it just by leaving the argument
  // out.
  button->setVisible(!button_text.isEmpty());
}

} // namespace tamsel
