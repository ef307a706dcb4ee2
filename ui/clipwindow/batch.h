// Converting every checked item of the main list one after another: one
// clip window in convert-at-once mode per item, shown modally. The batch
// runs unattended: the outputs that exist already are found and asked about
// once before it starts, no item raises a box while it runs, and one summary
// at the end names every item with its outcome. A Stop ends the batch; the
// summary then names the item stopped and those not converted.
#pragma once
#include <QDialog>
#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QPushButton;
class QWidget;
struct _VOB_INFO;

struct BatchResult {
  int processed = 0;                  // windows opened
  bool stopped = false;               // a window ended with a stop; the rest were not opened
  bool cancelled = false;             // the question on existing outputs was cancelled: nothing ran
  std::vector<std::string> failures;  // "<source>: <why>" per item that produced no file
  std::vector<std::string> skipped;   // "<source>: <output>" per item whose existing output was kept
  std::vector<std::string> lines;     // every item's line of the summary, in list order
  std::string summary;                // the summary shown ("" when none was)
};

// items: the checked items with a record, in list order.
BatchResult ConvertCheckedItems(QWidget* owner, const std::vector<_VOB_INFO*>& items);

// The one question a batch asks before it starts, when outputs of its items
// exist: every such file in a list, checked to be replaced; Replace All,
// Keep All (those items are skipped), Replace Checked, or Cancel (the batch
// does not run).
class ExistingOutputsForm : public QDialog {
 public:
  enum Choice { CANCEL, REPLACE_ALL, KEEP_ALL, REPLACE_CHECKED };
  ExistingOutputsForm(QWidget* owner, const std::vector<std::string>& files);

  Choice Chosen() const { return chosen_; }
  // Whether each file (in the order given) is to be replaced.
  std::vector<bool> Replace() const;

  QLabel* QuestionLabel = nullptr;
  QListWidget* FileList = nullptr;
  QPushButton *ReplaceAllBtn = nullptr, *KeepAllBtn = nullptr, *ReplaceCheckedBtn = nullptr, *CancelBtn = nullptr;

 private:
  void Choose(Choice choice);
  Choice chosen_ = CANCEL;
};
