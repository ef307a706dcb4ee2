#include "ui/services/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/safe_write.h"

namespace {

QString SystemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// A value as the INI reader of QSettings reads it back: in quotes when it
// holds ',', ';' or '=' or begins or ends with a space (else the reader would
// split it or trim it), '\\' and '"' escaped, control characters written as
// escapes (a hex escape is followed by another one when a hex digit comes
// next, since the reader takes every hex digit that follows), text in UTF-8.
// A leading '@' is doubled, as QSettings marks its own typed values with one.
QByteArray IniValue(const QString& value) {
  const QByteArray utf8 = (value.startsWith(QLatin1Char('@')) ? QLatin1Char('@') + value : value).toUtf8();
  QByteArray out;
  bool hex_before = false;
  for (const char c : utf8) {
    const unsigned char u = static_cast<unsigned char>(c);
    const bool hex_digit = std::isxdigit(u) != 0;
    if (u < 0x20 || u == 0x7F || (hex_before && hex_digit)) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", u);
      out += escape;
      hex_before = true;
      continue;
    }
    hex_before = false;
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  const bool quoted =
      utf8.contains(',') || utf8.contains(';') || utf8.contains('=') || utf8.startsWith(' ') || utf8.endsWith(' ');
  return quoted ? '"' + out + '"' : out;
}

// The file's text with `key` of the top-level group set to `value`: every
// other line stays as it was (other keys, groups, comments), a second line
// of the same key goes.
QByteArray WithValue(const QByteArray& old, const QByteArray& key, const QString& value) {
  const QByteArray line_text = key + "=" + IniValue(value);
  QList<QByteArray> lines = old.split('\n');
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  // The top-level keys stand before the first group or under [General].
  bool top_level = true;
  qsizetype general = -1, first_group = -1;
  bool placed = false;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QByteArray trimmed = lines[i].trimmed();
    if (trimmed.startsWith('[')) {
      top_level = trimmed == "[General]";
      if (top_level && general < 0) general = i;
      if (first_group < 0) first_group = i;
      continue;
    }
    if (!top_level) continue;
    const qsizetype eq = trimmed.indexOf('=');
    if (eq <= 0 || trimmed.left(eq).trimmed() != key) continue;
    if (placed) {
      lines.removeAt(i--);
    } else {
      lines[i] = line_text;
      placed = true;
    }
  }
  if (!placed) {
    if (general >= 0) lines.insert(general + 1, line_text);
    else if (first_group != 0 && !lines.isEmpty()) lines.insert(0, line_text);
    else {
      if (!lines.isEmpty()) lines.insert(0, QByteArray());
      lines.insert(0, line_text);
      lines.insert(0, "[General]");
    }
  }
  return lines.join('\n') + '\n';
}

// Writes the whole settings file through a temporary file beside it, like
// every file the program writes; a link in its place is written through to
// the file it names, as the settings library does. Returns "" or why it
// failed: the name the failing call was given and the system's own reason
// from that call (a full disk, a read-only home, a file where a folder
// belongs). Nothing is created or tried only to find out why.
QString WriteWhole(const QString& file, const QByteArray& text) {
  std::string path = QFile::encodeName(file).toStdString();
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = realpath(path.c_str(), nullptr)) {
      path = real;
      std::free(real);
    }
  }
  const std::string folder = sylvo_files::FolderOf(path);
  // The folders that are missing, made from the top.
  for (size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
    const std::string part = folder.substr(0, at);
    if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
      return QStringLiteral("%1: %2").arg(QFile::decodeName(part.c_str()), SystemText(errno));
    if (at == std::string::npos) break;
  }
  sylvo_files::RemoveStaleTemporaries(path);
  sylvo_files::SafeWrite part;
  if (const int error = part.Create(path); error != 0)
    return QStringLiteral("%1: %2").arg(QFile::decodeName(folder.c_str()), SystemText(error));
  // A file that was there keeps its permissions.
  const bool existed = ::stat(path.c_str(), &st) == 0;
  if (existed) ::fchmod(part.Fd(), st.st_mode & 07777);
  for (qsizetype done = 0; done < text.size();) {
    const ssize_t n = ::write(part.Fd(), text.constData() + done, static_cast<size_t>(text.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return QStringLiteral("%1: %2").arg(file, SystemText(n < 0 ? errno : ENOSPC));
    done += n;
  }
  // The settings library reads a file again only when its size or its time
  // (in milliseconds) changed: a rewrite of the same size within the same
  // millisecond gets a later time.
  if (existed && st.st_size == text.size()) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t old_ms = int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    const int64_t now_ms = int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    if (now_ms <= old_ms) {
      const int64_t ms = old_ms + 1;
      const timespec times[2] = {{0, UTIME_OMIT},
                                 {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000}};
      ::futimens(part.Fd(), times);
    }
  }
  if (const int error = part.Commit(true); error != 0) return QStringLiteral("%1: %2").arg(file, SystemText(error));
  return QString();
}

bool WriteValue(const char* key, const QString& value, QString* reason) {
  const QString file = SettingsFilePath();
  // The lines already there are kept: a file that is there but cannot be
  // read is not written over.
  QByteArray old;
  const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT && errno != ENOTDIR) {
    if (reason) *reason = QStringLiteral("%1: %2").arg(file, SystemText(errno));
    return false;
  }
  if (fd >= 0) {
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) old.append(buffer, n);
    const int error = n < 0 ? errno : 0;
    ::close(fd);
    if (error != 0) {
      if (reason) *reason = QStringLiteral("%1: %2").arg(file, SystemText(error));
      return false;
    }
  }
  const QString failed = WriteWhole(file, WithValue(old, key, value));
  if (failed.isEmpty()) return true;
  if (reason) *reason = failed;
  return false;
}

}  // namespace

QString SettingsFilePath() {
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return config + QLatin1Char('/') + QLatin1String(kSettingsOrganisation) + QLatin1Char('/') +
         QLatin1String(kSettingsApplication) + QLatin1String(".ini");
}

QString DefaultOutputFolder(const QString& documents) {
  if (documents.isEmpty()) return QString();
  QString folder = documents;
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  folder += QLatin1String("My Videos");
  const QFileInfo info(folder);
  if (!info.exists() && !info.isSymLink()) {
    // A folder we cannot make is still the folder the user would expect; the
    // conversion reports the failure to write there.
    QDir().mkpath(folder);
    return folder;
  }
  return info.isDir() ? folder : QString();
}

QString DefaultOutputFolder() {
  return DefaultOutputFolder(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

QString LoadOutputDirectory() {
  {
    QSettings settings(SettingsFilePath(), QSettings::IniFormat);
    const QVariant stored = settings.value(QLatin1String(kOutputPathValue));
    if (stored.isValid()) return stored.toString();
  }
  // The default is worked out afresh on every start and not stored: only a
  // folder the user chose is kept, so a documents folder that moves later is
  // followed.
  return DefaultOutputFolder();
}

bool LoadOutputDirectory(_bufferPtr<char>& buffer, QString* refused) {
  if (buffer.size < kOutputFolderSize) buffer = _bufferPtr<char>(kOutputFolderSize);
  const QString folder = LoadOutputDirectory();
  QByteArray utf8 = folder.toUtf8();
  const bool fits = utf8.size() < buffer.size;
  if (!fits) {
    if (refused) *refused = folder;
    utf8 = DefaultOutputFolder().toUtf8();
    // Even the default folder may not fit (a documents folder deep down):
    // then no folder rather than a cut one.
    if (utf8.size() >= buffer.size) utf8.clear();
  }
  std::memcpy(buffer.data, utf8.constData(), static_cast<size_t>(utf8.size()) + 1);
  return fits;
}

bool SaveOutputDirectory(const QString& folder, QString* reason) {
  return WriteValue(kOutputPathValue, folder, reason);
}

bool SaveSkinName(const QString& name, QString* reason) { return WriteValue(kSkinNameValue, name, reason); }

QString UnsavedSettingText(const QString& what, const QString& reason) {
  return QStringLiteral("The %1 could not be stored in %2: %3. It holds until the program ends.")
      .arg(what, SettingsFilePath(), reason);
}

QString ReadSkinName() {
  QSettings settings(SettingsFilePath(), QSettings::IniFormat);
  const QVariant stored = settings.value(QLatin1String(kSkinNameValue));
  return stored.isValid() ? stored.toString() : QString();
}

QString LastOpenFolder() {
  {
    QSettings settings(SettingsFilePath(), QSettings::IniFormat);
    const QString stored = settings.value(QLatin1String(kLastOpenFolderValue)).toString();
    // A folder removed or unplugged since is passed over rather than leaving
    // the dialog wherever the program was started.
    if (!stored.isEmpty() && QFileInfo(stored).isDir()) return stored;
  }
  return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

bool SaveLastOpenFolder(const QString& folder, QString* reason) {
  return WriteValue(kLastOpenFolderValue, folder, reason);
}
