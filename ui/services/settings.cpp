#include "ui/services/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>

namespace {

QString StatusName(QSettings::Status status) {
  switch (status) {
    case QSettings::NoError: return QStringLiteral("no error");
    case QSettings::AccessError: return QStringLiteral("access error");
    case QSettings::FormatError: return QStringLiteral("format error");
  }
  return QStringLiteral("error %1").arg(int(status));
}

// Why the settings file cannot be written, as the system says it: its
// folders made one by one and the file opened for writing, as QSettings
// would; the first refusal is the reason. Empty when all of it works now.
QString SystemReason(const QString& file) {
  const QByteArray path = QFile::encodeName(file);
  QByteArray at;
  const QList<QByteArray> parts = path.split('/');
  for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
    at += parts[i];
    if (!at.isEmpty() && ::mkdir(at.constData(), 0777) != 0 && errno != EEXIST)
      return QStringLiteral("%1: %2").arg(QFile::decodeName(at), QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st {};
    if (!at.isEmpty() && ::stat(at.constData(), &st) == 0 && !S_ISDIR(st.st_mode))
      return QStringLiteral("%1: %2").arg(QFile::decodeName(at), QString::fromLocal8Bit(std::strerror(ENOTDIR)));
    at += '/';
  }
  // Appending nothing changes nothing in a file that is there.
  const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return QStringLiteral("%1: %2").arg(file, QString::fromLocal8Bit(std::strerror(errno)));
  ::close(fd);
  return QString();
}

bool WriteValue(const char* key, const QString& value, QString* reason) {
  QSettings settings(SettingsFilePath(), QSettings::IniFormat);
  settings.setValue(QLatin1String(key), value);
  settings.sync();
  const QSettings::Status status = settings.status();
  if (status == QSettings::NoError) return true;
  if (reason) {
    const QString system = SystemReason(settings.fileName());
    *reason = system.isEmpty() ? StatusName(status) : system + " (" + StatusName(status) + ")";
  }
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
