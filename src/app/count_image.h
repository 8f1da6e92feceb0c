// The count image: the number of persons drawn onto "bg.jpg" scaled to
// 150 x 30 and written to "pelk.bmp", then laid over the frame with the
// persons' covers.
#pragma once

#include <cstdint>

#include "pf/video_frame.h"

// Makes "pelk.bmp" from people_count and draws the frame's covers and count.
void customize_video_frame(video_frame_info *frame);

// Writes "pelk.bmp" showing `count`; false when it could not be written.
bool make_count_image(int32_t count);
