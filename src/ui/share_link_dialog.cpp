/*
 * Collects how long presigned links should work, as an amount times a unit. On every change,
 * link_lifetime is checked against the credentials' expiry so the dialog can say when the link
 * really stops working. Create emits create_requested with the lifetime already limited; the
 * handler makes the links and may call show_link to reveal the link row. An upload dialog adds a
 * file-name field, and a download dialog adds the save-as check. The member for the widget that is
 * not built stays null, which save_as_name and file_name check for.
 */
#include "ui/share_link_dialog.h"

#include "s3/links.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace tamsel {

namespace {

using std::chrono::seconds;

// Seconds per unit, in the order of unit_combo's items: minutes, hours, days.
constexpr int UNIT_SECONDS[] = {60, 3600, 86400};

// Shown in the local time zone to the minute.
QString local_time(std::chrono::system_clock::time_point time) {
  const auto s = std::chrono::duration_cast<seconds>(time.time_since_epoch()).count();
  return QDateTime::fromSecsSinceEpoch(s).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace

ShareLinkDialog::ShareLinkDialog(Kind kind, const QStringList& keys,
                                 std::optional<std::chrono::system_clock::time_point> expiry,
                                 QWidget* parent)
    : QDialog(parent), _kind(kind), _expiry(expiry) {
  setObjectName(QStringLiteral("share_link_dialog"));
  const bool upload = kind == Kind::Upload;
  setWindowTitle(upload ? tr("Upload link") : tr("Share link"));
  auto* layout = new QVBoxLayout(this);
  // keys.value(0) returns an empty string when keys is empty, rather than reading past the end.
  QString what;
  if (upload)
    what = tr("A link through which anyone who has it can upload one file into %1.")
               .arg(keys.value(0));
  else if (keys.size() == 1)
    what = tr("A link through which anyone who has it can download %1.").arg(keys.front());
  else
    what = tr("Links through which anyone who has them can download the %n selected objects, "
              "saved as a CSV file (key, link, expiry).",
              nullptr, static_cast<int>(keys.size()));
  auto* intro = new QLabel(what);
  intro->setTextFormat(Qt::PlainText);
  intro->setWordWrap(true);
  layout->addWidget(intro);

  auto* form = new QFormLayout;
  layout->addLayout(form);
  if (upload) {
    name_edit = new QLineEdit;
    name_edit->setObjectName(QStringLiteral("name_edit"));
    name_edit->setAccessibleName(tr("File name"));
    form->addRow(tr("File &name"), name_edit);
  }
  auto* expiry_row = new QHBoxLayout;
  amount_spin = new QSpinBox;
  amount_spin->setObjectName(QStringLiteral("amount_spin"));
  amount_spin->setAccessibleName(tr("Link works for"));
  // The amount runs from 1 to 10080, and 10080 minutes is seven days. Together with the unit index
  // of 1 set below, the default is one hour.
  amount_spin->setRange(1, 10080);
  amount_spin->setValue(1);
  unit_combo = new QComboBox;
  unit_combo->setObjectName(QStringLiteral("unit_combo"));
  unit_combo->setAccessibleName(tr("Unit"));
  unit_combo->addItems({tr("minutes"), tr("hours"), tr("days")});
  unit_combo->setCurrentIndex(1);
  expiry_row->addWidget(amount_spin);
  expiry_row->addWidget(unit_combo);
  expiry_row->addStretch();
  // A row of a layout gets no buddy of its own: the label's key goes to the
  // number.
  auto* expiry_label = new QLabel(tr("Link &works for"));
  expiry_label->setBuddy(amount_spin);
  form->addRow(expiry_label, expiry_row);
  if (!upload) {
    save_as_check = new QCheckBox(tr("&Save as the object's name"));
    save_as_check->setObjectName(QStringLiteral("save_as_check"));
    form->addRow(QString(), save_as_check);
  }
  limit_label = new QLabel;
  limit_label->setObjectName(QStringLiteral("limit_label"));
  limit_label->setWordWrap(true);
  limit_label->setTextFormat(Qt::PlainText);
  limit_btn = new QPushButton(tr("&Use that limit"));
  limit_btn->setObjectName(QStringLiteral("limit_btn"));
  layout->addWidget(limit_label);
  layout->addWidget(limit_btn, 0, Qt::AlignLeft);
  connect(limit_btn, &QPushButton::clicked, this, &ShareLinkDialog::_use_credentials_limit);

  auto* link_row = new QHBoxLayout;
  link_edit = new QLineEdit;
  link_edit->setObjectName(QStringLiteral("link_edit"));
  link_edit->setAccessibleName(tr("Link"));
  link_edit->setReadOnly(true);
  copy_btn = new QPushButton(tr("&Copy link"));
  copy_btn->setObjectName(QStringLiteral("copy_btn"));
  link_row->addWidget(link_edit);
  link_row->addWidget(copy_btn);
  layout->addLayout(link_row);
  verdict_label = new QLabel;
  verdict_label->setObjectName(QStringLiteral("verdict_label"));
  verdict_label->setTextFormat(Qt::PlainText);
  layout->addWidget(verdict_label);
  connect(copy_btn, &QPushButton::clicked, this,
          [this] { QApplication::clipboard()->setText(link_edit->text()); });
  // The link, Copy and the verdict stay hidden until show_link is called.
  for (QWidget* w : {static_cast<QWidget*>(link_edit), static_cast<QWidget*>(copy_btn),
                     static_cast<QWidget*>(verdict_label)})
    w->setVisible(false);

  button_box = new QDialogButtonBox(QDialogButtonBox::Close);
  button_box->setObjectName(QStringLiteral("button_box"));
  // With several objects to download, the button saves the links to a file; an upload or a single
  // download makes one link.
  create_btn =
      button_box->addButton(keys.size() > 1 && !upload ? tr("Save links\u2026") : tr("Create link"),
                            QDialogButtonBox::ActionRole);
  create_btn->setObjectName(QStringLiteral("create_btn"));
  create_btn->setDefault(true);
  // The lifetime is computed again at the moment of the click, so "now" is current rather than the
  // time the dialog opened.
  connect(create_btn, &QPushButton::clicked, this, [this] {
    const LinkLifetime l = link_lifetime(wanted(), std::chrono::system_clock::now(), _expiry);
    Q_EMIT create_requested(l.expires_in);
  });
  connect(button_box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(button_box);

  // Any change of amount or unit rewrites the limit text. The direct call fills it in before the
  // dialog first appears.
  connect(amount_spin, &QSpinBox::valueChanged, this, &ShareLinkDialog::_update_limit);
  connect(unit_combo, &QComboBox::currentIndexChanged, this, &ShareLinkDialog::_update_limit);
  _update_limit();
  resize(560, sizeHint().height());
}

// The product is done in 64 bits. For example, 3 with "days" gives 3 × 86400 = 259200 s. max(0, …)
// guards against index -1 when no item is current.
std::chrono::seconds ShareLinkDialog::wanted() const {
  return seconds(static_cast<std::int64_t>(amount_spin->value()) *
                 UNIT_SECONDS[std::max(0, unit_combo->currentIndex())]);
}

bool ShareLinkDialog::save_as_name() const {
  return save_as_check && save_as_check->isChecked();
}

QString ShareLinkDialog::file_name() const {
  return name_edit ? name_edit->text() : QString();
}

// When the credentials limit the link, that message is shown instead of the maximum-lifetime one.
// The button that adopts the limit is shown only in that case.
void ShareLinkDialog::_update_limit() {
  const LinkLifetime l = link_lifetime(wanted(), std::chrono::system_clock::now(), _expiry);
  if (l.limited_by_credentials) {
    limit_label->setText(
        tr("The credentials that sign the link end at %1: the link stops working then.")
            .arg(local_time(l.ends)));
  } else if (wanted() > MAX_LINK_LIFETIME) {
    limit_label->setText(
        tr("A link works for at most 7 days; it stops working at %1.").arg(local_time(l.ends)));
  } else {
    limit_label->setText(tr("The link stops working at %1.").arg(local_time(l.ends)));
  }
  limit_btn->setVisible(l.limited_by_credentials);
}

// Rounds the time left down to whole minutes, with a minimum of 1 even when less than a minute or
// nothing remains. For example, 95.5 minutes left gives "minutes" and 95. Each setter triggers
// _update_limit, and the spin box clamps anything above 10080.
void ShareLinkDialog::_use_credentials_limit() {
  if (!_expiry)
    return;
  const auto left =
      std::chrono::floor<std::chrono::minutes>(*_expiry - std::chrono::system_clock::now());
  unit_combo->setCurrentIndex(0);
  amount_spin->setValue(static_cast<int>(std::max<std::int64_t>(1, left.count())));
}

// Putting the cursor at 0 shows the start of a long URL.
void ShareLinkDialog::show_link(const QString& url, const QString& verdict) {
  link_edit->setText(url);
  link_edit->setCursorPosition(0);
  verdict_label->setText(verdict);
  for (QWidget* w : {static_cast<QWidget*>(link_edit), static_cast<QWidget*>(copy_btn),
                     static_cast<QWidget*>(verdict_label)})
    w->setVisible(true);
}

} // namespace tamsel
