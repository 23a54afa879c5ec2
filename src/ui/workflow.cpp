// The editor half of the Workflows tab: the chain of node cards, the
// parameter form of the selected node, live validation, and New, Open, Save.
#include "ui/workflow.h"

#include "config/config_store.h"
#include "ui/dialogs.h"
#include "ui/explorer.h"
#include "ui/theme/theme.h"

#include <QComboBox>
#include <QCompleter>
#include <QFile>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace tamsel {

namespace fs = std::filesystem;

namespace {

// Below this width the chain stands above the form.
constexpr int STACKED_BELOW = 700;

// Builds the string from the view's pointer and length, so the text needs no terminating NUL. The
// bytes are read as UTF-8, which is how the document's strings reach the screen.
QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// QFile::encodeName gives the bytes of the file name in the local 8-bit encoding, so the
// std::filesystem path names the same file the dialog returned.
fs::path to_path(const QString& name) {
  return fs::path(QFile::encodeName(name).toStdString());
}

// Plain-text format keeps workflow names, parameters and rule messages from being read as rich
// text.
QLabel* plain_label(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The place of the node with `id` in the chain, or -1.
int node_index(const WorkflowDocument& document, const std::string& id) {
  // A linear scan over the chain that compares each node's "id". If two nodes share an id, the
  // first one wins.
  const auto& nodes = document.at("nodes");
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i].at("id") == id)
      return static_cast<int>(i);
  return -1;
}

} // namespace

// ---- construction ----------------------------------------------------------------

WorkflowWidget::WorkflowWidget(ExplorerWidget* explorer_, ConfigStore& store_, QWidget* parent)
    : QWidget(parent), explorer(explorer_), store(store_), flow(new_workflow()) {
  // The editor widgets go into one container, so that _refresh can disable the whole editor while
  // a run is on. The run row, progress bar and log stay outside it. The editor gets stretch 3
  // against the log's 1.
  auto* layout = new QVBoxLayout(this);

  editor = new QWidget(this);
  editor->setObjectName(QStringLiteral("editor"));
  auto* editor_layout = new QVBoxLayout(editor);
  editor_layout->setContentsMargins(0, 0, 0, 0);

  auto* header = new QHBoxLayout;
  // The field starts from the fresh document's name. From then on its textChanged handler writes
  // every edit back into flow.
  name = new QLineEdit(qs(flow.at("name").get<std::string>()), editor);
  name->setObjectName(QStringLiteral("name"));
  name->setAccessibleName(tr("Workflow name"));
  marker = plain_label(QString(), editor);
  marker->setObjectName(QStringLiteral("marker"));
  set_role(marker, QStringLiteral("warning"));
  auto make_button = [](const char* object_name, const QString& text, QWidget* parent_) {
    auto* button = new QPushButton(text, parent_);
    button->setObjectName(QString::fromLatin1(object_name));
    return button;
  };
  new_button = make_button("new_button", tr("New"), editor);
  open_button = make_button("open_button", tr("Open\u2026"), editor);
  save_button = make_button("save_button", tr("Save"), editor);
  save_as_button = make_button("save_as_button", tr("Save as\u2026"), editor);
  header->addWidget(name, 1);
  header->addWidget(marker);
  header->addWidget(new_button);
  header->addWidget(open_button);
  header->addWidget(save_button);
  header->addWidget(save_as_button);
  editor_layout->addLayout(header);

  profile = plain_label(QString(), editor);
  profile->setObjectName(QStringLiteral("profile"));
  editor_layout->addWidget(profile);

  splitter = new QSplitter(Qt::Horizontal, editor);
  splitter->setObjectName(QStringLiteral("splitter"));
  chain_area = new QScrollArea(splitter);
  chain_area->setObjectName(QStringLiteral("chain_area"));
  chain_area->setAccessibleName(tr("Workflow nodes"));
  chain_area->setWidgetResizable(true);
  // Created without a parent: setWidget makes the scroll area its owner.
  chain = new QWidget;
  chain->setObjectName(QStringLiteral("chain"));
  chain_layout = new QVBoxLayout(chain);
  chain_area->setWidget(chain);
  form = new QWidget(splitter);
  form->setObjectName(QStringLiteral("form"));
  form_layout = new QFormLayout(form);
  splitter->addWidget(chain_area);
  splitter->addWidget(form);
  editor_layout->addWidget(splitter, 1);

  auto* node_row = new QHBoxLayout;
  kind = new QComboBox(editor);
  kind->setObjectName(QStringLiteral("kind"));
  kind->setAccessibleName(tr("Node type"));
  // On Linux a combo box is read out by its current text: the label tells
  // what it chooses.
  QLabel* kind_label = plain_label(tr("Node type:"), editor);
  kind_label->setBuddy(kind);
  // The node-type list keeps the order of FIELDS. render only enables or disables entries, so
  // indexes never shift.
  for (const NodeFields& fields : FIELDS)
    kind->addItem(qs(fields.type));
  add_button = make_button("add_button", tr("+ Add node"), editor);
  remove_button = make_button("remove_button", tr("Remove"), editor);
  up_button = make_button("up_button", tr("Move up"), editor);
  down_button = make_button("down_button", tr("Move down"), editor);
  node_row->addWidget(kind_label);
  node_row->addWidget(kind);
  node_row->addWidget(add_button);
  node_row->addWidget(remove_button);
  node_row->addWidget(up_button);
  node_row->addWidget(down_button);
  node_row->addStretch();
  editor_layout->addLayout(node_row);

  validation = plain_label(QString(), editor);
  validation->setObjectName(QStringLiteral("validation"));
  validation->setWordWrap(true);
  set_role(validation, QStringLiteral("danger"));
  editor_layout->addWidget(validation);
  layout->addWidget(editor, 3);

  auto* run_row = new QHBoxLayout;
  run_button = make_button("run_button", tr("Run\u2026"), this);
  set_role(run_button, QStringLiteral("primary"));
  status = plain_label(tr("Idle"), this);
  status->setObjectName(QStringLiteral("status"));
  export_button = make_button("export_button", tr("Export log\u2026"), this);
  clear_button = make_button("clear_button", tr("Clear"), this);
  run_row->addWidget(run_button);
  run_row->addWidget(status, 1);
  run_row->addWidget(export_button);
  run_row->addWidget(clear_button);
  layout->addLayout(run_row);

  progress = new QProgressBar(this);
  progress->setObjectName(QStringLiteral("progress"));
  progress->setAccessibleName(tr("Run progress"));
  // A range of 0 to 1 with value 0 shows an empty bar rather than the busy indicator that a 0 to 0
  // range would show.
  progress->setRange(0, 1);
  progress->setValue(0);
  layout->addWidget(progress);

  auto* log_label = plain_label(tr("Run log"), this);
  layout->addWidget(log_label);
  log = new QPlainTextEdit(this);
  log->setObjectName(QStringLiteral("log"));
  log->setAccessibleName(tr("Run log"));
  log->setReadOnly(true);
  // Beyond LOG_LINES blocks, the oldest lines are dropped from the top.
  log->setMaximumBlockCount(LOG_LINES);
  set_role(log, QStringLiteral("mono"));
  log_label->setBuddy(log);
  layout->addWidget(log, 1);

  // Any change of the text goes through here, including setText calls from new_ and open. Those
  // callers therefore reset dirty after setting the name.
  connect(name, &QLineEdit::textChanged, this, [this](const QString& text) {
    flow["name"] = text.toStdString();
    changed();
  });
  connect(new_button, &QPushButton::clicked, this, &WorkflowWidget::new_);
  connect(open_button, &QPushButton::clicked, this, &WorkflowWidget::open);
  connect(save_button, &QPushButton::clicked, this, [this] { save(false); });
  connect(save_as_button, &QPushButton::clicked, this, [this] { save(true); });
  connect(add_button, &QPushButton::clicked, this,
          [this] { add_node(kind->currentText().toStdString()); });
  connect(remove_button, &QPushButton::clicked, this, &WorkflowWidget::remove);
  connect(up_button, &QPushButton::clicked, this, [this] { reorder(-1); });
  connect(down_button, &QPushButton::clicked, this, [this] { reorder(1); });
  connect(run_button, &QPushButton::clicked, this, &WorkflowWidget::run_or_stop);
  connect(export_button, &QPushButton::clicked, this, &WorkflowWidget::export_log);
  connect(clear_button, &QPushButton::clicked, this, &WorkflowWidget::clear_log);

  // The chain grows when a node is added: keep the card being edited in view.
  connect(chain_area->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
    // rangeChanged fires once the layout has grown, which is the first moment the new card has a
    // position to scroll to.
    if (_selected_card)
      chain_area->ensureWidgetVisible(_selected_card);
  });
  connect(this, &WorkflowWidget::event_received, this, &WorkflowWidget::on_event);
  // The Run button depends on the Explorer being idle, so every busy change re-evaluates it.
  connect(explorer, &ExplorerWidget::busy_changed, this, &WorkflowWidget::refresh);
  // Each action checks running() itself, so these keys do nothing to the document during a run.
  // Ctrl+Enter goes to run_or_stop, which both starts and stops.
  const std::pair<QKeyCombination, std::function<void()>> shortcuts[] = {
      {Qt::CTRL | Qt::Key_O, [this] { open(); }},
      {Qt::CTRL | Qt::Key_S, [this] { save(false); }},
      {Qt::CTRL | Qt::Key_Return, [this] { run_or_stop(); }},
      {Qt::ALT | Qt::Key_Up, [this] { reorder(-1); }},
      {Qt::ALT | Qt::Key_Down, [this] { reorder(1); }},
  };
  for (const auto& [keys, action] : shortcuts) {
    auto* shortcut = new QShortcut(QKeySequence(keys), this);
    // The shortcuts fire only while the focus is inside this tab, leaving the same keys free for
    // the rest of the window.
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, action);
  }
  // The run panel is set up before the first render, which ends in _refresh and reads the run
  // controls.
  _init_run_panel();
  render();
}

void WorkflowWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Example: a width of 650 stacks the chain above the form, while 700 or more puts them side by
  // side.
  splitter->setOrientation(event->size().width() < STACKED_BELOW ? Qt::Vertical : Qt::Horizontal);
}

// ---- refresh and render ---------------------------------------------------------

ValidationResult WorkflowWidget::_validate() {
  // Counts every rule check, so the number shows whether a change validated once or more.
  ++_validations;
  return validate_rules(flow);
}

void WorkflowWidget::refresh() {
  _refresh(_validate());
}

void WorkflowWidget::_refresh(const ValidationResult& messages) {
  // _refresh takes the findings from its caller, so paths that have just validated do not check
  // the rules a second time.
  marker->setText(dirty ? tr("[Unsaved]") : QString());
  // The active profile is read again on each refresh, so a profile switch elsewhere shows up on
  // the next refresh.
  const std::optional<std::string> active = store.get_active();
  profile->setText(tr("Profile: %1").arg(active ? qs(*active) : QStringLiteral("\u2014")));
  QStringList lines;
  // Each node with findings adds one line, in the order the result iterates.
  for (const auto& [id, findings] : messages)
    lines << qs(findings.message);
  validation->setText(lines.join(QLatin1Char('\n')));

  const bool is_running = running();
  editor->setEnabled(!is_running);
  if (is_running) {
    // After a stop request the button stays disabled until the run has ended.
    run_button->setEnabled(!control->cancelled());
    run_button->setText(tr("Stop"));
    run_button->setToolTip(tr("Stop cooperatively; completed changes remain."));
  } else {
    // Run needs all four conditions: a non-empty chain, no findings, an active profile and an idle
    // Explorer. For example, a valid List chain with a profile is still blocked while the Explorer
    // is busy.
    run_button->setEnabled(!flow.at("nodes").empty() && messages.empty() && active &&
                           !explorer->_busy());
    run_button->setText(tr("Run\u2026"));
    run_button->setToolTip(tr("Requires a valid chain, active profile and idle Explorer. "
                              "Ctrl+Enter"));
  }
  clear_button->setEnabled(!is_running);
  // Exporting needs at least one logged event, and it is blocked during a run because events are
  // still arriving.
  export_button->setEnabled(!events.empty() && !is_running);
}

void WorkflowWidget::render() {
  // Card buttons select through a queued call, so none of these widgets is
  // deleted inside its own signal.
  while (QLayoutItem* item = chain_layout->takeAt(0)) {
    // The trailing stretch item has no widget, and deleting the null pointer is harmless.
    delete item->widget();
    delete item;
  }
  // The maps and Card entries point at widgets that were just deleted, so they must be emptied
  // before anything reads them.
  cards.clear();
  _cards.clear();
  _selected_card = nullptr;

  // This one validation serves both the card findings and the final _refresh.
  const ValidationResult messages = _validate();
  const std::vector<std::string> allowed = allowed_types(flow);
  // A QComboBox's default model is a QStandardItemModel, so each item can be disabled in place.
  // The list keeps every type, and only the allowed ones stay selectable.
  auto* model = qobject_cast<QStandardItemModel*>(kind->model());
  for (int i = 0; i < kind->count(); ++i)
    model->item(i)->setEnabled(contains(allowed, kind->itemText(i).toStdString()));
  // Example: a chain ending in Download allows only Upload, so the current type jumps to Upload.
  // After a Delete the allowed list is empty and the current text stays, but add_node refuses it.
  if (!allowed.empty() && !contains(allowed, kind->currentText().toStdString()))
    kind->setCurrentText(qs(allowed.front()));

  const auto& nodes = flow.at("nodes");
  if (nodes.empty())
    chain_layout->addWidget(plain_label(tr("Start with a List or Upload node."), chain));
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const WorkflowDocument& node = nodes[i];
    const std::string id = node.at("id");
    Card card;
    card.id = id;
    // Only cards after the first get a connector. _show_findings relies on this when it reads the
    // node before the card.
    if (i > 0) {
      card.connector = plain_label(QString(), chain);
      card.connector->setAlignment(Qt::AlignCenter);
      chain_layout->addWidget(card.connector);
    }
    card.frame = new QFrame(chain);
    card.frame->setFrameShape(QFrame::StyledPanel);
    card.frame->setProperty("role", QStringLiteral("node"));
    auto* card_layout = new QVBoxLayout(card.frame);
    card.button = new QPushButton(card_text(static_cast<int>(i) + 1, node), card.frame);
    card.button->setCheckable(true);
    card.button->setChecked(selected == id);
    // The call is queued because select re-renders and deletes this very button. The queued call
    // runs after the click signal has returned.
    connect(
        card.button, &QPushButton::clicked, this, [this, id] { select(id); }, Qt::QueuedConnection);
    card_layout->addWidget(card.button);
    const auto state = _states.find(id);
    card.state =
        plain_label(state != _states.end() ? state->second : QStringLiteral("pending"), card.frame);
    card_layout->addWidget(card.state);
    // Lets the run panel reach a node's state label by id without walking the chain.
    cards[id] = card.state;
    chain_layout->addWidget(card.frame);
    if (selected == id)
      _selected_card = card.frame;
    _cards.push_back(std::move(card));
  }
  // The stretch keeps the cards packed at the top of the scroll area.
  chain_layout->addStretch();
  _show_findings(messages);
  _order_tabs();
  _refresh(messages);
}

void WorkflowWidget::_show_findings(const ValidationResult& messages) {
  // This requires that _cards[i] is the card of nodes[i]. render builds them together, and
  // update_param checks the id before calling here.
  const auto& nodes = flow.at("nodes");
  for (std::size_t i = 0; i < _cards.size(); ++i) {
    Card& card = _cards[i];
    const auto found = messages.find(card.id);
    const NodeFindings* findings = found != messages.end() ? &found->second : nullptr;
    if (card.connector)
      card.connector->setText(connector_text(
          nodes[i - 1], findings && findings->breaks(ValidationRule::type_mismatch)));
    // A finding outranks the selection: an invalid selected card shows "invalid".
    set_style_property(card.frame, "state",
                       findings              ? QStringLiteral("invalid")
                       : selected == card.id ? QStringLiteral("selected")
                                             : QStringLiteral("default"));
    if (!findings) {
      // The problem label exists only while the node has findings. Deleting a null pointer is
      // harmless.
      delete card.problem;
      card.problem = nullptr;
      continue;
    }
    // The label is created once and then reused, so repeated parameter edits only change its text.
    if (!card.problem) {
      card.problem = plain_label(QString(), card.frame);
      card.problem->setWordWrap(true);
      set_role(card.problem, QStringLiteral("danger"));
      card.frame->layout()->addWidget(card.problem);
    }
    card.problem->setText(QStringLiteral("! ") + qs(findings->message));
  }
}

void WorkflowWidget::_order_tabs() {
  // Cards and form fields are made anew when the chain or the selection
  // changes and would otherwise come last: Tab follows the screen, top to
  // bottom and left to right.
  std::vector<QWidget*> order = {name,        new_button,     open_button,
                                 save_button, save_as_button, chain_area};
  // Widgets that take Tab focus are added as they are. For a card frame, which has its own layout,
  // the button directly under it is added instead. Connector labels have neither, so they are
  // skipped.
  auto add_from = [&order](QLayout* layout) {
    for (int i = 0; i < layout->count(); ++i) {
      QWidget* widget = layout->itemAt(i)->widget();
      if (!widget)
        continue;
      if (widget->focusPolicy() & Qt::TabFocus)
        order.push_back(widget);
      else if (widget->layout()) // a card: its button
        for (auto* button : widget->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly))
          order.push_back(button);
    }
  };
  add_from(chain_layout);
  add_from(form_layout);
  order.insert(order.end(), {kind, add_button, remove_button, up_button, down_button, run_button,
                             export_button, clear_button, log});
  // Chaining neighbouring pairs sets the whole order, from the name field to the log.
  for (std::size_t i = 1; i < order.size(); ++i)
    QWidget::setTabOrder(order[i - 1], order[i]);
}

// ---- editing ------------------------------------------------------------------------

void WorkflowWidget::changed() {
  dirty = true;
  refresh();
}

void WorkflowWidget::add_node(const std::string& type) {
  // New nodes are only ever appended at the end, and only with a type allowed after the current
  // last node.
  if (running() || !contains(allowed_types(flow), type))
    return;
  WorkflowDocument node = new_node(type);
  const std::string id = node.at("id");
  flow.at("nodes").push_back(std::move(node));
  dirty = true;
  // select renders the chain and opens the new node's form in one step.
  select(id);
}

void WorkflowWidget::remove() {
  // Without a selection there is nothing to remove. A stale id not found in the chain is ignored
  // too.
  if (running() || !selected)
    return;
  const int index = node_index(flow, *selected);
  if (index < 0)
    return;
  flow.at("nodes").erase(static_cast<std::size_t>(index));
  dirty = true;
  // Clearing the selection empties the form of the removed node and renders the shorter chain.
  select(std::nullopt);
}

void WorkflowWidget::reorder(int delta) {
  if (running() || !selected)
    return;
  auto& nodes = flow.at("nodes");
  const int index = node_index(flow, *selected);
  // Example: with three nodes and the selection at index 1, delta +1 swaps indexes 1 and 2. At
  // index 0, delta -1 gives -1 and nothing moves.
  const int other = index + delta;
  if (index < 0 || other < 0 || other >= static_cast<int>(nodes.size()))
    return;
  std::swap(nodes[static_cast<std::size_t>(index)], nodes[static_cast<std::size_t>(other)]);
  dirty = true;
  // The selection keeps its id, so only the chain is rendered again. The form keeps its widgets.
  render();
}

void WorkflowWidget::update_param(const std::string& node_id, const std::string& key,
                                  const WorkflowDocument& value) {
  const int index = node_index(flow, node_id);
  if (running() || index < 0)
    return;
  const auto at = static_cast<std::size_t>(index);
  // The reference stays valid after the write below, because assigning into params does not move
  // the node within the array.
  const WorkflowDocument& node = flow.at("nodes")[at];
  flow.at("nodes")[at].at("params")[key] = value;
  dirty = true;
  // If the card at this index carries a different id, the chain on screen no longer matches the
  // document.
  if (at >= _cards.size() || _cards[at].id != node_id) {
    render(); // the chain on screen is not this document's
    return;
  }
  // The chain keeps its widgets, so the field being typed in keeps the focus:
  // the edited card shows its parameters, and every card its messages, since
  // a node's parameters decide whether later nodes overlap it.
  const ValidationResult messages = _validate();
  // The card number is the position counted from 1.
  _cards[at].button->setText(card_text(index + 1, node));
  _show_findings(messages);
  _refresh(messages);
}

// ---- the parameter form -------------------------------------------------------------

void WorkflowWidget::select(const std::optional<std::string>& id) {
  // removeRow deletes the row's widgets, which drops the old form's fields and their connections.
  selected = id;
  while (form_layout->rowCount() > 0)
    form_layout->removeRow(0);
  const int index = id ? node_index(flow, *id) : -1;
  // Only the node at index 0 counts as first, which decides whether the source-files field
  // appears.
  if (index >= 0)
    _build_form(flow.at("nodes")[static_cast<std::size_t>(index)], index == 0);
  render();
}

void WorkflowWidget::_build_form(const WorkflowDocument& node, bool first) {
  const std::string id = node.at("id");
  const std::string type = node.at("type");
  const NodeFields* fields = find_fields(type);
  form_layout->addRow(plain_label(qs(type), form));
  // Rows follow the order of the node's params. A key without a field description gets no row.
  for (const auto& [key, value] : node.at("params").items()) {
    const QString field_name = qs(key);
    const ParamField* param = fields ? fields->param(key) : nullptr;
    if (!param)
      continue; // the document passed the structure check: never
    switch (param->kind) {
    case ParamKind::local_files: {
      if (!first)
        continue; // a later Upload takes the downloaded files
      QStringList paths;
      for (const auto& entry : value)
        paths << qs(entry.get<std::string>());
      auto* field = new QPlainTextEdit(paths.join(QLatin1Char('\n')), form);
      field->setObjectName(field_name);
      field->setAccessibleName(tr("Source files (one per line)"));
      // Every keystroke splits the whole text again and stores the full list, so the parameter
      // always matches the field.
      connect(field, &QPlainTextEdit::textChanged, this, [this, id, key, field] {
        update_param(id, key, WorkflowDocument(split_lines(field->toPlainText())));
      });
      form_layout->addRow(tr("Source files"), field);
      auto* add = new QPushButton(tr("Add files\u2026"), form);
      add->setObjectName(QStringLiteral("add_files_button"));
      connect(add, &QPushButton::clicked, this, [this, field] { pick_files(field); });
      form_layout->addRow(QString(), add);
      break;
    }
    case ParamKind::bucket: {
      auto* field = new QComboBox(form);
      field->setObjectName(field_name);
      field->setAccessibleName(field_name);
      // The field is editable with NoInsert, so a typed bucket name is stored without being added
      // to the list of known buckets.
      field->setEditable(true);
      field->lineEdit()->setAccessibleName(field_name);
      field->setInsertPolicy(QComboBox::NoInsert);
      field->addItems(explorer->bucket_names());
      // Completion must not change the case of what is typed.
      field->completer()->setCaseSensitivity(Qt::CaseSensitive);
      // The value is set before the signal is connected, so filling the form does not call
      // update_param or mark the document unsaved. The line edits below get their text the same
      // way, at construction.
      field->setCurrentText(qs(value.get<std::string>()));
      connect(field, &QComboBox::currentTextChanged, this,
              [this, id, key](const QString& text) { update_param(id, key, text.toStdString()); });
      form_layout->addRow(param_label(key), field);
      break;
    }
    case ParamKind::key_prefix:
    case ParamKind::pattern:
    case ParamKind::local_folder: {
      auto* field = new QLineEdit(qs(value.get<std::string>()), form);
      field->setObjectName(field_name);
      field->setAccessibleName(field_name);
      connect(field, &QLineEdit::textChanged, this,
              [this, id, key](const QString& text) { update_param(id, key, text.toStdString()); });
      form_layout->addRow(param_label(key), field);
      if (param->kind == ParamKind::local_folder) {
        auto* browse = new QPushButton(tr("Browse\u2026"), form);
        browse->setObjectName(QStringLiteral("browse_button"));
        connect(browse, &QPushButton::clicked, this, [this, field] { pick_folder(field); });
        form_layout->addRow(QString(), browse);
      }
      break;
    }
    }
  }
  QLabel* note = plain_label(node_note(type), form);
  note->setWordWrap(true);
  form_layout->addRow(note);
}

void WorkflowWidget::pick_files(QPlainTextEdit* field) {
  // A cancelled dialog returns an empty list and leaves the field untouched.
  const QStringList chosen = dialogs::open_file_names(this, tr("Source files"));
  if (chosen.isEmpty())
    return;
  QString text = field->toPlainText();
  // A line end is added only when the text lacks one. For example, "a.txt" plus picks b and c
  // becomes "a.txt\nb\nc". setPlainText then stores the list through update_param.
  if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')) && !text.endsWith(QLatin1Char('\r')))
    text += QLatin1Char('\n');
  field->setPlainText(text + chosen.join(QLatin1Char('\n')));
}

void WorkflowWidget::pick_folder(QLineEdit* field) {
  const QString folder = dialogs::existing_directory(this, tr("Target folder"));
  // setText fires textChanged, so the chosen folder goes into the document like a typed one.
  if (!folder.isEmpty())
    field->setText(folder);
}

// ---- documents ------------------------------------------------------------------------

bool WorkflowWidget::discard() {
  // The question defaults to Cancel, and only an explicit Discard answer returns true.
  if (!dirty)
    return true;
  return dialogs::question(this, tr("Unsaved workflow"), tr("Discard unsaved changes?"),
                           QMessageBox::Discard | QMessageBox::Cancel,
                           QMessageBox::Cancel) == QMessageBox::Discard;
}

void WorkflowWidget::new_() {
  if (running() || !discard())
    return;
  flow = new_workflow();
  // Without a path, the next Save asks for a file name.
  path.reset();
  // setText may mark the document dirty through the name handler, so dirty is reset only after it.
  name->setText(qs(DEFAULT_WORKFLOW_NAME));
  dirty = false;
  select(std::nullopt);
}

void WorkflowWidget::open() {
  if (running() || !discard())
    return;
  const QString file =
      dialogs::open_file_name(this, tr("Open workflow"), tr("Tamsel workflow (*.tamsel.json)"));
  if (file.isEmpty())
    return;
  WorkflowDocument document;
  try {
    // Any failure is reported through the Explorer's error display. The current document, path and
    // dirty flag stay as they were.
    document = load(to_path(file));
  } catch (...) {
    explorer->background()._show_error(std::current_exception());
    return;
  }
  // The document is replaced only after a successful load.
  flow = std::move(document);
  path = to_path(file);
  // The name field shows the loaded name. Setting it also runs the name handler, which is why
  // dirty is cleared afterwards.
  name->setText(qs(flow.at("name").get<std::string>()));
  dirty = false;
  select(std::nullopt);
}

void WorkflowWidget::save(bool save_as) {
  if (running())
    return;
  std::optional<fs::path> target = path;
  // A dialog appears for "Save as" and for a document never saved. A cancelled dialog saves
  // nothing.
  if (save_as || !target) {
    const QString file =
        dialogs::save_file_name(this, tr("Save workflow"), tr("Tamsel workflow (*.tamsel.json)"));
    if (file.isEmpty())
      return;
    target = to_path(file);
  }
  try {
    // Qualified, because the member save would otherwise hide the free function.
    tamsel::save(flow, *target);
  } catch (...) {
    explorer->background()._show_error(std::current_exception());
    return;
  }
  // The path changes only after a successful write, so a failed "Save as" keeps the old target.
  path = target;
  dirty = false;
  // The refresh removes the unsaved marker.
  refresh();
}

} // namespace tamsel
