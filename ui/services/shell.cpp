#include "ui/services/shell.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrlQuery>

#include "ui/services/resources.h"
#include "ui/services/settings.h"

namespace {

const char kHelpResource[] = ":/help/tavidvdripper.html";

UrlOpener& Opener() {
  static UrlOpener opener;
  return opener;
}

bool Open(const QUrl& url) {
  const UrlOpener& opener = Opener();
  return opener ? opener(url) : QDesktopServices::openUrl(url);
}

}  // namespace

void SetUrlOpener(UrlOpener opener) { Opener() = std::move(opener); }

QUrl SupportMailUrl() {
  QUrl url;
  url.setScheme(QStringLiteral("mailto"));
  url.setPath(QLatin1String(kSupportMailAddress));
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("subject"), QLatin1String(kSupportMailSubject));
  url.setQuery(query);
  return url;
}

QUrl HomePageUrl() { return QUrl(QLatin1String(kHomePageAddress)); }

QString HelpPageFile() {
  const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  return cache + QLatin1Char('/') + QLatin1String(kSettingsOrganisation) + QLatin1Char('/') +
         QLatin1String(kSettingsApplication) + QLatin1String("/tavidvdripper.html");
}

bool OpenHelp() {
  ServicesInitResources();
  QFile page{QLatin1String(kHelpResource)};
  if (!page.open(QIODevice::ReadOnly)) return false;
  const QString target = HelpPageFile();
  if (!QDir().mkpath(QFileInfo(target).absolutePath())) return false;
  // Written afresh each time so the page always matches this program, and
  // through a temporary file so a browser never sees half a page.
  QSaveFile out(target);
  if (!out.open(QIODevice::WriteOnly)) return false;
  out.write(page.readAll());
  if (!out.commit()) return false;
  return Open(QUrl::fromLocalFile(target));
}

bool OpenSupport() { return Open(SupportMailUrl()); }

bool OpenHome() { return Open(HomePageUrl()); }

QString OutputFolderOf(const QString& output_name) {
  if (output_name.isEmpty()) return QString();
  const qsizetype slash = output_name.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) return QDir::currentPath();
  if (slash == 0) return QStringLiteral("/");
  return output_name.left(slash);
}

bool GoToOutputFolder(const QString& output_name) {
  const QString folder = OutputFolderOf(output_name);
  if (folder.isEmpty()) return false;
  // Handing the desktop anything but a folder could start a program.
  const QFileInfo info(folder);
  if (!info.isDir()) return false;
  return Open(QUrl::fromLocalFile(info.absoluteFilePath()));
}
