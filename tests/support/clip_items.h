// The title-set item the clip window's tests and benchmark convert: the NTSC
// test title at 29.97 fps to a Video CD file. Header-only: the targets that
// include it link the windows' libraries, the support library does not.
#pragma once
#include <cstdio>
#include <memory>
#include <string>

#include "encoder/options.h"
#include "encoder/profiles.h"
#include "ui/items/vob_info.h"

namespace sylvo_test {

inline std::unique_ptr<_VOB_INFO> MakeVcdTitleItem(const std::string& ifo, const std::string& output) {
  auto item = std::make_unique<_VOB_INFO>();
  InitSourceSettings(&item->SourceSettings);
  InitConvertSettings(&item->ConvertSettings);
  item->SourceSettings.FrameRateIndex = 3;
  item->Kind = VOB_KIND_TITLE_SET;
  item->SourcePath = ifo;
  opt_set_defaults(&item->EncOptions);
  item->EncOptions.frame_width = 720;
  item->EncOptions.frame_height = 480;
  opt_apply_profile(FindOutputProfile("VideoCD Format"), &item->EncOptions);
  std::snprintf(item->EncOptions.output_file, sizeof item->EncOptions.output_file, "%s", output.c_str());
  return item;
}

}  // namespace sylvo_test
