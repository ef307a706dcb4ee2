/*
 * Runs every given item through its own modal clip window, one after another. Null entries are
 * dropped first. Items whose output file already exists are gathered and asked about once through
 * ExistingOutputsForm, before any window opens. That form stores the button pressed and closes,
 * and Replace turns the choice and the check boxes into one flag per listed file. Each window gets
 * its item's replace flag, and its outcome goes into BatchResult. A stop ends the loop, and one
 * summary box lists every item's line in list order.
 */
#include "ui/clipwindow/batch.h"

#include <sys/stat.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>

#include "host/hooks.h"
#include "ui/clipwindow/clipwindow.h"
#include "ui/items/vob_info.h"
#include "ui/services/window_host.h"

// Every file line is checkable and starts checked, so Replace Checked with nothing changed
// replaces all.
ExistingOutputsForm::ExistingOutputsForm(QWidget* owner, const std::vector<std::string>& files) : QDialog(owner) {
  setWindowTitle("Confirm");
  auto* layout = new QVBoxLayout(this);
  QuestionLabel = new QLabel(
      QString("%1 output file(s) of the checked items already exist. Replace them? Items whose file is kept are "
              "skipped.")
          .arg(files.size()),
      this);
  QuestionLabel->setWordWrap(true);
  layout->addWidget(QuestionLabel);
  FileList = new QListWidget(this);
  for (const std::string& file : files) {
    auto* line = new QListWidgetItem(QString::fromStdString(file), FileList);
    line->setToolTip(line->text());
    line->setFlags(line->flags() | Qt::ItemIsUserCheckable);
    line->setCheckState(Qt::Checked);
  }
  layout->addWidget(FileList, 1);
  auto* buttons = new QHBoxLayout;
  ReplaceAllBtn = new QPushButton("Replace All", this);
  KeepAllBtn = new QPushButton("Keep All", this);
  ReplaceCheckedBtn = new QPushButton("Replace Checked", this);
  CancelBtn = new QPushButton("Cancel", this);
  for (QPushButton* b : {ReplaceAllBtn, KeepAllBtn, ReplaceCheckedBtn, CancelBtn}) {
    // No button becomes the default when it has focus, so Enter does not pick a choice.
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  layout->addLayout(buttons);
  connect(ReplaceAllBtn, &QPushButton::clicked, this, [this] { Choose(REPLACE_ALL); });
  connect(KeepAllBtn, &QPushButton::clicked, this, [this] { Choose(KEEP_ALL); });
  connect(ReplaceCheckedBtn, &QPushButton::clicked, this, [this] { Choose(REPLACE_CHECKED); });
  connect(CancelBtn, &QPushButton::clicked, this, [this] { Choose(CANCEL); });
}

// The choice is stored before the dialog closes, so Chosen reads it after exec. Closing the dialog
// any other way leaves chosen_ at CANCEL.
void ExistingOutputsForm::Choose(Choice choice) {
  chosen_ = choice;
  if (choice == CANCEL) reject();
  else accept();
}

// One flag per list line, in list order. KEEP_ALL and CANCEL give all false. For example, with 3
// files, the second unchecked and Replace Checked pressed, the result is {true, false, true}.
std::vector<bool> ExistingOutputsForm::Replace() const {
  std::vector<bool> replace;
  for (int i = 0; i < FileList->count(); ++i) {
    switch (chosen_) {
      case REPLACE_ALL: replace.push_back(true); break;
      case REPLACE_CHECKED: replace.push_back(FileList->item(i)->checkState() == Qt::Checked); break;
      default: replace.push_back(false); break;
    }
  }
  return replace;
}

namespace {

// lstat does not follow links, so a link at the path counts as existing even if its target is
// gone; an empty path never exists.
bool Exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && lstat(path.c_str(), &st) == 0;
}

// An item's line of the summary: its source, its output and how it ended.
std::string Line(const _VOB_INFO* item, const std::string& what) {
  return item->SourcePath + " -> " + item->EncOptions.output_file + ": " + what;
}

}  // namespace

BatchResult ConvertCheckedItems(QWidget* owner, const std::vector<_VOB_INFO*>& all) {
  BatchResult result;
  std::vector<_VOB_INFO*> items;
  for (_VOB_INFO* item : all)
    if (item != nullptr) items.push_back(item);

  // Every existing output is asked about now, once, so that nobody needs to
  // be there while the batch runs.
  std::vector<bool> replace(items.size(), false), keep(items.size(), false);
  std::vector<size_t> existing;
  std::vector<std::string> files;
  for (size_t i = 0; i < items.size(); ++i)
    if (Exists(items[i]->EncOptions.output_file)) {
      existing.push_back(i);
      files.push_back(items[i]->EncOptions.output_file);
    }
  if (!existing.empty()) {
    ExistingOutputsForm question(BoxOwner(owner), files);
    question.exec();
    if (question.Chosen() == ExistingOutputsForm::CANCEL) {
      result.cancelled = true;
      return result;
    }
    // chosen has one entry per file, in the order of existing, so existing[k] maps each answer
    // back to its item.
    const std::vector<bool> chosen = question.Replace();
    for (size_t k = 0; k < existing.size(); ++k) {
      replace[existing[k]] = chosen[k];
      keep[existing[k]] = !chosen[k];
    }
  }

  size_t next = 0;
  // The loop ends once result.stopped is set, leaving next at the first item not opened.
  for (; next < items.size() && !result.stopped; ++next) {
    _VOB_INFO* item = items[next];
    if (keep[next]) {
      result.skipped.push_back(item->SourcePath + ": " + item->EncOptions.output_file);
      result.lines.push_back(Line(item, "Skipped: the existing file was kept"));
      continue;
    }
    // The window joins its worker before exec returns (it cannot close
    // while the worker runs; closed during the load, it starts none), so
    // the next item never overlaps this one. Should a worker be left all
    // the same, it is stopped and joined here: the outcome is read only
    // once the worker has gone.
    TSylvoDVD2VCDForm window(owner, 1, item);
    window.Session().ReplaceExisting = replace[next];
    window.exec();
    window.Session().StopAndJoin();
    ++result.processed;
    // Whether the batch stops comes from the window's stop request, not from the outcome. The line
    // gets a "Stopped: " prefix unless its text already starts with "Stopped" (rfind at position 0
    // is a prefix test).
    result.stopped = window.StopWasRequested();
    const _CONVERT_OUTCOME& outcome = window.LastOutcome();
    const std::string text = outcome.Text.empty() ? "not converted" : outcome.Text;
    if (result.stopped) {
      result.lines.push_back(Line(item, text.rfind("Stopped", 0) == 0 ? text : "Stopped: " + text));
      continue;
    }
    switch (outcome.Result) {
      case CONVERT_DONE: result.lines.push_back(Line(item, text)); break;
      // A stopped outcome without a stop request is recorded as it is, and the batch goes on.
      case CONVERT_STOPPED: result.lines.push_back(Line(item, text)); break;
      case CONVERT_SKIPPED:
        result.skipped.push_back(item->SourcePath + ": " + item->EncOptions.output_file);
        result.lines.push_back(Line(item, "Skipped: " + text));
        break;
      case CONVERT_FAILED:
        result.failures.push_back(item->SourcePath + ": " + text);
        result.lines.push_back(Line(item, "Failed: " + text));
        break;
    }
  }
  for (; next < items.size(); ++next) result.lines.push_back(Line(items[next], "Not converted: the batch was stopped"));
  // With nothing opened and nothing skipped (for example, every item null), no box is shown and
  // summary stays empty.
  if (result.processed == 0 && result.skipped.empty()) return result;

  QString text;
  // A stop takes precedence over failures in the heading. Failures are counted against all items,
  // including skipped ones: 1 failure among 4 items reads "1 of 4 items were not converted."
  if (result.stopped) text = "Converting stopped.";
  else if (!result.failures.empty())
    text = QString("%1 of %2 items were not converted.").arg(result.failures.size()).arg(items.size());
  else text = "Converting Done!";
  text += "\n";
  for (const std::string& line : result.lines) text += "\n" + QString::fromStdString(line);
  result.summary = text.toStdString();
  // Only failures raise the error box; skipped items alone still give an information box.
  if (result.failures.empty()) ShowMessageBox(owner, text, "Information", MB_OK);
  else ShowMessageBox(owner, text, "ERROR", MB_OK | MB_ICONERROR);
  return result;
}
