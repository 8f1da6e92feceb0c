// Writes the loader's seed corpus into the directory named by argv[1]: the
// builder's seed models (each also with one word of its loaded record
// changed), and models with prior boxes in the shapes the
// set-up meets (one segment or the second of three, with and without
// variances), each also with every prior-box fault the target can choose
// (the reserved byte 5, which the parser never reads, holds the choice).
#include <cstdio>
#include <algorithm>
#include <fstream>
#include <string>

#include "nmf/nmf_builder.h"

namespace
{

bool write(const std::string &path, const std::vector<uint8_t> &img)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(img.data()), static_cast<std::streamsize>(img.size()));
    if (!f) {
        fprintf(stderr, "load_model_seeds: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: load_model_seeds <dir>\n");
        return 2;
    }
    const std::string dir = argv[1];
    for (const auto &[name, d] : nmf::seed_descs()) {
        std::vector<uint8_t> img = nmf::build(d);
        if (!write(dir + "/" + name + ".nmf", img)) {
            return 1;
        }
        // The same model with one word of its loaded record changed (low
        // bits 6 of byte 5; the last three bytes choose the word and value).
        img[5] = static_cast<uint8_t>((img[5] & ~7) | 6);
        const uint8_t tails[4][3] = {{0, 4, 0}, {0, 6, 4}, {0, 9, 7}, {0, 12, 11}};
        for (int k = 0; k < 4 && img.size() >= 3; ++k) {
            std::copy(tails[k], tails[k] + 3, img.end() - 3);
            if (!write(dir + "/" + name + "_changed" + std::to_string(k) + ".nmf", img)) {
                return 1;
            }
        }
    }
    std::vector<std::pair<std::string, nmf::Desc>> priors;
    {
        nmf::Desc d = nmf::minimal_desc();
        d.segs[0].proposal_flag = 0x30;
        d.segs[0].prior_box = {6, 6};
        priors.emplace_back("prior_box_var", d);
    }
    {
        nmf::Desc d = nmf::multi_desc();
        d.segs[1].proposal_flag |= 0x10;
        d.segs[1].prior_box = {3, 0};
        priors.emplace_back("prior_box_seg1", d);
    }
    {
        nmf::Desc d = nmf::minimal_desc();
        d.segs[0].proposal_flag = 0x10;
        d.segs[0].prior_box = {4, 0};
        priors.emplace_back("prior_box", d);
    }
    {
        // A count whose descriptor stride cannot be written in 32 bits: no
        // set-up can give such a segment prior boxes.
        nmf::Desc d = nmf::minimal_desc();
        d.segs[0].proposal_flag = 0x10;
        d.segs[0].prior_box = {0x40000001u, 0};
        priors.emplace_back("prior_box_huge_count", d);
    }
    constexpr unsigned kPriorFaults = 12; // the target's PriorFault count
    for (const auto &[name, d] : priors) {
        std::vector<uint8_t> img = nmf::build(d);
        for (unsigned f = 0; f <= kPriorFaults; ++f) {
            img[5] = static_cast<uint8_t>(f << 3 | (img[5] & 7) % 7); // the checksum stays repaired
            std::string n = f == kPriorFaults ? name + "_set" : name + "_fault" + std::to_string(f);
            if (!write(dir + "/" + n + ".nmf", img)) {
                return 1;
            }
        }
    }
    return 0;
}
