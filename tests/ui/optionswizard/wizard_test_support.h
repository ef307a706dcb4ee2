// Shared set-up of the wizard tests: an item's three records and a small
// title list, a recorder for the wizard's message boxes, and a text of every
// record value the wizard shows (to compare records before and after).
#pragma once
#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/settings_records.h"
#include "encoder/options.h"
#include "encoder/profiles.h"
#include "engine/source/ifo.h"
#include "ui/optionswizard/option_bindings.h"
#include "ui/optionswizard/output_option_form.h"

// Every widget of an area that takes the focus from the keyboard.
inline std::vector<QWidget*> Focusable(QWidget* area) {
  std::vector<QWidget*> list;
  for (QWidget* w : area->findChildren<QWidget*>())
    if ((w->focusPolicy() & Qt::TabFocus) != 0 && w->isEnabled() && w->isVisible() && w->focusProxy() == nullptr)
      list.push_back(w);
  return list;
}

// A title list of three titles, owned like the engine's (freed with
// src_free_title_list).
inline _TITLE_LIST MakeTitles() {
  _TITLE_LIST list{};
  list.Count = 3;
  list.Items = static_cast<_TITLE_INFO*>(std::calloc(3, sizeof(_TITLE_INFO)));
  for (int t = 0; t < 3; ++t) {
    _TITLE_INFO& info = list.Items[t];
    info.Caption = strdup(("[0" + std::to_string(t + 1) + "] Length:00:0" + std::to_string(t + 1) + ":00").c_str());
    info.AudioCount = 2 + t;
    for (int a = 0; a < info.AudioCount; ++a)
      info.AudioCaption[a] = strdup(("Title " + std::to_string(t) + " audio " + std::to_string(a)).c_str());
    info.SubpictureCount = 1 + t;
    for (int s = 0; s < info.SubpictureCount; ++s)
      info.SubpictureCaption[s] = strdup(("Title " + std::to_string(t) + " subtitle " + std::to_string(s)).c_str());
  }
  return list;
}

// The records of one item, set up as a Video CD item of /videos/movie.vob.
struct TestItem {
  _ENC_OPTIONS Options;
  _SOURCE_SETTINGS Source;
  _CONVERT_SETTINGS Convert;
  _TITLE_LIST Titles = MakeTitles();

  TestItem() {
    InitSourceSettings(&Source);
    InitConvertSettingsRecord(&Convert);
    std::snprintf(Options.source_path, sizeof Options.source_path, "/videos/movie.vob");
    opt_set_output_folder("/outputs");
    opt_apply_profile(&opt_output_profiles[0], &Options);
    Source.TitleIndex = 1;
    Source.AudioTrack = 1;
    Source.SubtitleTrack = 2;
    Source.CameraAngle = 3;
    Source.FrameRateIndex = 3;  // the Video CD profile's 29.97, as items are made
    Source.AudioGain = 4;
    Source.SourceWidth = 720;
    Source.SourceHeight = 576;
  }
  ~TestItem() { src_free_title_list(&Titles); }
};

// Records the wizard's message boxes instead of showing them.
struct MessageLog {
  std::vector<std::string> texts, captions;
  TSylvoDiscOutputOptionForm::MessageBoxFn Box() {
    return [this](QWidget*, const QString& text, const QString& caption) {
      texts.push_back(text.toStdString());
      captions.push_back(caption.toStdString());
    };
  }
};

inline std::unique_ptr<TSylvoDiscOutputOptionForm> OpenWizard(TestItem& item, MessageLog& log) {
  auto wizard =
      std::make_unique<TSylvoDiscOutputOptionForm>(nullptr, item.Options, item.Source, item.Convert, &item.Titles);
  wizard->SetMessageBox(log.Box());
  return wizard;
}

// Every value of a record that the wizard shows or edits, as one text.
inline std::string RecordText(const _ENC_OPTIONS& o) {
  std::string text;
  for (const _OPTION_BINDING& row : OptionBindings()) {
    const _BIND_SHOWN shown = BindShow(row, o);
    text += std::string(row.Check ? row.Check : row.Control) + "=" + std::to_string(shown.Checked) + "/" +
            std::to_string(shown.Value) + ";";
    if (row.IntField != nullptr) text += std::to_string(o.*row.IntField) + ";";
    if (row.FloatField != nullptr) text += std::to_string(o.*row.FloatField) + ";";
  }
  char buffer[4096];
  std::snprintf(buffer, sizeof buffer,
                "file=%s fmt=%p size=%dx%d rate=%d/%d aspect=%f pix=%s pad=%d,%d,%d,%d/%d crop=%d,%d,%d,%d "
                "vcodec=%d acodec=%d me=%d ts=%lld start=%lld dur=%lld profile=%s",
                o.output_file, static_cast<const void*>(o.out_format), o.frame_width, o.frame_height, o.frame_rate,
                o.frame_rate_base, o.frame_aspect, o.pix_fmt, o.pad_left, o.pad_top, o.pad_right, o.pad_bottom,
                o.pad_color, o.crop_left, o.crop_top, o.crop_right, o.crop_bottom, o.video_codec_id, o.audio_codec_id,
                o.me_method, static_cast<long long>(o.timestamp), static_cast<long long>(o.start_time),
                static_cast<long long>(o.duration), o.profile_name);
  text += buffer;
  text += " texts=" + o.title + "|" + o.author + "|" + o.copyright + "|" + o.comment + "|" + o.rc_eq + "|" +
          o.rc_override + "|" + o.intra_matrix_text + "|" + o.inter_matrix_text + " options=";
  for (int32_t i = 0; i < o.codec_options.count; ++i)
    text += std::string(o.codec_options.items[i].name) + "=" + o.codec_options.items[i].value + ",";
  return text;
}

// The whole record as bytes, to compare records byte for byte: every plain
// field as it lies in memory (the padding between fields left out), then the
// members that own heap storage (texts, matrices, the codec option list) by
// their contents.
inline std::vector<uint8_t> RecordBytes(const _ENC_OPTIONS& o) {
  static const std::vector<bool> skipped = [] {
    // Padding is what two records built on differently filled storage do
    // not agree on; so are pointers into the record itself.
    alignas(_ENC_OPTIONS) static unsigned char zeros[sizeof(_ENC_OPTIONS)], ones[sizeof(_ENC_OPTIONS)];
    std::memset(zeros, 0x00, sizeof zeros);
    std::memset(ones, 0xFF, sizeof ones);
    auto* a = new (zeros) _ENC_OPTIONS;
    auto* b = new (ones) _ENC_OPTIONS;
    const auto* pa = reinterpret_cast<const unsigned char*>(a);
    const auto* pb = reinterpret_cast<const unsigned char*>(b);
    std::vector<bool> skip(sizeof(_ENC_OPTIONS));
    for (size_t i = 0; i < skip.size(); ++i) skip[i] = pa[i] != pb[i];
    auto member = [&](const auto& field) {
      const size_t at = static_cast<size_t>(reinterpret_cast<const unsigned char*>(&field) - pa);
      for (size_t i = 0; i < sizeof field; ++i) skip[at + i] = true;
    };
    member(a->intra_matrix);
    member(a->inter_matrix);
    for (const std::string* text : {&a->intra_matrix_text, &a->inter_matrix_text, &a->rc_override, &a->rc_eq, &a->title,
                                    &a->author, &a->copyright, &a->comment, &a->pass_log_prefix})
      member(*text);
    member(a->codec_options);
    a->~_ENC_OPTIONS();
    b->~_ENC_OPTIONS();
    return skip;
  }();
  std::vector<uint8_t> bytes;
  const auto* p = reinterpret_cast<const unsigned char*>(&o);
  for (size_t i = 0; i < skipped.size(); ++i)
    if (!skipped[i]) bytes.push_back(p[i]);
  auto append = [&](const void* data, size_t size) {
    const auto* d = static_cast<const unsigned char*>(data);
    const uint64_t n = size;
    bytes.insert(bytes.end(), reinterpret_cast<const unsigned char*>(&n),
                 reinterpret_cast<const unsigned char*>(&n + 1));
    bytes.insert(bytes.end(), d, d + size);
  };
  for (const auto* matrix : {&o.intra_matrix, &o.inter_matrix}) {
    if (matrix->has_value()) append((*matrix)->data(), sizeof(**matrix));
    else append(nullptr, 0);
  }
  for (const std::string* text : {&o.intra_matrix_text, &o.inter_matrix_text, &o.rc_override, &o.rc_eq, &o.title,
                                  &o.author, &o.copyright, &o.comment, &o.pass_log_prefix})
    append(text->data(), text->size());
  append(&o.codec_options.count, sizeof o.codec_options.count);
  for (int32_t i = 0; i < o.codec_options.count; ++i) append(&o.codec_options.items[i], sizeof(_OPT_BLOCK));
  return bytes;
}

// A codec option of the record: "[value]", or "absent".
inline std::string Option(const _ENC_OPTIONS& o, const char* name) {
  char value[OPT_BLOCK_TEXT_SIZE];
  return opt_get_codec_option(&o, name, value) ? std::string("[") + value + "]" : "absent";
}

// What a control shows, as text: a spin edit's value, a list's or an edit's text.
inline std::string Shown(QWidget* control) {
  if (auto* spin = qobject_cast<QDoubleSpinBox*>(control)) return QString::number(spin->value(), 'g', 12).toStdString();
  if (auto* spin = qobject_cast<QSpinBox*>(control)) return QString::number(spin->value()).toStdString();
  if (auto* combo = qobject_cast<QComboBox*>(control)) return combo->currentText().toStdString();
  if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->text().toStdString();
  if (auto* box = qobject_cast<QCheckBox*>(control)) return box->isChecked() ? "on" : "off";
  return "?";
}

// Puts an input into a control as a user would leave it, without running
// any handler.
inline void Enter(QWidget* control, const std::string& input) {
  const QSignalBlocker block(control);
  const QString text = QString::fromStdString(input);
  if (auto* spin = qobject_cast<QDoubleSpinBox*>(control)) {
    spin->setValue(text.toDouble());
  } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
    const int index = combo->findText(text, Qt::MatchExactly);
    if (index >= 0 || !combo->isEditable()) {
      combo->setCurrentIndex(index);
    } else {
      combo->setCurrentIndex(-1);
      combo->setEditText(text);
    }
  } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
    edit->setText(text);
  }
}
