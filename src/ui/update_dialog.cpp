#include "ui/update_dialog.h"

#include "common/version.h"
#include "ui/dialogs.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace tamsel {

UpdateDialog::UpdateDialog(const LatestRelease& release, QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("Update available"));
  setModal(true);
  auto* layout = new QVBoxLayout(this);

  // The feed is outside text: escape it before it becomes rich text.
  heading = new QLabel(this);
  heading->setTextFormat(Qt::RichText);
  heading->setText(tr("<b>Tamsel %1</b> is available (you have %2).")
                       .arg(QString::fromStdString(release.version).toHtmlEscaped(),
                            QString::fromUtf8(version()).toHtmlEscaped()));
  layout->addWidget(heading);

  // Shown as plain text, so markup in the notes is displayed rather than applied.
  if (!release.notes.empty()) {
    notes_label = new QLabel(this);
    notes_label->setTextFormat(Qt::PlainText);
    notes_label->setWordWrap(true);
    notes_label->setText(QString::fromStdString(release.notes));
    layout->addWidget(notes_label);
  }

  if (release.downloads.empty()) {
    layout->addWidget(new QLabel(tr("No download links published for this release."), this));
  } else {
    layout->addWidget(new QLabel(tr("Download:"), this));
    for (const auto& [label, address] : release.downloads) {
      const QString url = QString::fromStdString(address);
      // A single "&" would turn into a keyboard mnemonic instead of showing.
      QString text = QString::fromStdString(label);
      // "Save & Go" becomes "Save && Go" and is shown as "Save & Go".
      text.replace(QLatin1Char('&'), QStringLiteral("&&"));
      auto* button = new QPushButton(text, this);
      // A focused download button must not become the default that Enter presses.
      button->setAutoDefault(false);
      if (url.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive)) {
        // The address is captured by value, so each button opens its own link.
        connect(button, &QPushButton::clicked, this, [this, url] { _open(url); });
      } else {
        button->setEnabled(false);
        // The address is outside text: a tag in it must show, not format.
        button->setToolTip(dialogs::plain_tool_tip(tr("Ignored non-HTTPS link: %1").arg(url)));
      }
      layout->addWidget(button);
      download_buttons.append(button);
    }
  }

  button_box = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(button_box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(button_box);
}

void UpdateDialog::_open(const QString& url) {
  QDesktopServices::openUrl(QUrl(url));
}

} // namespace tamsel
