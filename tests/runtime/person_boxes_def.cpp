// The person list normally lives in the application's unit; the runtime's
// tests link this definition instead of the application.
#include "common/person_box.h"

person_box personBoxes[PERSON_BOX_MAX_NUM];
int32_t people_count = 0;
