#include "ui/services/shell.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrlQuery>
#include <QWidget>

#include "host/hooks.h"
#include "ui/services/resources.h"
#include "ui/services/settings.h"
#include "ui/services/window_host.h"

namespace {

const char kHelpResource[] = ":/help/tavidvdripper.html";
const char kDefaultOpener[] = "xdg-open";

// What the desktop needs to open each kind of thing; xdg-open says only that
// "a program it needs" is missing.
const char kBrowser[] = "web browser";
const char kMailProgram[] = "mail program";
const char kFileManager[] = "file manager";

UrlOpener& Opener() {
  static UrlOpener opener;
  return opener;
}

QString& OpenerProgram() {
  static QString program;
  return program;
}

int g_running_openers = 0;

// The box for what could not be opened, over its window: one sentence that
// names the thing with its place (so the user can open it by hand) and why.
// What the opener wrote is left out: it is a shell's trail of every browser
// it tried, and the box cut it mid-word.
void TellWhy(QWidget* owner, const QString& what, const QString& why) {
  ShowMessageBox(owner, QStringLiteral("Cannot open %1: %2.").arg(what, why), QStringLiteral("ERROR"),
                 MB_OK | MB_ICONERROR);
}

// Why the opener failed, from the exit statuses xdg-open documents.
QString OpenerFailure(const QString& name, int status, const QString& needed) {
  switch (status) {
    case 3: return QStringLiteral("no %1 is installed").arg(needed);
    case 1: return QStringLiteral("%1 did not understand its command line").arg(name);
    case 2: return QStringLiteral("%1 found no such file").arg(name);
    case 4: return QStringLiteral("%1 reported that opening it failed").arg(name);
    default: return QStringLiteral("%1 ended with status %2").arg(name).arg(status);
  }
}

// Hands the link or path to the opener program. Its end is awaited without
// blocking the window: an error it ends with is told then.
bool RunOpener(const QUrl& url, const QString& what, const QString& needed, QWidget* owner) {
  const QString name = OpenerProgram().isEmpty() ? QLatin1String(kDefaultOpener) : OpenerProgram();
  const QString program = name.contains(QLatin1Char('/')) ? (QFileInfo(name).isExecutable() ? name : QString())
                                                          : QStandardPaths::findExecutable(name);
  if (program.isEmpty()) {
    TellWhy(owner, what,
            name == QLatin1String(kDefaultOpener)
                ? QStringLiteral("%1 is not installed (it comes with xdg-utils)").arg(name)
                : QStringLiteral("%1 is not installed").arg(name));
    return false;
  }
  auto* process = new QProcess;
  process->setProgram(program);
  process->setArguments({url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded)});
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardInputFile(QProcess::nullDevice());
  // Read by no one: discarded so a chatty opener never fills a pipe.
  process->setStandardErrorFile(QProcess::nullDevice());
  const QPointer<QWidget> box_owner(owner);
  QObject::connect(process, &QProcess::finished, process,
                   [process, box_owner, what, name, needed](int status, QProcess::ExitStatus how) {
                     --g_running_openers;
                     process->deleteLater();
                     if (how == QProcess::NormalExit && status == 0) return;
                     TellWhy(box_owner.data(), what,
                             how == QProcess::NormalExit ? OpenerFailure(name, status, needed)
                                                         : QStringLiteral("%1 stopped unexpectedly").arg(name));
                   });
  process->start();
  if (!process->waitForStarted()) {
    TellWhy(owner, what, QStringLiteral("%1 could not be started (%2)").arg(name, process->errorString()));
    delete process;
    return false;
  }
  ++g_running_openers;
  return true;
}

bool Open(const QUrl& url, const QString& what, const QString& needed, QWidget* owner) {
  if (const UrlOpener& opener = Opener()) {
    if (opener(url)) return true;
    TellWhy(owner, what, QStringLiteral("the desktop did not take it"));
    return false;
  }
  return RunOpener(url, what, needed, owner);
}

}  // namespace

void SetUrlOpener(UrlOpener opener) { Opener() = std::move(opener); }

void SetOpenerProgram(const QString& program) { OpenerProgram() = program; }

int RunningOpeners() { return g_running_openers; }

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

bool OpenHelp(QWidget* owner) {
  ServicesInitResources();
  const QString what = QStringLiteral("the help page");
  QFile page{QLatin1String(kHelpResource)};
  if (!page.open(QIODevice::ReadOnly)) {
    TellWhy(owner, what, QStringLiteral("it is missing from this program"));
    return false;
  }
  const QString target = HelpPageFile();
  const QString folder = QFileInfo(target).absolutePath();
  if (!QDir().mkpath(folder)) {
    TellWhy(owner, what, QStringLiteral("the folder %1 could not be made").arg(QDir::toNativeSeparators(folder)));
    return false;
  }
  // Written afresh each time so the page always matches this program, and
  // through a temporary file so a browser never sees half a page.
  QSaveFile out(target);
  if (!out.open(QIODevice::WriteOnly) || out.write(page.readAll()) < 0 || !out.commit()) {
    TellWhy(owner, what,
            QStringLiteral("%1 could not be written (%2)").arg(QDir::toNativeSeparators(target), out.errorString()));
    return false;
  }
  return Open(QUrl::fromLocalFile(target), QStringLiteral("the help page %1").arg(target), QLatin1String(kBrowser),
              owner);
}

bool OpenSupport(QWidget* owner) {
  return Open(SupportMailUrl(), QStringLiteral("a mail to %1").arg(QLatin1String(kSupportMailAddress)),
              QLatin1String(kMailProgram), owner);
}

bool OpenHome(QWidget* owner) {
  return Open(HomePageUrl(), QStringLiteral("the home page %1").arg(QLatin1String(kHomePageAddress)),
              QLatin1String(kBrowser), owner);
}

QString OutputFolderOf(const QString& output_name) {
  if (output_name.isEmpty()) return QString();
  const qsizetype slash = output_name.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) return QDir::currentPath();
  if (slash == 0) return QStringLiteral("/");
  return output_name.left(slash);
}

bool GoToOutputFolder(const QString& output_name, QWidget* owner) {
  const QString folder = OutputFolderOf(output_name);
  if (folder.isEmpty()) return false;
  const QString what = QStringLiteral("the folder %1").arg(folder);
  // Handing the desktop anything but a folder could start a program.
  const QFileInfo info(folder);
  if (!info.isDir()) {
    TellWhy(owner, what, info.exists() ? QStringLiteral("it is not a folder") : QStringLiteral("it does not exist"));
    return false;
  }
  return Open(QUrl::fromLocalFile(info.absoluteFilePath()), what, QLatin1String(kFileManager), owner);
}
