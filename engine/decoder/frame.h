// The output frame record: one decoded picture as the decode session hands
// it out (engine.h) and the picture store queues it.
#pragma once
#include <cstdint>

// One decoded output picture (copied whole by value).
struct _FRAME_INFO {
  uint8_t* Y;              // luma plane, coded width x coded height, rows without padding
  uint8_t* Cb;             // blue-difference plane, chroma width x chroma height
  uint8_t* Cr;             // red-difference plane, same size as Cb
  // 1 when every odd row of each plane is the interpolation of the even rows
  // around it (field interpolation) and nothing was drawn over the picture
  // after (luma filter, subpicture): its even rows alone hold it all.
  uint32_t OddRowsInterpolated;
  uint32_t PictureNumber;  // display-order number, 0 after an open or a seek
  uint32_t Reserved1;      // not read
  double Time;             // PictureNumber / dec_source_fps, in seconds
  uint32_t Reserved2[2];   // not read
};
