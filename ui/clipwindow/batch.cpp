#include "ui/clipwindow/batch.h"

#include <QString>

#include "host/hooks.h"
#include "ui/clipwindow/clipwindow.h"
#include "ui/items/vob_info.h"
#include "ui/services/window_host.h"

BatchResult ConvertCheckedItems(QWidget* owner, const std::vector<_VOB_INFO*>& items) {
  BatchResult result;
  for (_VOB_INFO* item : items) {
    if (item == nullptr) continue;
    bool stopped = false;
    {
      // The window joins its worker before exec returns (it cannot close
      // while the worker runs; closed during the load, it starts none), so
      // the next item never overlaps this one. Should a worker be left all
      // the same, it is stopped and joined here: the outcome is read only
      // once the worker has gone.
      TSylvoDVD2VCDForm window(owner, 1, item);
      window.exec();
      window.Session().StopAndJoin();
      ++result.processed;
      stopped = window.StopWasRequested();
      const _CONVERT_OUTCOME& outcome = window.LastOutcome();
      if (!stopped && outcome.Result == CONVERT_FAILED)
        result.failures.push_back(item->SourcePath + ": " + (outcome.Text.empty() ? "not converted" : outcome.Text));
      if (!stopped && outcome.Result == CONVERT_SKIPPED)
        result.skipped.push_back(item->SourcePath + ": " + item->EncOptions.output_file);
    }
    if (stopped) {
      result.stopped = true;
      return result;
    }
  }
  if (result.processed == 0) return result;
  QString skipped;
  if (!result.skipped.empty()) {
    skipped = QString("%1 of %2 items were skipped (their output exists and was kept):")
                  .arg(result.skipped.size())
                  .arg(result.processed);
    for (const std::string& s : result.skipped) skipped += "\n" + QString::fromStdString(s);
  }
  if (result.failures.empty()) {
    ShowMessageBox(owner, skipped.isEmpty() ? "Converting Done!" : "Converting Done!\n\n" + skipped, "Information",
                   MB_OK);
  } else {
    QString text = QString("%1 of %2 items were not converted:").arg(result.failures.size()).arg(result.processed);
    for (const std::string& f : result.failures) text += "\n" + QString::fromStdString(f);
    if (!skipped.isEmpty()) text += "\n\n" + skipped;
    ShowMessageBox(owner, text, "ERROR", MB_OK | MB_ICONERROR);
  }
  return result;
}
