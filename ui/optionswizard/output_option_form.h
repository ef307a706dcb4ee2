// The output options wizard: the modal two-page dialog in which one source
// item is set up before it is converted. Page 0 holds the source choices of
// the item's _SOURCE_SETTINGS (title, angle, frame rate, volume, tracks,
// downmix, A/V sync, 24 Hz handling); page 1 the output profile and every
// encoder and muxer option of its _ENC_OPTIONS on seven sheets.
//
// The wizard works on copies: the option controls edit WorkOptions, and the
// page-0 controls only hold their choice. Finish writes the source choices,
// the option record and the frame size back into the item's records; Cancel
// leaves them as they were (except a title index out of range, which is reset
// to 0 when the wizard opens). UI thread only.
//
//   TSylvoDiscOutputOptionForm wizard(parent, item.EncOptions, item.SourceSettings,
//                                     item.ConvertSettings, &item.Titles);
//   wizard.FocusControl = wizard.SampleRateComboBox;  // optional
//   if (wizard.ShowModal() == 1) { ...refresh the item's texts... }
#pragma once
#include <QDialog>
#include <QHash>
#include <QString>
#include <functional>

#include "common/settings_records.h"
#include "encoder/options.h"
#include "encoder/profiles.h"
#include "engine/engine.h"
#include "ui/optionswizard/option_bindings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTabWidget;
class TTAVIRectForm;

class TSylvoDiscOutputOptionForm : public QDialog {
  Q_OBJECT

 public:
  // Shows a message box owned by the wizard: the text, the caption and an OK
  // button. Tests replace it so that nothing waits for a user.
  using MessageBoxFn = std::function<void(QWidget* owner, const QString& text, const QString& caption)>;

  // The item's three records and its title list (null or empty: no titles).
  // The records must outlive the wizard; they change only on Finish.
  TSylvoDiscOutputOptionForm(QWidget* owner, _ENC_OPTIONS& options, _SOURCE_SETTINGS& source,
                             _CONVERT_SETTINGS& convert, const _TITLE_LIST* titles);
  ~TSylvoDiscOutputOptionForm() override;

  // Shows the wizard modally: 1 after Finish, 2 after Cancel.
  int ShowModal();

  // The record the option handlers write: WorkOptions, or null while the
  // wizard is built and while ShowOptions fills the controls.
  _ENC_OPTIONS* Options() const { return CurrentOptions; }
  const _ENC_OPTIONS& Work() const { return WorkOptions; }

  // Moves a record into the controls of the profile page (the wizard passes
  // WorkOptions only); stores nothing while it runs.
  void ShowOptions(_ENC_OPTIONS* options);
  // Re-enables the target list and "Disable Video", then fills the page's
  // lists for the profile's pages (nothing more for a null profile).
  void ShowProfilePages(const _OUTPUT_PROFILE* profile);
  // The selected profile, or the first of the table when none is selected.
  const _OUTPUT_PROFILE* SelectedProfile() const;

  void SetMessageBox(MessageBoxFn box) { MessageBox = std::move(box); }
  // Shows the rectangle dialog of the pad and crop edits; true after OK.
  // Tests replace it so that nothing waits for a user.
  std::function<bool(TTAVIRectForm& dialog)> RectDialogRunner;

  // --- Handlers (the widgets' signals call them; tests may call them) ---------
  // The store of a value control, run when it is left (or, for lists, when
  // the user picks an entry). Only a value the user changed is stored or
  // refused: a control that still shows what the record gave it is passed
  // through untouched, and nothing runs once the wizard is closing.
  void ControlExit(QWidget* control);
  // A check box's click: enables its paired control and stores.
  void CheckClick(QCheckBox* box);
  void OutputProfileComboBoxChange();
  void TargetComboBoxChange();
  void SegmentComboBoxChange();
  // The first page's rate: the output's at once (one rate, shown in both boxes).
  void FrameRateComboBox1Change();
  void NextBtnClick();
  void BackBtnClick();
  void FinishBtnClick();
  void GotoFolderBtnClick();
  // The button inside PadEdit or CropEdit: the rectangle dialog on the
  // edit's four numbers, written back into the text on OK (the record
  // changes only when the edit is left).
  void RectButtonClick(QLineEdit* edit);

  // A control of the wizard by its name; null when there is none.
  QWidget* Control(const QString& name) const { return Controls.value(name); }
  template <class T>
  T* ControlAs(const QString& name) const {
    return qobject_cast<T*>(Control(name));
  }

  // Closing with a result (Finish, Cancel, Esc): the controls that lose the
  // focus on the way out store and refuse nothing.
  void done(int result) override;

  // The control to show first: null, FrameSizeComboBox, FrameRateComboBox or
  // SampleRateComboBox. Set after construction, before ShowModal.
  QComboBox* FocusControl = nullptr;
  QComboBox* FrameSizeComboBox = nullptr;
  QComboBox* FrameRateComboBox = nullptr;
  QComboBox* SampleRateComboBox = nullptr;

  // The two pages and the seven sheets of page 1.
  QStackedWidget* OptionPageControl = nullptr;
  QTabWidget* OutputPageControl = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BuildForm();
  QWidget* BuildInputPage();
  QWidget* BuildOutputPage();
  void ConnectBindings();
  void FormCreate();
  void FormShow();
  void OptionPageControlChange();
  void FillProfileList();
  void FillTargetList();
  void FillSegmentLists(int32_t title);
  void FillPage(_PROFILE_PAGES filler);
  void Refuse(QWidget* control, const QString& text);
  // Runs a value control's store whether or not its value changed (a check
  // box's click, a pick from a list); true unless the value was refused.
  bool StoreControl(QWidget* control);
  // What a value control shows, as one text, and the record of what each
  // showed when the record was last shown or stored.
  static QString Displayed(QWidget* control);
  void NoteDisplayed(QWidget* control);
  void NoteAllDisplayed();
  void SetSpinRange(const char* name, double low, double high);
  bool StoreSpecial(QWidget* control, _ENC_OPTIONS* opt);
  void StoreBinding(const _OPTION_BINDING& row, _ENC_OPTIONS* opt);
  void ShowSpecial(const _ENC_OPTIONS& opt);
  void ShowTarget(const _ENC_OPTIONS& opt);
  // The output's rate in the video sheet's box and the first page's.
  void ShowFrameRate(const _ENC_OPTIONS& opt);
  void ShowBinding(const _OPTION_BINDING& row, const _ENC_OPTIONS& opt);
  void Register(QWidget* widget, const QString& name);
  int32_t TitleCount() const;

  _ENC_OPTIONS& ItemOptions;
  _SOURCE_SETTINGS& ItemSource;
  _CONVERT_SETTINGS& ItemConvert;
  const _TITLE_LIST* Titles;

  _ENC_OPTIONS WorkOptions;
  _ENC_OPTIONS* CurrentOptions = nullptr;
  QHash<QString, QWidget*> Controls;
  MessageBoxFn MessageBox;
  bool Refusing = false;                 // a refusal's message box is up: leaving the control again is not a new edit
  int Refusals = 0;                      // refusals shown so far (a store that raised one failed)
  bool Closing = false;                  // done() has run: the wizard is on its way out
  QHash<QWidget*, QString> ShownValues;  // value control -> what it showed for the record
  int ShownGain = 0;                     // the volume shown for the item's AudioGain

  QPushButton* BackBtn = nullptr;
  QPushButton* NextBtn = nullptr;
  QPushButton* FinishBtn = nullptr;
  QPushButton* CancelBtn = nullptr;
};
