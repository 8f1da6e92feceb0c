/*
 * Holds the one shared person list and its count, empty at start.
 */
#include "common/person_box.h"

person_box personBoxes[PERSON_BOX_MAX_NUM];
int32_t people_count = 0;
