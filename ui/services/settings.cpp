#include "ui/services/settings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <cstring>

namespace {

bool WriteValue(const char* key, const QString& value) {
  QSettings settings(SettingsFilePath(), QSettings::IniFormat);
  settings.setValue(QLatin1String(key), value);
  settings.sync();
  return settings.status() == QSettings::NoError;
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

bool SaveOutputDirectory(const QString& folder) { return WriteValue(kOutputPathValue, folder); }

bool SaveSkinName(const QString& name) { return WriteValue(kSkinNameValue, name); }

QString ReadSkinName() {
  QSettings settings(SettingsFilePath(), QSettings::IniFormat);
  const QVariant stored = settings.value(QLatin1String(kSkinNameValue));
  return stored.isValid() ? stored.toString() : QString();
}
