#pragma once

#include <QWidget>

namespace tamsel {

class ConfigStore;
class ExplorerWidget;

// The Workflows tab.
class WorkflowWidget : public QWidget {
  Q_OBJECT
public:
  WorkflowWidget(ExplorerWidget* explorer, ConfigStore& store, QWidget* parent = nullptr);

  bool running = false;
  // True when there are no unsaved changes or the user chose to discard them.
  bool discard();
  // Re-reads the active profile and updates the controls.
  void refresh();

Q_SIGNALS:
  void status_message(const QString& text);

private:
  ExplorerWidget* _explorer;
  ConfigStore& _store;
};

} // namespace tamsel
