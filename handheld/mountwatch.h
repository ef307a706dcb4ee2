// Notices devices arriving and leaving by watching the mount table: the
// kernel marks /proc/self/mountinfo readable-with-priority when it changes,
// and a slow timer poll stands in where that signal is not available.
#pragma once
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

class QSocketNotifier;

namespace sylvo_handheld {

class MountWatcher : public QObject {
  Q_OBJECT
 public:
  using MountTableProvider = std::function<QString()>;

  // Watches `watch_path` (the kernel's mount table; empty for none) and
  // compares the text `mounts` gives against the last one seen.
  MountWatcher(MountTableProvider mounts, const QString& watch_path, QObject* parent = nullptr);
  ~MountWatcher() override;

  // Reads the table now and emits changed() when it differs from the last
  // reading.
  void Check();

 signals:
  void changed();

 private:
  void ScheduleCheck();

  MountTableProvider mounts_;
  QString last_;
  int fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
  QTimer debounce_;
  QTimer poll_;
};

}  // namespace sylvo_handheld
