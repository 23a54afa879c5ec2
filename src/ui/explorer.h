#pragma once

#include <QList>
#include <QWidget>

#include <functional>
#include <memory>

class QMenu;

namespace tamsel {

class ConfigStore;
class S3Client;
class Worker;

using ClientFactory = std::function<std::shared_ptr<S3Client>()>;

// The Explorer tab. Owns the single operation slot and the view reads; the
// main window and the Workflows tab use the members below.
class ExplorerWidget : public QWidget {
  Q_OBJECT
public:
  ExplorerWidget(ClientFactory get_client, ConfigStore& store, QWidget* parent = nullptr);

  void build_object_menu(QMenu* menu);
  void reload();
  bool _busy() const;
  // Blocks until every worker has finished or `ms` milliseconds are used up.
  bool wait_for_workers(int ms);
  void _invalidate(const QStringList& kinds);
  void _on_bucket_selected(const QString& bucket);

  QList<Worker*> _workers;
  int _connection_epoch = 0;
  QString _clipboard; // pending copy or cut; empty when absent

Q_SIGNALS:
  void status_message(const QString& text);
  void profile_requested();
  void connection_state(const QString& state, const QString& detail);

private:
  ClientFactory _get_client;
  ConfigStore& _store;
  QString _bucket;
  Worker* _op_worker = nullptr;
};

} // namespace tamsel
