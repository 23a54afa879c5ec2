#pragma once

// The transfers a killed window or tamsel-run left behind, offered when the
// program starts: one row each, and Resume or Discard for the selection or
// for all of them. The dialog only asks; the Explorer runs what was chosen
// and tells the dialog which entries are settled.

#include "s3/journal.h"

#include <QDialog>
#include <QString>

#include <string>
#include <vector>

class QDialog;
class QLabel;
class QPushButton;
class QTreeWidget;

namespace tamsel {

// "Upload", "Download" or "Copy".
QString entry_kind_text(const JournalEntry& entry);
// The transfer in a few words: 'upload of "/home/u/a.bin" to s3://b/a.bin'.
QString describe_entry(const JournalEntry& entry);
// The question before entries are discarded, naming each and what goes with it.
QString discard_question(const std::vector<JournalEntry>& entries);
// Widens the dialog to show every column of the list, as far as the screen
// allows; never narrows it.
void fit_columns(QDialog& dialog, QTreeWidget& list);

class InterruptedTransfersDialog : public QDialog {
  Q_OBJECT
public:
  explicit InterruptedTransfersDialog(std::vector<JournalEntry> entries, QWidget* parent = nullptr);

  // The entries still offered, in their rows' order.
  const std::vector<JournalEntry>& entries() const { return _entries; }
  // Offers these entries too (those already offered are left as they are).
  void add(const std::vector<JournalEntry>& entries);
  // Takes the rows of these entries away; the dialog closes when none is left.
  void settle(const std::vector<std::string>& ids);

  QTreeWidget* list = nullptr;
  QPushButton* resume_btn = nullptr;
  QPushButton* resume_all_btn = nullptr;
  QPushButton* discard_btn = nullptr;
  QPushButton* discard_all_btn = nullptr;
  QPushButton* later_btn = nullptr;

Q_SIGNALS:
  void resume_requested(const std::vector<tamsel::JournalEntry>& entries);
  void discard_requested(const std::vector<tamsel::JournalEntry>& entries);

private:
  std::vector<JournalEntry> _selected() const;
  void _fill();
  void _update_buttons();

  std::vector<JournalEntry> _entries;
};

} // namespace tamsel
