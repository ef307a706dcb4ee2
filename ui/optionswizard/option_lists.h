// The muxer and encoder lists the options wizard offers for each output
// profile, read from the codec library once per program run and kept (the
// library's own descriptors are listed, never copied or freed). Plain code,
// no widgets, so the lists are tested without a window. UI thread only.
#pragma once
#include <cstdint>
#include <vector>

#include "encoder/profiles.h"

struct AVCodec;
struct AVOutputFormat;

// The lists of one page filler.
struct _PAGE_LISTS {
  std::vector<const AVOutputFormat*> Formats;  // the filler's muxers, in its name order
  std::vector<const AVCodec*> VideoCodecs;     // video encoders offered
  std::vector<const AVCodec*> AudioCodecs;     // audio encoders offered
};

// Every registered muxer once, in ascending byte order of name.
const std::vector<const AVOutputFormat*>& AllMuxersByName();

// The lists of one filler, built at its first use. The AVI filler offers
// every encoder that has a RIFF tag: the library no longer publishes the tag
// tables' row order, so the encoders follow the codec descriptor order
// (video: each encoder once; audio: as the tags give them).
const _PAGE_LISTS& PageLists(_PROFILE_PAGES filler);

// The first registered muxer whose name is exactly name; null when none is.
const AVOutputFormat* FindMuxerByName(const char* name);
