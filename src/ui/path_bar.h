#pragma once

#include <QString>
#include <QWidget>

#include <optional>
#include <utility>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedLayout;

namespace tamsel {

// A typed location: (bucket, prefix) for "s3://bucket/some/prefix", or nothing
// when the text is not an s3:// location with a bucket. Only the scheme ignores
// case; the prefix comes back without leading "/" and, unless empty, ending in
// one "/".
std::optional<std::pair<QString, QString>> split_uri(const QString& text);

// The location bar above the object tree: one breadcrumb button per level, or
// an editable s3:// field on request. It reports what the user asks for and
// never navigates by itself.
class PathBar : public QWidget {
  Q_OBJECT
public:
  explicit PathBar(QWidget* parent = nullptr);

  // Shows a location; `suffix` is a tag after the crumbs ("   [SSE-S3]").
  void set_location(const QString& bucket, const QString& prefix, const QString& suffix = {});
  // Shows a plain message instead of a location ("/" when empty).
  void setText(const QString& text);
  // "s3://{bucket}/{prefix}{suffix}", or the message ("/" when empty).
  QString text() const;
  // "s3://{bucket}/{prefix}", or empty without a bucket.
  QString uri() const;

  void edit();
  void cancel_edit();
  bool is_editing() const;
  void copy_uri();
  // The folder of the crumb at `pos` (this widget's coordinates), "" for the
  // bucket's own; none where no crumb is.
  std::optional<QString> crumb_at(const QPoint& pos) const;

  QString _bucket;
  QString _prefix;
  QString _suffix;
  QString _message;

  QStackedLayout* _stack = nullptr;
  QWidget* _crumb_page = nullptr;
  QHBoxLayout* _crumb_row = nullptr;
  QLineEdit* _editor = nullptr;

Q_SIGNALS:
  void navigated(const QString& prefix);
  void location_entered(const QString& bucket, const QString& prefix);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void _rebuild();
  QPushButton* _add_crumb(const QString& text, const QString& target, bool last);
  QLabel* _add_label(const QString& text, const QString& role);
  void _on_return();
  void _show_menu(const QPoint& pos);
};

// The centred panel shown instead of the object tree when there is nothing to
// list: a heading, one sentence and an optional button.
class EmptyState : public QWidget {
  Q_OBJECT
public:
  explicit EmptyState(QWidget* parent = nullptr);

  // The button shows exactly when `button_text` is not empty.
  void show_state(const QString& heading_text, const QString& body_text,
                  const QString& button_text = {});

  QLabel* heading = nullptr;
  QLabel* body = nullptr;
  QPushButton* button = nullptr;
};

} // namespace tamsel
