// The application's globals, which the frame loop's unit defines in the
// program; these tests link the drawing units alone.
#include "common/person_box.h"

person_box personBoxes[PERSON_BOX_MAX_NUM];
int32_t people_count;
float width_scale;
float height_scale;
