// Raw YOLO output tensors written from the reference detector's boxes, in
// the layouts the software decoders read, so that decoding them gives the
// boxes back. One writer per kind of output node.
#pragma once

#include "pfh_internal/npu/outputs.h"

namespace pfh
{

// A tensor output (type 0) of a three-scale network: output j of the
// segment is scale j, with chn = 3 anchors x (classes + 5); the segment
// must have exactly three such outputs, grids growing. Any other tensor
// output keeps the fill pattern.
void write_yolo_scale_tensor(const OutputJob &job);
// A flat vector output (type 4): the single-vector network whose length
// fits the input size (13x13 cells of 5 anchors for a 416-wide input, or
// 7x7 cells of 2 boxes); any other length keeps the fill pattern.
void write_yolo_vector(const OutputJob &job);

} // namespace pfh
