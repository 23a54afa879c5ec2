#pragma once

// The Workflows tab, one class over two files and the plain functions it
// builds on in a third:
//   workflow.cpp        the editor: chain of node cards, parameter form,
//                       validation, New / Open / Save
//   workflow_run.cpp    the run panel: confirmation, the run in the Explorer's
//                       operation slot, stop, node states, progress, run log
//   workflow_plain.cpp  allowed node types, card, connector and log texts,
//                       the confirmation, the source-files lines

#include "flows/document.h"
#include "flows/runner.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QComboBox;
class QFormLayout;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSplitter;
class QTimer;
class QVBoxLayout;

namespace tamsel {

class ConfigStore;
class ExplorerWidget;
class TransferControl;

// ---- plain functions of the tab -------------------------------------------------

// The node types that may follow the chain as it stands, in the order of FIELDS:
// List and Upload to start, nothing after a Delete, only Upload after a
// Download, otherwise Copy, Move, Delete, Filter and Download.
std::vector<std::string> allowed_types(const WorkflowDocument& document);

// The note at the foot of a node's parameter form.
QString node_note(std::string_view type);

// The form's row label of a parameter: "_" as a blank, first letter upper-case,
// the rest lower-case ("folder" -> "Folder").
QString param_label(std::string_view name);

// The text of the source-files field as `files` entries: LF, CR LF and CR end
// a line, a final line end adds no entry, an empty line in between gives an
// empty entry.
std::vector<std::string> split_lines(const QString& text);

// The card's button: "{number}  {type}  {compact parameters}".
QString card_text(int number, const WorkflowDocument& node);

// What the connector above a node says: "type mismatch" when the node does
// not take what `previous` hands on, otherwise the output kind of `previous`.
QString connector_text(const WorkflowDocument& previous, bool type_mismatch);

// The question before a run: the document's name and the profile, one line
// per node with its parameters, and what a run may do.
QString confirmation_text(const WorkflowDocument& document, const QString& profile);

// The run log's text for one event: time, node type, state and message, two
// blanks between them (a message with line breaks takes several lines).
QString log_text(const RunEvent& event);

struct EventRelay;

namespace test {
class WorkflowAccess;
}

// The Workflows tab. The main window sees only what it needs: whether a run
// is on, the unsaved-changes question and a refresh; tests reach the rest
// through test::WorkflowAccess.
class WorkflowWidget : public QWidget {
  Q_OBJECT
public:
  // The run log keeps the last this many lines.
  static constexpr int LOG_LINES = 5000;

  WorkflowWidget(ExplorerWidget* explorer, ConfigStore& store, QWidget* parent = nullptr);
  ~WorkflowWidget() override;

  // True exactly while a workflow runs.
  bool running() const { return control != nullptr; }
  // True when there are no unsaved changes or the user chose to discard them.
  bool discard();
  // Validates, re-reads the active profile and updates the controls.
  void refresh();

Q_SIGNALS:
  // One event of the running workflow, delivered on the interface thread in
  // the order the runner emitted them, all before the run's completion.
  void event_received(const tamsel::RunEvent& event);
  void status_message(const QString& text);

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  friend class test::WorkflowAccess;

  // The widgets of one node's card, in chain order.
  struct Card {
    std::string id;
    QLabel* connector = nullptr; // above the card; none for the first node
    QFrame* frame = nullptr;
    QPushButton* button = nullptr;
    QLabel* state = nullptr;
    QLabel* problem = nullptr; // only while the node breaks a rule
  };

  // ---- the editor ---------------------------------------------------------------
  // Rebuilds the chain of cards from the document.
  void render();
  void add_node(const std::string& type);
  void remove();
  // Swaps the selected node with its neighbour above (-1) or below (+1).
  void reorder(int delta);
  // Selects a node (nullopt: none) and rebuilds the parameter form.
  void select(const std::optional<std::string>& id);
  // Stores a parameter; the edited card and the messages follow in place.
  void update_param(const std::string& node_id, const std::string& key,
                    const WorkflowDocument& value);
  void pick_files(QPlainTextEdit* field);
  void pick_folder(QLineEdit* field);
  void changed();
  void new_();
  void open();
  void save(bool save_as);

  // ---- the run panel --------------------------------------------------------------
  bool confirmation();
  void run_or_stop();
  void finished(const std::exception_ptr& error);
  void on_event(const RunEvent& event);
  void clear_log();
  void export_log();

  // Every check of the rules goes through here, once per change.
  ValidationResult _validate();
  void _refresh(const ValidationResult& messages);
  // Connectors, card states and problem labels of the chain as it stands.
  void _show_findings(const ValidationResult& messages);
  void _init_run_panel();
  // The log takes its lines in batches: a run can send events faster than a
  // text widget lays out single lines.
  void _append_log(const QString& text);
  void _flush_log();
  void _build_form(const WorkflowDocument& node, bool first);
  void _order_tabs();
  void _set_status(const QString& text, bool to_status_bar);

  // ---- fields ---------------------------------------------------------------------
  ExplorerWidget* explorer;
  ConfigStore& store;
  WorkflowDocument flow;
  std::optional<std::filesystem::path> path;
  bool dirty = false;
  std::optional<std::string> selected;
  std::shared_ptr<TransferControl> control; // present exactly while running
  std::vector<RunEvent> events;             // since the log was last cleared
  std::map<std::string, QLabel*> cards;     // node id -> the state label on its card
  std::map<std::string, QString> _states;   // node id -> run state; none: "pending"
  std::vector<Card> _cards;                 // the chain as last rendered
  std::size_t _validations = 0;             // how often the rules were checked

  // ---- widgets --------------------------------------------------------------------
  QWidget* editor = nullptr;
  QLineEdit* name = nullptr;
  QLabel* marker = nullptr;
  QPushButton* new_button = nullptr;
  QPushButton* open_button = nullptr;
  QPushButton* save_button = nullptr;
  QPushButton* save_as_button = nullptr;
  QLabel* profile = nullptr;
  QSplitter* splitter = nullptr;
  QScrollArea* chain_area = nullptr;
  QWidget* chain = nullptr;
  QVBoxLayout* chain_layout = nullptr;
  QWidget* form = nullptr;
  QFormLayout* form_layout = nullptr;
  QComboBox* kind = nullptr;
  QPushButton* add_button = nullptr;
  QPushButton* remove_button = nullptr;
  QPushButton* up_button = nullptr;
  QPushButton* down_button = nullptr;
  QLabel* validation = nullptr;
  QPushButton* run_button = nullptr;
  QLabel* status = nullptr;
  QPushButton* export_button = nullptr;
  QPushButton* clear_button = nullptr;
  QProgressBar* progress = nullptr;
  QPlainTextEdit* log = nullptr;

  // Carries events from the runner's threads; outlives this widget while a
  // run of a closed tab still reports.
  std::shared_ptr<EventRelay> _event_relay;
  QPointer<QWidget> _selected_card;
  QStringList _pending_log;
  QTimer* _log_timer = nullptr;
};

} // namespace tamsel
