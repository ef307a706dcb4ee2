// The option record: defaults, copies that own their members, and the codec
// option list.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "encoder/options.h"

namespace {

// Flattens the codec option list into "name=value;" pairs in stored order, so one string
// comparison checks both order and contents; an entry stored with an empty value shows as
// "name=;".
std::string ListText(const _ENC_OPTIONS& opt) {
  std::string text;
  for (int32_t i = 0; i < opt.codec_options.count; ++i) {
    text += opt.codec_options.items[i].name;
    text += '=';
    text += opt.codec_options.items[i].value;
    text += ';';
  }
  return text;
}

TEST(OptionRecord, FreshRecordHasTheDocumentedDefaults) {
  // The record is dirtied first (a width, rc_eq and one codec option), so the checks prove
  // opt_set_defaults overwrites fields and empties the list rather than finding them already at
  // their defaults.
  auto opt = std::make_unique<_ENC_OPTIONS>();
  opt->frame_width = 99;
  opt->rc_eq = "x";
  opt_add_codec_option(opt.get(), "mv4", nullptr);
  opt_set_defaults(opt.get());
  EXPECT_EQ(opt->frame_rate, 25);
  EXPECT_EQ(opt->frame_rate_base, 1);
  EXPECT_EQ(opt->video_bitrate, 200000);
  EXPECT_EQ(opt->audio_bitrate, 64000);
  EXPECT_EQ(opt->audio_sample_rate, 44100);
  EXPECT_EQ(opt->audio_channels, 2);
  EXPECT_EQ(opt->gop_size, 12);
  EXPECT_EQ(opt->rc_eq, "tex^qComp");
  EXPECT_EQ(opt->frame_width, 0);
  EXPECT_EQ(opt->qmin, 2);
  EXPECT_EQ(opt->qmax, 31);
  EXPECT_EQ(opt->lmin, 236);
  EXPECT_EQ(opt->mb_lmax, 3658);
  EXPECT_FLOAT_EQ(opt->i_qfactor, -0.8f);
  EXPECT_FLOAT_EQ(opt->b_qoffset, 1.25f);
  EXPECT_EQ(opt->intra_quant_bias, 999999);
  EXPECT_EQ(opt->me_method, 5);
  EXPECT_EQ(opt->intra_dc_precision, 8);
  EXPECT_EQ(opt->me_penalty_compensation, 256);
  EXPECT_EQ(opt->top_field_first, -1);
  EXPECT_EQ(opt->output_loop, -1);
  EXPECT_FLOAT_EQ(opt->audio_qscale, -99999.0f);
  EXPECT_FLOAT_EQ(opt->mux_preload, 0.5f);
  EXPECT_FLOAT_EQ(opt->mux_max_delay, 0.7f);
  EXPECT_EQ(opt->audio_volume, 256);
  EXPECT_EQ(opt->video_sync_method, 1);
  EXPECT_EQ(opt->audio_sync_method, 2);
  // Only the first element of max_frames is checked; it defaults to the largest int32_t.
  EXPECT_EQ(opt->max_frames[0], 2147483647);
  EXPECT_EQ(opt->video_out_buf_size, 262144);
  // pix_fmt is a character array that defaults to empty, and a null out_format means no muxer has
  // been chosen yet.
  EXPECT_STREQ(opt->pix_fmt, "");
  EXPECT_EQ(opt->out_format, nullptr);
  EXPECT_EQ(opt->out_count, 0);
  EXPECT_EQ(opt->codec_options.count, 0);
  // step is the number of entries the list grows by; GrowsPastItsStep adds 45 entries, past two
  // steps of 20.
  EXPECT_EQ(opt->codec_options.step, 20);
  EXPECT_EQ(opt->error_flag, 0);
}

TEST(CodecOptionList, AddReplacesAndMovesToTheEnd) {
  _ENC_OPTIONS opt;
  // A null value is stored as an empty string. Adding a name that is already present drops the old
  // entry and appends the new one, so mv4, cmp=2, mv4 leaves "cmp=2;mv4=;" and a later cmp=3 moves
  // cmp behind mv4.
  opt_add_codec_option(&opt, "mv4", nullptr);
  opt_add_codec_option(&opt, "cmp", "2");
  opt_add_codec_option(&opt, "mv4", nullptr);
  EXPECT_EQ(ListText(opt), "cmp=2;mv4=;");
  opt_add_codec_option(&opt, "cmp", "3");
  EXPECT_EQ(ListText(opt), "mv4=;cmp=3;");

  // The buffer is preset to "x" so the test sees the getter overwrite it with mv4's empty value;
  // lookups are case-sensitive, so "CMP" is not found and returns 0.
  char value[OPT_BLOCK_TEXT_SIZE] = "x";
  EXPECT_EQ(opt_get_codec_option(&opt, "mv4", value), 1);
  EXPECT_STREQ(value, "");
  EXPECT_EQ(opt_get_codec_option(&opt, "cmp", value), 1);
  EXPECT_STREQ(value, "3");
  EXPECT_EQ(opt_get_codec_option(&opt, "CMP", value), 0);
  EXPECT_EQ(opt_has_codec_option(&opt, "cmp"), 1);
  EXPECT_EQ(opt_has_codec_option(&opt, "qpel"), 0);

  // Removing an absent name returns 0 and leaves the list as it was; removing a present one
  // returns 1 and keeps the order of the rest.
  EXPECT_EQ(opt_remove_codec_option(&opt, "qpel"), 0);
  EXPECT_EQ(ListText(opt), "mv4=;cmp=3;");
  EXPECT_EQ(opt_remove_codec_option(&opt, "mv4"), 1);
  EXPECT_EQ(ListText(opt), "cmp=3;");
}

TEST(CodecOptionList, LongNamesAndValuesAreCutTo49Characters) {
  _ENC_OPTIONS opt;
  const std::string long_name(80, 'n');
  const std::string long_value(80, 'v');
  // Both adds use the same 80-character name: the second replaces the first (count stays 1), and
  // the stored name is its first 49 characters.
  opt_add_codec_option(&opt, long_name.c_str(), long_value.c_str());
  opt_add_codec_option(&opt, long_name.c_str(), "1");
  ASSERT_EQ(opt.codec_options.count, 1);
  EXPECT_EQ(std::string(opt.codec_options.items[0].name), long_name.substr(0, 49));
  EXPECT_STREQ(opt.codec_options.items[0].value, "1");
}

TEST(CodecOptionList, GrowsPastItsStep) {
  _ENC_OPTIONS opt;
  // 45 adds pass the step of 20 twice, so the list must grow at least twice and still keep the
  // last entry, index 44, intact.
  for (int i = 0; i < 45; ++i) {
    std::string name = "o";
    name += std::to_string(i);
    opt_add_codec_option(&opt, name.c_str(), "v");
  }
  EXPECT_EQ(opt.codec_options.count, 45);
  EXPECT_STREQ(opt.codec_options.items[44].name, "o44");
}

TEST(CodecOptionList, ApplyTakesOnlyOptionsTheLibraryKnows) {
  _ENC_OPTIONS opt;
  // A name the library knows returns 0 and is recorded in the list with its value; an unknown one
  // returns -1 and records nothing, so the final list holds only the three accepted names in call
  // order.
  EXPECT_EQ(opt_apply_codec_option(&opt, "scan_offset", ""), 0);
  EXPECT_EQ(opt_apply_codec_option(&opt, "trell", ""), 0);
  EXPECT_EQ(opt_apply_codec_option(&opt, "lumi_mask", "0.05"), 0);
  EXPECT_EQ(opt_apply_codec_option(&opt, "no_such_option", "1"), -1);
  // Gone from the library: nothing to apply.
  EXPECT_EQ(opt_apply_codec_option(&opt, "gmc", ""), -1);
  EXPECT_EQ(ListText(opt), "scan_offset=;trell=;lumi_mask=0.05;");
}

// Fills every member that owns memory, so that copies can be checked for
// sharing under AddressSanitizer.
void FillOwnedMembers(_ENC_OPTIONS* opt, const std::string& tag) {
  // Defaults first give every other field a known value; the tag prefix on each owned member shows
  // which record a value came from.
  opt_set_defaults(opt);
  opt->intra_matrix_text = tag + "intra";
  opt->inter_matrix_text = tag + "inter";
  opt->intra_matrix.emplace();
  opt->intra_matrix->fill(16);
  opt->inter_matrix.emplace();
  opt->inter_matrix->fill(17);
  opt->rc_override = tag + "0,10,2";
  opt->rc_eq = tag + "tex";
  opt->title = tag + "title";
  opt->author = tag + "author";
  opt->copyright = tag + "copyright";
  opt->comment = tag + "comment";
  opt->pass_log_prefix = tag + "log";
  // 25 options exceed one step of 20, so the list has grown beyond its first block before it is
  // copied.
  for (int i = 0; i < 25; ++i) opt_add_codec_option(opt, (tag + std::to_string(i)).c_str(), "v");
  std::snprintf(opt->output_file, sizeof opt->output_file, "/%s/out.mpg", tag.c_str());
  std::snprintf(opt->source_path, sizeof opt->source_path, "/%s/src.vob", tag.c_str());
  // A plain field set to the tag's length: 1 for "f", 3 for "src", 6 for "target".
  opt->frame_width = static_cast<int32_t>(tag.size());
}

TEST(OptionRecordCopy, CopyOwnsEveryMemberAndOutlivesTheSource) {
  auto source = std::make_unique<_ENC_OPTIONS>();
  FillOwnedMembers(source.get(), "a");
  auto target = std::make_unique<_ENC_OPTIONS>();
  // The source is freed and destroyed right after the copy, so any member of the target that still
  // points into the source would be read after free and reported by AddressSanitizer.
  opt_copy(target.get(), source.get());
  opt_free(source.get());
  source.reset();
  EXPECT_EQ(target->intra_matrix_text, "aintra");
  EXPECT_EQ((*target->intra_matrix)[63], 16);
  EXPECT_EQ((*target->inter_matrix)[0], 17);
  EXPECT_EQ(target->rc_override, "a0,10,2");
  EXPECT_EQ(target->comment, "acomment");
  EXPECT_EQ(target->codec_options.count, 25);
  EXPECT_STREQ(target->codec_options.items[24].name, "a24");
  EXPECT_STREQ(target->output_file, "/a/out.mpg");
  // Changing the copy leaves nothing shared behind.
  opt_add_codec_option(target.get(), "a0", "changed");
  target->title += "!";
}

TEST(OptionRecordCopy, AssignKeepsTheTargetsFileNames) {
  _ENC_OPTIONS source, target;
  FillOwnedMembers(&source, "src");
  FillOwnedMembers(&target, "target");
  // opt_assign takes the source's settings but keeps the target's output_file and source_path;
  // frame_width is taken over, 3 being the length of "src".
  opt_assign(&target, &source);
  EXPECT_STREQ(target.output_file, "/target/out.mpg");
  EXPECT_STREQ(target.source_path, "/target/src.vob");
  EXPECT_EQ(target.frame_width, 3);
  EXPECT_EQ(target.title, "srctitle");
  EXPECT_EQ(ListText(target), ListText(source));
  // Freeing the source after the assignment must leave the target's strings and list readable.
  opt_free(&source);
  EXPECT_EQ(target.author, "srcauthor");
  EXPECT_EQ(target.codec_options.count, 25);
  // Self-assignment and self-copy change nothing.
  opt_assign(&target, &target);
  opt_copy(&target, &target);
  EXPECT_EQ(target.codec_options.count, 25);
}

TEST(OptionRecordCopy, FreeDropsOwnedMembersAndKeepsPlainFields) {
  _ENC_OPTIONS opt;
  FillOwnedMembers(&opt, "f");
  // opt_free_strings empties the strings, resets both optional matrices and empties the codec
  // list, while plain fields such as frame_width keep their values (1, the length of "f").
  opt_free_strings(&opt);
  EXPECT_TRUE(opt.rc_override.empty());
  EXPECT_FALSE(opt.intra_matrix.has_value());
  EXPECT_EQ(opt.codec_options.count, 0);
  EXPECT_EQ(opt.frame_width, 1);
  // Freed records can be filled and freed again.
  FillOwnedMembers(&opt, "g");
  // A second opt_free on an already freed record must do no harm.
  opt_free(&opt);
  opt_free(&opt);
}

TEST(OptionRecord, ErrorsAreFlaggedBoundedAndCleared) {
  _ENC_OPTIONS opt;
  const std::string huge(5000, 'x');
  // A 5000-character argument is formatted into error_text and cut to 1023 characters; error_flag
  // is set alongside.
  opt_error(&opt, "Unknown codec '%s'\n", huge.c_str());
  EXPECT_EQ(opt.error_flag, 1);
  EXPECT_EQ(std::strlen(opt.error_text), 1023u);
  // opt_clear_error resets both the flag and the text.
  opt_clear_error(&opt);
  EXPECT_EQ(opt.error_flag, 0);
  EXPECT_STREQ(opt.error_text, "");
}

}  // namespace
