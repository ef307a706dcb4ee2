// Converting every checked item of the main list one after another: one
// clip window in convert-at-once mode per item, shown modally. The batch
// ends at once when a window was stopped; otherwise it says what failed, or
// "Converting Done!" when nothing did, and which items were skipped because
// the user kept their existing output.
#pragma once
#include <string>
#include <vector>

class QWidget;
struct _VOB_INFO;

struct BatchResult {
  int processed = 0;                  // windows opened
  bool stopped = false;               // a window ended with a stop; the rest were not opened
  std::vector<std::string> failures;  // "<source>: <why>" per item that produced no file
  std::vector<std::string> skipped;   // "<source>: <output>" per item whose existing output the user kept
};

// items: the checked items with a record, in list order.
BatchResult ConvertCheckedItems(QWidget* owner, const std::vector<_VOB_INFO*>& items);
