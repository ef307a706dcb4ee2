#include "handheld/copyfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/safe_write.h"

namespace sylvo_handheld {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

bool WriteAll(int fd, const char* data, std::int64_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    data += n;
    size -= n;
  }
  return true;
}

QString SystemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// The temporary file that a copy or a written file goes through (the
// program's one design: hidden beside the target, locked while written,
// leftovers of killed copies removed first), moved into place only by
// Commit(). Until then the destructor removes it. Every step reports failure
// with errno set.
class PartFile {
 public:
  PartFile(const QByteArray& target, const CopyOptions& options) : target_(target), options_(options) {}
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  bool Open() {
    // What copies to this name killed before they finished left behind.
    sylvo_files::RemoveStaleTemporaries(target_.toStdString());
    if (const int error = part_.Create(target_.toStdString()); error != 0) {
      errno = error;
      return false;
    }
    return true;
  }

  bool Write(const char* data, std::int64_t size) {
    return !Failing(WriteStep::Write) && WriteAll(part_.Fd(), data, size);
  }

  // Brings the data onto the disk and moves it into place (see SafeWrite);
  // a name another copy took meanwhile makes way for the next free one.
  // *late receives what failed once the file was in place.
  bool Commit(QString* late) {
    if (Failing(WriteStep::Flush) || Failing(WriteStep::Close) || Failing(WriteStep::Rename)) {
      part_.Discard();
      return false;
    }
    sylvo_files::SafeWrite::NextName next;
    if (!options_.replace && options_.next_free_name)
      next = [this] { return QFile::encodeName(options_.next_free_name()).toStdString(); };
    if (const int error = part_.Commit(options_.replace, next); error != 0) {
      errno = error;
      return false;
    }
    *late = QString::fromLocal8Bit(part_.LateErrorText().c_str());
    return true;
  }

  // The name the file took.
  QString Target() const { return QFile::decodeName(QByteArray::fromStdString(part_.Target())); }

 private:
  // The tests' stand-in for a stick that fails at `step`.
  bool Failing(WriteStep step) const {
    if (options_.fail_step != step) return false;
    errno = options_.fail_errno;
    return true;
  }

  QByteArray target_;
  const CopyOptions& options_;
  sylvo_files::SafeWrite part_;
};

std::int64_t chunk_of(const CopyOptions& options) { return options.chunk_size > 0 ? options.chunk_size : (1 << 20); }

}  // namespace

bool SameFile(const QString& a, const QString& b) {
  return sylvo_files::SameFileNode(QFile::encodeName(a).toStdString(), QFile::encodeName(b).toStdString());
}

CopyResult CopyFileChunked(const QString& source, const QString& target, const std::atomic<bool>& cancel,
                           const CopyProgressFn& progress, const CopyOptions& options, QString* error,
                           QString* written_to) {
  auto fail = [&](CopyResult result, const QString& reason) {
    if (error) *error = reason;
    return result;
  };
  const QByteArray src = QFile::encodeName(source);
  QByteArray dst = QFile::encodeName(target);

  if (SameFile(source, target)) return fail(CopyResult::SameFile, QStringLiteral("same file"));
  struct stat st;
  if (!options.replace && ::lstat(dst.constData(), &st) == 0) {
    const QString free = options.next_free_name ? options.next_free_name() : QString();
    if (free.isEmpty()) return fail(CopyResult::Exists, QString::fromLocal8Bit(std::strerror(EEXIST)));
    dst = QFile::encodeName(free);
  }

  Fd in(::open(src.constData(), O_RDONLY | O_CLOEXEC));
  if (in.Get() < 0) return fail(CopyResult::Failed, SystemError());
  if (::fstat(in.Get(), &st) != 0) return fail(CopyResult::Failed, SystemError());
  const std::int64_t total = st.st_size;

  PartFile part(dst, options);
  if (!part.Open()) return fail(CopyResult::Failed, SystemError());

  std::vector<char> buffer(static_cast<size_t>(chunk_of(options)));
  std::int64_t done = 0;
  if (progress) progress(0, total);
  for (;;) {
    if (cancel.load() || (options.cancel_after >= 0 && done >= options.cancel_after))
      return fail(CopyResult::Cancelled, QStringLiteral("cancelled"));
    const ssize_t got = ::read(in.Get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(CopyResult::Failed, SystemError());
    }
    if (got == 0) break;
    if (!part.Write(buffer.data(), got)) return fail(CopyResult::Failed, SystemError());
    done += got;
    if (progress) progress(done, total);
  }
  QString late;
  if (!part.Commit(&late)) return fail(errno == EEXIST ? CopyResult::Exists : CopyResult::Failed, SystemError());
  if (written_to) *written_to = part.Target();
  return late.isEmpty() ? CopyResult::Ok : fail(CopyResult::OkWithWarning, late);
}

CopyResult WriteFileWhole(const QString& target, const QByteArray& data, const CopyOptions& options, QString* error) {
  auto fail = [&](CopyResult result, const QString& reason) {
    if (error) *error = reason;
    return result;
  };
  const QByteArray dst = QFile::encodeName(target);
  struct stat st;
  if (!options.replace && ::lstat(dst.constData(), &st) == 0)
    return fail(CopyResult::Exists, QString::fromLocal8Bit(std::strerror(EEXIST)));

  CopyOptions whole = options;
  whole.next_free_name = nullptr;  // written under its own name or not at all
  PartFile part(dst, whole);
  if (!part.Open()) return fail(CopyResult::Failed, SystemError());
  const std::int64_t chunk = chunk_of(options);
  for (std::int64_t at = 0; at < data.size(); at += chunk) {
    if (!part.Write(data.constData() + at, std::min<std::int64_t>(chunk, data.size() - at)))
      return fail(CopyResult::Failed, SystemError());
  }
  QString late;
  if (!part.Commit(&late)) return fail(errno == EEXIST ? CopyResult::Exists : CopyResult::Failed, SystemError());
  return late.isEmpty() ? CopyResult::Ok : fail(CopyResult::OkWithWarning, late);
}

}  // namespace sylvo_handheld
