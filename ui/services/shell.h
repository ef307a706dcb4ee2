// The small commands that hand something to the desktop: the help page, the
// support mail, the home page and the output folder. When something cannot
// be opened a box over the owner window says so in one sentence: the thing
// with its place (path, link or address) and why (no opener program, or no
// browser, mail program or file manager installed). UI thread only.
#pragma once
#include <QString>
#include <QUrl>
#include <functional>

class QWidget;

// Opens a URL with the desktop; true when the desktop accepted it.
using UrlOpener = std::function<bool(const QUrl&)>;
// Replaces the opener (tests record instead of opening); an empty opener
// restores the opener program.
void SetUrlOpener(UrlOpener opener);
// The program that opens files, folders and links on the desktop: a name
// looked up in PATH or a path; empty restores xdg-open (from xdg-utils).
// It is started with the path or link as its one argument; an exit status
// other than 0 is an error, told by what the status means (3: no program to
// open that kind of thing is installed); what it writes is not shown.
void SetOpenerProgram(const QString& program);
// Opener programs started whose end has not been seen yet (an error they
// end with is shown then).
int RunningOpeners();

inline constexpr char kSupportMailAddress[] = "support@sylvo-disc-studio.example";
inline constexpr char kSupportMailSubject[] = "I need help for Sylvo Disc Studio!!!";
inline constexpr char kHomePageAddress[] = "https://sylvo-disc-studio.example/";

// mailto: link to the support address with the support subject.
QUrl SupportMailUrl();
QUrl HomePageUrl();

// Where the shipped help page is written out for the browser:
// <cache folder>/TAVIWARE/SylvoDVDRipper/tavidvdripper.html.
QString HelpPageFile();

// "Help": writes the shipped help page out and opens it. False, after a box
// that says why, when it could not be written or opened.
bool OpenHelp(QWidget* owner = nullptr);
// "Support" and "Home".
bool OpenSupport(QWidget* owner = nullptr);
bool OpenHome(QWidget* owner = nullptr);

// The folder of an output file name: the name cut at its last '/' ("/" for a
// file in the root), the current directory for a name without a folder, and
// an empty string for an empty name.
QString OutputFolderOf(const QString& output_name);
// "Go to output folder ...": opens the folder of output_name when it is an
// existing folder. Anything else (an empty name, a missing folder, a file
// where the folder should be) opens nothing, so a program is never started;
// a box says so unless the name is empty.
bool GoToOutputFolder(const QString& output_name, QWidget* owner = nullptr);
