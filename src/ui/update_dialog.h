#pragma once

#include "updater/updater.h"

#include <QDialog>
#include <QList>

class QDialogButtonBox;
class QLabel;
class QPushButton;

namespace tamsel {

// The notice of a newer release: its version, notes and download links. It
// never downloads anything; a link opens in the desktop's browser.
class UpdateDialog : public QDialog {
  Q_OBJECT
public:
  UpdateDialog(const LatestRelease& release, QWidget* parent = nullptr);

  // Opens an address with the desktop's default handler.
  void _open(const QString& url);

  QLabel* heading = nullptr;
  QLabel* notes_label = nullptr;        // absent without notes
  QList<QPushButton*> download_buttons; // in the feed's order
  QDialogButtonBox* button_box = nullptr;
};

} // namespace tamsel
