// The Object menu of the main window.
#include "ui/explorer.h"

#include <QMenu>

namespace tamsel {

void ExplorerWidget::build_object_menu(QMenu* menu) {
  menu->setEnabled(false);
}

} // namespace tamsel
