// vornel_demo_data <run dir>: writes the detector's models, the sample images
// and "bg.jpg" into a run directory.
#include <cstdio>

#include "demo_data/demo_data.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: vornel_demo_data <run dir>\n");
        return 2;
    }
    return demo::write_run_dir(argv[1]) ? 0 : 1;
}
