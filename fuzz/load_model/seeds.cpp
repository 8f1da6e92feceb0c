// Writes the loader's seed corpus into the directory named by argv[1].
#include <cstdio>
#include <fstream>
#include <string>

#include "nmf/nmf_builder.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: load_model_seeds <dir>\n");
        return 2;
    }
    for (const auto &[name, d] : nmf::seed_descs()) {
        const std::vector<uint8_t> img = nmf::build(d);
        std::ofstream f(std::string(argv[1]) + "/" + name + ".nmf", std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char *>(img.data()), static_cast<std::streamsize>(img.size()));
        if (!f) {
            fprintf(stderr, "load_model_seeds: cannot write %s\n", name.c_str());
            return 1;
        }
    }
    return 0;
}
