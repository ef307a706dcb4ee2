// The small commands that hand something to the desktop: the help page, the
// support mail, the home page and the output folder. UI thread only.
#pragma once
#include <QString>
#include <QUrl>
#include <functional>

// Opens a URL with the desktop; true when the desktop accepted it.
using UrlOpener = std::function<bool(const QUrl&)>;
// Replaces the opener (tests record instead of opening); an empty opener
// restores QDesktopServices::openUrl.
void SetUrlOpener(UrlOpener opener);

inline constexpr char kSupportMailAddress[] = "support@sylvo-disc-studio.example";
inline constexpr char kSupportMailSubject[] = "I need help for Sylvo Disc Studio!!!";
inline constexpr char kHomePageAddress[] = "https://sylvo-disc-studio.example/";

// mailto: link to the support address with the support subject.
QUrl SupportMailUrl();
QUrl HomePageUrl();

// Where the shipped help page is written out for the browser:
// <cache folder>/TAVIWARE/SylvoDVDRipper/tavidvdripper.html.
QString HelpPageFile();

// "Help": writes the shipped help page out and opens it. False when it could
// not be written or opened; nothing is shown either way.
bool OpenHelp();
// "Support" and "Home".
bool OpenSupport();
bool OpenHome();

// The folder of an output file name: the name cut at its last '/' ("/" for a
// file in the root), the current directory for a name without a folder, and
// an empty string for an empty name.
QString OutputFolderOf(const QString& output_name);
// "Go to output folder ...": opens the folder of output_name when it is an
// existing folder. Anything else (an empty name, a missing folder, a file
// where the folder should be) opens nothing, so a program is never started.
bool GoToOutputFolder(const QString& output_name);
