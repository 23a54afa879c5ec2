/*
 * Exposes a WorkflowWidget's internals to tests by reference. The constructor binds each member to
 * the widget's field of the same name, and the methods forward straight to the widget's own
 * operations. Because the state members are references, reads and writes through them act on the
 * tab's live state, and the accessor must not outlive the widget. The widget pointers are copied
 * once at construction, so a widget the tab replaced later would not be seen here.
 */
#pragma once

// The Workflows tab from the inside, for its tests and benchmarks: its state
// and widgets by their own names, and the editor and run operations the tab's
// buttons and shortcuts call.
#include "ui/workflow.h"

#include <cstddef>
#include <optional>
#include <string>

namespace tamsel::test {

class WorkflowAccess {
public:
  // Members are initialised in declaration order, which this list follows. Each one binds to the
  // widget's field as it is at this moment.
  explicit WorkflowAccess(WorkflowWidget& widget)
      : tab(widget), flow(widget.flow), path(widget.path),
        dirty(widget.dirty), selected(widget.selected), events(widget.events),
        cards(widget.cards), _states(widget._states), editor(widget.editor), name(widget.name),
        marker(widget.marker), new_button(widget.new_button), open_button(widget.open_button),
        save_button(widget.save_button), save_as_button(widget.save_as_button),
        profile(widget.profile), splitter(widget.splitter), chain_area(widget.chain_area),
        chain(widget.chain), form(widget.form), form_layout(widget.form_layout),
        kind(widget.kind), add_button(widget.add_button), remove_button(widget.remove_button),
        up_button(widget.up_button), down_button(widget.down_button),
        validation(widget.validation), run_button(widget.run_button), status(widget.status),
        export_button(widget.export_button), clear_button(widget.clear_button),
        progress(widget.progress), log(widget.log) {}

  WorkflowWidget& tab;

  bool running() const { return tab.running(); }
  void refresh() { tab.refresh(); }
  void render() { tab.render(); }
  void add_node(const std::string& type) { tab.add_node(type); }
  void remove() { tab.remove(); }
  void select(const std::optional<std::string>& id) { tab.select(id); }
  void update_param(const std::string& node_id, const std::string& key,
                    const WorkflowDocument& value) {
    tab.update_param(node_id, key, value);
  }
  void new_() { tab.new_(); }
  void open() { tab.open(); }
  void save(bool save_as) { tab.save(save_as); }
  void run_or_stop() { tab.run_or_stop(); }
  void clear_log() { tab.clear_log(); }
  void export_log() { tab.export_log(); }
  // How often the document has been checked against the rules so far.
  std::size_t validations() const { return tab._validations; }

  // These are references into the widget, so assigning through them changes the tab's own state,
  // for example setting dirty or path without going through the editor operations.
  WorkflowDocument& flow;
  std::optional<std::filesystem::path>& path;
  bool& dirty;
  std::optional<std::string>& selected;
  std::vector<RunEvent>& events;
  std::map<std::string, QLabel*>& cards;
  std::map<std::string, QString>& _states;

  // These are pointer copies, const here so a test cannot re-point them; the widgets they point to
  // stay mutable.
  QWidget* const editor;
  QLineEdit* const name;
  QLabel* const marker;
  QPushButton* const new_button;
  QPushButton* const open_button;
  QPushButton* const save_button;
  QPushButton* const save_as_button;
  QLabel* const profile;
  QSplitter* const splitter;
  QScrollArea* const chain_area;
  QWidget* const chain;
  QWidget* const form;
  QFormLayout* const form_layout;
  QComboBox* const kind;
  QPushButton* const add_button;
  QPushButton* const remove_button;
  QPushButton* const up_button;
  QPushButton* const down_button;
  QLabel* const validation;
  QPushButton* const run_button;
  QLabel* const status;
  QPushButton* const export_button;
  QPushButton* const clear_button;
  QProgressBar* const progress;
  QPlainTextEdit* const log;
};

} // namespace tamsel::test
