#include "ui/workflow.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tamsel {

WorkflowWidget::WorkflowWidget(ExplorerWidget* explorer, ConfigStore& store, QWidget* parent)
    : QWidget(parent), _explorer(explorer), _store(store) {
  auto* layout = new QVBoxLayout(this);
  auto* hint = new QLabel(tr("Workflows run against the active profile."), this);
  hint->setAlignment(Qt::AlignCenter);
  layout->addWidget(hint);
}

bool WorkflowWidget::discard() {
  return true;
}

void WorkflowWidget::refresh() {}

} // namespace tamsel
