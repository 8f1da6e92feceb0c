/*
 * Runs the YOLO v3 hardware detection and returns its result as exit status.
 */
#include <cstdio>

#include "app/sample_vis_npu_yolov3.h"

int main(void)
{
    printf("-------------[][%s][]--------------- \n", "main");
    return sample_vis_npu_yolov3_detect_out_hw_run();
}
