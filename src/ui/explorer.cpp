#include "ui/explorer.h"

#include "ui/worker.h"

#include <QDeadlineTimer>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

namespace tamsel {

ExplorerWidget::ExplorerWidget(ClientFactory get_client, ConfigStore& store, QWidget* parent)
    : QWidget(parent), _get_client(std::move(get_client)), _store(store) {
  auto* layout = new QVBoxLayout(this);
  auto* hint = new QLabel(tr("Buckets and objects of the active profile appear here."), this);
  hint->setAlignment(Qt::AlignCenter);
  layout->addWidget(hint);
}

void ExplorerWidget::build_object_menu(QMenu* menu) {
  menu->setEnabled(false);
}

void ExplorerWidget::reload() {}

bool ExplorerWidget::_busy() const {
  return _op_worker != nullptr;
}

bool ExplorerWidget::wait_for_workers(int ms) {
  QDeadlineTimer deadline(ms);
  for (Worker* w : _workers) {
    if (!w->wait(deadline))
      return false;
  }
  return true;
}

void ExplorerWidget::_invalidate(const QStringList&) {}

void ExplorerWidget::_on_bucket_selected(const QString& bucket) {
  _bucket = bucket;
}

} // namespace tamsel
