#include "handheld/copyfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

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
  int get() const { return fd_; }
  // Closes now and reports a failed close (NFS and FAT report late errors here).
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool write_all(int fd, const char* data, std::int64_t size) {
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

// Moves the finished temporary file into place; without `replace` an
// existing target is never overwritten, also when one appears meanwhile.
bool move_into_place(const QByteArray& part, const QByteArray& target, bool replace) {
  if (replace) return ::rename(part.constData(), target.constData()) == 0;
  if (::renameat2(AT_FDCWD, part.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the no-replace flag: check, then rename.
  struct stat st;
  if (::lstat(target.constData(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(part.constData(), target.constData()) == 0;
}

QString system_error() { return QString::fromLocal8Bit(std::strerror(errno)); }

}  // namespace

bool SameFile(const QString& a, const QString& b) {
  struct stat sa, sb;
  if (::stat(QFile::encodeName(a).constData(), &sa) != 0) return false;
  if (::stat(QFile::encodeName(b).constData(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

CopyResult CopyFileChunked(const QString& source, const QString& target, const std::atomic<bool>& cancel,
                           const CopyProgressFn& progress, const CopyOptions& options, QString* error) {
  auto fail = [&](CopyResult result, const QString& reason) {
    if (error) *error = reason;
    return result;
  };
  const QByteArray src = QFile::encodeName(source);
  const QByteArray dst = QFile::encodeName(target);
  // A unique temporary name, so no file of the user's is ever truncated.
  QByteArray part = dst + ".part.XXXXXX";

  if (SameFile(source, target)) return fail(CopyResult::SameFile, QStringLiteral("same file"));
  struct stat st;
  if (!options.replace && ::lstat(dst.constData(), &st) == 0)
    return fail(CopyResult::Exists, QString::fromLocal8Bit(std::strerror(EEXIST)));

  Fd in(::open(src.constData(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return fail(CopyResult::Failed, system_error());
  if (::fstat(in.get(), &st) != 0) return fail(CopyResult::Failed, system_error());
  const std::int64_t total = st.st_size;

  Fd out(::mkostemp(part.data(), O_CLOEXEC));
  if (out.get() < 0) return fail(CopyResult::Failed, system_error());
  ::fchmod(out.get(), 0644);
  auto drop_part = [&](CopyResult result, const QString& reason) {
    if (out.get() >= 0) out.close();
    ::unlink(part.constData());
    return fail(result, reason);
  };

  const std::int64_t chunk = options.chunk_size > 0 ? options.chunk_size : (1 << 20);
  std::vector<char> buffer(static_cast<size_t>(chunk));
  std::int64_t done = 0;
  if (progress) progress(0, total);
  for (;;) {
    if (cancel.load() || (options.cancel_after >= 0 && done >= options.cancel_after))
      return drop_part(CopyResult::Cancelled, QStringLiteral("cancelled"));
    const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return drop_part(CopyResult::Failed, system_error());
    }
    if (got == 0) break;
    if (!write_all(out.get(), buffer.data(), got)) return drop_part(CopyResult::Failed, system_error());
    done += got;
    if (progress) progress(done, total);
  }
  if (::fsync(out.get()) != 0 && errno != EINVAL) return drop_part(CopyResult::Failed, system_error());
  if (!out.close()) return drop_part(CopyResult::Failed, system_error());
  if (!move_into_place(part, dst, options.replace)) {
    const bool exists = errno == EEXIST;
    return drop_part(exists ? CopyResult::Exists : CopyResult::Failed, system_error());
  }
  return CopyResult::Ok;
}

}  // namespace sylvo_handheld
