// The program's persistent settings: the output folder, the skin name and the
// folder the Open dialog last opened a file from.
// They live in an INI file (organisation "TAVIWARE", application
// "SylvoDVDRipper") under the user's configuration folder; nothing else of the
// program is kept between runs. UI thread only.
#pragma once
#include <QString>

#include "common/bufferptr.h"

inline constexpr char kSettingsOrganisation[] = "TAVIWARE";
inline constexpr char kSettingsApplication[] = "SylvoDVDRipper";
inline constexpr char kOutputPathValue[] = "outputing_path";
inline constexpr char kSkinNameValue[] = "SkinName";
inline constexpr char kLastOpenFolderValue[] = "LastOpenFolder";
// Size of the main window's output-folder buffer, terminating zero included.
inline constexpr int kOutputFolderSize = 1024;

// The settings file: <config folder>/TAVIWARE/SylvoDVDRipper.ini, worked out
// afresh on each call (so QStandardPaths' test mode takes effect at once).
QString SettingsFilePath();

// "My Videos" inside the given documents folder, created when missing; empty
// when documents is empty or a non-folder of that name stands in the way.
QString DefaultOutputFolder(const QString& documents);
// The same inside the user's documents folder (QStandardPaths).
QString DefaultOutputFolder();

// The output folder: the stored "outputing_path" when there is one, otherwise
// the default folder. Reading never writes: "outputing_path" is stored only
// when the user chooses a folder (SaveOutputDirectory).
QString LoadOutputDirectory();
// Fills the output-folder buffer (made kOutputFolderSize bytes) with the
// folder in UTF-8. A stored folder that does not fit is not cut short (that
// would name another folder) and not emptied (outputs would land in the
// current folder): the buffer takes the default folder instead, the stored
// value stays in the settings file, and false is returned (with the refused
// folder in *refused when given).
bool LoadOutputDirectory(_bufferPtr<char>& buffer, QString* refused = nullptr);

// Write "outputing_path" / "SkinName", creating the file and its folder when
// needed. True when the file was written; otherwise *reason (when given)
// says why, as the system says it where it can (the folder or file refused
// and the errno text, then QSettings' status). Nothing is shown either way.
bool SaveOutputDirectory(const QString& folder, QString* reason = nullptr);
bool SaveSkinName(const QString& name, QString* reason = nullptr);
// The text that tells the user a choice (`what`: "skin", "output folder")
// was not stored, with the reason.
QString UnsavedSettingText(const QString& what, const QString& reason);

// The stored "SkinName"; a null QString when there is none.
QString ReadSkinName();

// Where the Open dialog starts: the stored "LastOpenFolder" while it is still
// a folder, else the user's documents folder.
QString LastOpenFolder();
// Stores the folder a file was just opened from (see SaveOutputDirectory).
bool SaveLastOpenFolder(const QString& folder, QString* reason = nullptr);
