// The option record's life cycle and its codec option list.
#include "encoder/options.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
}

#include "encoder/translate.h"

// Walks the slots only while both out_count and OPT_MAX_OUTPUTS allow, so a count above the slot
// number never reads past out_ctx. Empty slots are skipped. A format flagged AVFMT_NOFILE never
// opened a byte stream, so only file-backed muxers get avio_closep.
void _ENC_OUTPUTS::CloseOutputs() {
  for (int32_t i = 0; i < out_count && i < OPT_MAX_OUTPUTS; ++i) {
    AVFormatContext* oc = out_ctx[i];
    if (oc == nullptr) continue;
    // A byte stream the driver made itself (its temporary file) is the
    // driver's to free.
    if (oc->flags & AVFMT_FLAG_CUSTOM_IO) oc->pb = nullptr;
    else if (oc->oformat != nullptr && !(oc->oformat->flags & AVFMT_NOFILE)) avio_closep(&oc->pb);
    avformat_free_context(oc);
    // Each slot is cleared and the count is zeroed. A second call, such as the destructor after
    // opt_free, then finds nothing to close.
    out_ctx[i] = nullptr;
  }
  out_count = 0;
}

void opt_close_outputs(_ENC_OPTIONS* opt) {
  if (opt == nullptr) return;
  opt->CloseOutputs();
}

void opt_set_defaults(_ENC_OPTIONS* opt) {
  if (opt == nullptr) return;
  // The fresh record's assignment does not touch out_ctx, because _ENC_OUTPUTS::operator= copies
  // nothing. Without this close, the target's open files would survive the reset.
  opt_close_outputs(opt);
  *opt = _ENC_OPTIONS();
}

void opt_free_strings(_ENC_OPTIONS* opt) {
  if (opt == nullptr) return;
  opt->intra_matrix.reset();
  opt->inter_matrix.reset();
  opt->intra_matrix_text.clear();
  opt->inter_matrix_text.clear();
  opt->rc_override.clear();
  opt->rc_eq.clear();
  opt->title.clear();
  opt->author.clear();
  opt->copyright.clear();
  opt->comment.clear();
  opt->pass_log_prefix.clear();
  opt->codec_options.Clear();
}

void opt_free(_ENC_OPTIONS* opt) {
  if (opt == nullptr) return;
  opt_free_strings(opt);
  opt_close_outputs(opt);
}

void opt_copy(_ENC_OPTIONS* target, const _ENC_OPTIONS* source) {
  // Null or self-assignment does nothing. The assignment that follows deep-copies the strings,
  // optionals and option list, but keeps target's out_ctx and out_count.
  if (target == nullptr || source == nullptr || target == source) return;
  *target = *source;
}

void opt_assign(_ENC_OPTIONS* target, const _ENC_OPTIONS* source) {
  if (target == nullptr || source == nullptr || target == source) return;
  // Both names are saved to the stack before the whole-record copy and written back after it.
  // Every other field comes from source.
  char output_file[OPT_TEXT_SIZE];
  char source_path[OPT_TEXT_SIZE];
  std::memcpy(output_file, target->output_file, sizeof output_file);
  std::memcpy(source_path, target->source_path, sizeof source_path);
  *target = *source;
  std::memcpy(target->output_file, output_file, sizeof output_file);
  std::memcpy(target->source_path, source_path, sizeof source_path);
}

int32_t opt_set_output_file(_ENC_OPTIONS* opt, const char* name) {
  if (opt == nullptr) return -1;
  if (name == nullptr) name = "";
  const size_t length = std::strlen(name);
  // The strict less-than leaves room for the terminator: with OPT_TEXT_SIZE 1024, a 1023-byte name
  // fits and a 1024-byte one is refused.
  if (length < sizeof opt->output_file) {
    std::memcpy(opt->output_file, name, length + 1);
    return 0;
  }
  // The file's own name, shortened for the message (the folder is the usual
  // reason for the length).
  const char* slash = std::strrchr(name, '/');
  std::string file = slash != nullptr ? slash + 1 : name;
  // For example, a 100-character base name is cut to 61 characters plus "...", 64 in all.
  if (file.size() > 64) file = file.substr(0, 61) + "...";
  opt_error(opt,
            "The output filename is too long! \"%s\" with its folder has %zu bytes; at most %d fit. Choose a "
            "shorter name or output folder.",
            file.c_str(), length, OPT_TEXT_SIZE - 1);
  return -1;
}

void opt_clear_error(_ENC_OPTIONS* opt) {
  if (opt == nullptr) return;
  opt->error_flag = 0;
  opt->error_text[0] = '\0';
}

void opt_error(_ENC_OPTIONS* opt, const char* format, ...) {
  if (opt == nullptr) return;
  va_list args;
  va_start(args, format);
  // vsnprintf cuts a message longer than error_text and always zero-terminates it.
  std::vsnprintf(opt->error_text, sizeof opt->error_text, format, args);
  va_end(args);
  opt->error_flag = 1;
}

namespace {

// Does a linear, case-sensitive exact match and returns the first index. A null name gives -1, so
// get, has and remove report nothing found.
int32_t FindBlock(const _ENC_OPTIONS* opt, const char* name) {
  if (name == nullptr) return -1;
  for (int32_t i = 0; i < opt->codec_options.count; ++i)
    if (std::strcmp(opt->codec_options.items[i].name, name) == 0) return i;
  return -1;
}

}  // namespace

void opt_add_codec_option(_ENC_OPTIONS* opt, const char* name, const char* value) {
  if (opt == nullptr || name == nullptr) return;
  _OPT_BLOCK block;
  // Zero-filling keeps the unused bytes of name and value at zero. A null value leaves value
  // empty, which makes it a flag option.
  std::memset(&block, 0, sizeof block);
  av_strlcpy(block.name, name, sizeof block.name);
  if (value != nullptr) av_strlcpy(block.value, value, sizeof block.value);
  // Replace by the stored (possibly cut) name, so a long name is not added twice.
  const int32_t old = FindBlock(opt, block.name);
  if (old >= 0) opt->codec_options.Delete(old);
  // Deleting before adding moves the option to the end. When every insert goes through here, each
  // stored name appears at most once.
  opt->codec_options.Add(block);
}

int32_t opt_get_codec_option(const _ENC_OPTIONS* opt, const char* name, char* value) {
  if (opt == nullptr) return 0;
  const int32_t i = FindBlock(opt, name);
  if (i < 0) return 0;
  // Copies up to OPT_BLOCK_TEXT_SIZE bytes, so the caller's buffer must hold 50.
  if (value != nullptr) av_strlcpy(value, opt->codec_options.items[i].value, OPT_BLOCK_TEXT_SIZE);
  return 1;
}

int32_t opt_has_codec_option(const _ENC_OPTIONS* opt, const char* name) {
  return opt != nullptr && FindBlock(opt, name) >= 0 ? 1 : 0;
}

int32_t opt_remove_codec_option(_ENC_OPTIONS* opt, const char* name) {
  if (opt == nullptr) return 0;
  const int32_t i = FindBlock(opt, name);
  if (i < 0) return 0;
  opt->codec_options.Delete(i);
  return 1;
}

int32_t opt_apply_codec_option(_ENC_OPTIONS* opt, const char* name, const char* value) {
  if (opt == nullptr || name == nullptr || !opt_codec_option_known(name)) return -1;
  opt_add_codec_option(opt, name, value);
  return 0;
}
