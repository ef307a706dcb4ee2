#include "handheld/mountwatch.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QSocketNotifier>

namespace sylvo_handheld {

MountWatcher::MountWatcher(MountTableProvider mounts, const QString& watch_path, QObject* parent)
    : QObject(parent), mounts_(std::move(mounts)) {
  if (mounts_) last_ = mounts_();
  // A mount or unmount comes in several steps; one check after they settle.
  debounce_.setSingleShot(true);
  debounce_.setInterval(300);
  connect(&debounce_, &QTimer::timeout, this, &MountWatcher::Check);
  if (!watch_path.isEmpty()) {
    fd_ = ::open(QFile::encodeName(watch_path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd_ >= 0) {
      notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Exception, this);
      connect(notifier_, &QSocketNotifier::activated, this, [this] {
        // The priority mark stays until the file is read again from its start.
        char buffer[4096];
        ::lseek(fd_, 0, SEEK_SET);
        while (::read(fd_, buffer, sizeof buffer) > 0) {
        }
        ScheduleCheck();
      });
    }
  }
  // Fallback for systems where the mount table gives no signal.
  poll_.setInterval(notifier_ ? 10000 : 2000);
  connect(&poll_, &QTimer::timeout, this, &MountWatcher::Check);
  poll_.start();
}

MountWatcher::~MountWatcher() {
  delete notifier_;
  if (fd_ >= 0) ::close(fd_);
}

void MountWatcher::ScheduleCheck() { debounce_.start(); }

void MountWatcher::Check() {
  if (!mounts_) return;
  QString now = mounts_();
  if (now == last_) return;
  last_ = std::move(now);
  emit changed();
}

}  // namespace sylvo_handheld
