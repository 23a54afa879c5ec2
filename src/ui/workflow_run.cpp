// The run panel of the Workflows tab: the confirmation, the run in the
// Explorer's operation slot, stop, node states, progress, the run log and its
// export.
#include "ui/workflow.h"

#include "common/errors.h"
#include "config/config_store.h"
#include "flows/atomic_file.h"
#include "s3/client.h"
#include "s3/errors.h"
#include "s3/transfers.h"
#include "ui/dialogs.h"
#include "ui/explorer.h"

#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <utility>

namespace tamsel {

// Hands events from the runner's threads to the interface thread. Posting is
// safe from any thread and keeps the order of the posts; the target is read
// only on the interface thread, and it may be gone by then.
struct EventRelay : QObject {
  QPointer<WorkflowWidget> target;

  // The event is copied into the queued call, so the caller's event may go away at once; the call
  // runs later on the relay's own thread.
  void post(const RunEvent& event) {
    QMetaObject::invokeMethod(
        this,
        [this, event] {
          if (target)
            Q_EMIT target->event_received(event);
        },
        Qt::QueuedConnection);
  }
};

namespace {

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

} // namespace

void WorkflowWidget::_init_run_panel() {
  // Each runner's callback shares the relay; the deleter only schedules the deletion, so whichever
  // thread drops the last owner never destroys the QObject directly.
  _event_relay =
      std::shared_ptr<EventRelay>(new EventRelay, [](EventRelay* relay) { relay->deleteLater(); });
  _event_relay->target = this;
  // A zero-interval single-shot timer batches log lines: every _append_log restarts it, and
  // _flush_log runs once control returns to the event loop, writing all pending lines in one
  // append.
  _log_timer = new QTimer(this);
  _log_timer->setSingleShot(true);
  _log_timer->setInterval(0);
  connect(_log_timer, &QTimer::timeout, this, &WorkflowWidget::_flush_log);
}

void WorkflowWidget::_append_log(const QString& text) {
  // If LOG_LINES were 1000 and 1005 lines were pending, the 5 oldest would be removed.
  _pending_log << text;
  // Lines beyond what the log keeps would only be dropped again.
  if (_pending_log.size() > LOG_LINES)
    _pending_log.remove(0, _pending_log.size() - LOG_LINES);
  _log_timer->start();
}

void WorkflowWidget::_flush_log() {
  // Stopping here keeps a timeout that is still pending from firing again after a direct call.
  _log_timer->stop();
  if (_pending_log.isEmpty())
    return;
  log->appendPlainText(_pending_log.join(QLatin1Char('\n')));
  _pending_log.clear();
}

WorkflowWidget::~WorkflowWidget() = default;

void WorkflowWidget::_set_status(const QString& text, bool to_status_bar) {
  status->setText(text);
  if (to_status_bar)
    Q_EMIT status_message(tr("Workflow: %1").arg(text));
}

// The button reads "Delete and run" when any node has type Delete; a missing active profile is
// shown as an em dash.
bool WorkflowWidget::confirmation() {
  const std::optional<std::string> active = store.get_active();
  bool deletes = false;
  for (const auto& node : flow.at("nodes"))
    deletes = deletes || node.at("type") == "Delete";
  return dialogs::confirm(this, tr("Run workflow"),
                          confirmation_text(flow, active ? qs(*active) : QStringLiteral("\u2014")),
                          deletes ? tr("Delete and run") : tr("Run workflow"));
}

void WorkflowWidget::run_or_stop() {
  // While running, the Run button is disabled until finished re-enables it through refresh; the
  // log is flushed so the stop note shows at once.
  if (running()) {
    control->cancel();
    _set_status(tr("Stopping\u2026"), false);
    run_button->setEnabled(false);
    _append_log(tr("Stop requested. Completed changes are not rolled back."));
    _flush_log();
    return;
  }
  refresh();
  // refresh decides whether the flow can run, so a disabled button ends the attempt before any
  // dialog.
  if (!run_button->isEnabled() || !confirmation())
    return;
  const std::shared_ptr<S3Client> client = explorer->background()._client_or_error();
  if (!client)
    return;
  // Clears the previous run's events and log; clear_log returns early once running() holds.
  clear_log();

  auto run_control = std::make_shared<TransferControl>();
  // The callback holds its own reference to the relay, so events can still be posted after the
  // widget is gone.
  auto runner = std::make_shared<Runner>(
      *client, [relay = _event_relay](const RunEvent& event) { relay->post(event); }, run_control);
  // The run works on its own copy; no other thread reads the widget's document.
  WorkflowDocument copy = flow;
  // Every node starts pending; finished turns the ones still pending into skipped.
  for (const auto& node : copy.at("nodes"))
    _states[node.at("id").get<std::string>()] = QStringLiteral("pending");
  render();
  _set_status(tr("Running"), false);
  // A 0..0 range shows a busy indicator until object events bring a count and total.
  progress->setRange(0, 0);

  // Running from here on: the slot's busy signal already shows the Stop button.
  control = run_control;
  // The completion callbacks may run after the widget is destroyed; the guard turns them into
  // no-ops then.
  QPointer<WorkflowWidget> self(this);
  const bool started = explorer->background()._run_op(
      [client, runner, copy = std::move(copy)] { runner->run(copy); },
      [self] {
        if (self)
          self->finished(nullptr);
      },
      [self](const std::exception_ptr& error) {
        if (self)
          self->finished(error);
      });
  // When the slot refuses the work, control and progress are undone and refresh restores the
  // buttons.
  if (!started) {
    control.reset();
    _set_status(tr("Idle"), false);
    progress->setRange(0, 1);
    progress->setValue(0);
    refresh();
  }
}

void WorkflowWidget::finished(const std::exception_ptr& error) {
  control.reset();
  _flush_log(); // every event of the run has arrived
  const bool cancelled = error_is<TransferCancelled>(error);
  _set_status(cancelled ? tr("Cancelled") : error ? tr("Failed") : tr("Completed"), true);
  for (auto& [id, state] : _states) {
    if (state != QStringLiteral("pending"))
      continue;
    state = QStringLiteral("skipped");
    if (const auto card = cards.find(id); card != cards.end())
      card->second->setText(state);
  }
  progress->setRange(0, 1);
  // The bar ends full on success and empty on failure or cancellation; a cancellation shows no
  // error box.
  progress->setValue(error ? 0 : 1);
  refresh();
  if (error && !cancelled)
    explorer->background()._show_error(error);
}

void WorkflowWidget::on_event(const RunEvent& event) {
  // Every event is kept for export_log, including those of unknown nodes.
  events.push_back(event);
  const std::string id = event.value("node_id", "");
  const std::string state = event.value("state", "");
  if (const auto card = cards.find(id);
      card != cards.end() &&
      (state == "started" || state == "completed" || state == "failed" || state == "cancelled")) {
    _states[id] = qs(state);
    card->second->setText(qs(state));
  }
  // No node status while a stop is pending, so "Stopping…" stays; a started third node of five
  // shows "node 3 of 5", and an id absent from the flow shows node 0.
  if (state == "started" && !(control && control->cancelled())) {
    const auto& nodes = flow.at("nodes");
    std::size_t place = 0;
    for (std::size_t i = 0; i < nodes.size() && place == 0; ++i)
      if (nodes[i].at("id") == id)
        place = i + 1;
    _set_status(tr("Running \u2013 node %1 of %2: %3")
                    .arg(QString::number(place), QString::number(nodes.size()),
                         qs(event.value("node_type", ""))),
                true);
  }
  if (state == "object" && event.contains("count") && event.contains("total")) {
    const auto total = event.at("total").get<std::int64_t>();
    // A zero total keeps the current range, so the busy indicator stays; both numbers are cast to
    // int.
    if (total != 0) {
      progress->setRange(0, static_cast<int>(total));
      progress->setValue(static_cast<int>(event.at("count").get<std::int64_t>()));
    }
  }
  _append_log(log_text(event));
}

void WorkflowWidget::clear_log() {
  if (running())
    return;
  events.clear();
  _pending_log.clear();
  log->clear();
  _set_status(tr("Idle"), false);
  refresh();
}

void WorkflowWidget::export_log() {
  // Refused during a run or with no events; the file is written through atomic_text as JSON Lines,
  // and any failure is shown as an error.
  if (running() || events.empty())
    return;
  const QString file =
      dialogs::save_file_name(this, tr("Export run log"), tr("JSON Lines (*.jsonl)"));
  if (file.isEmpty())
    return;
  try {
    atomic_text(std::filesystem::path(QFile::encodeName(file).toStdString()), json_lines(events));
  } catch (...) {
    explorer->background()._show_error(std::current_exception());
  }
}

} // namespace tamsel
