// The stream sender's steps, apart from its thread so that one pass over a
// file can be driven on its own.
#pragma once

#include <cstdint>
#include <cstdio>

#include "services/vdec/sample_comm_vdec.h"

// Where the sender is in its file, and how many of its sends the channel
// refused (the first refusal is said, the rest counted).
struct vdec_send_state {
    uint64_t offset;
    uint64_t pts;
    uint32_t refusals;
};

// What one step asks of the sender's loop.
enum vdec_send_step : uint32_t {
    VDEC_SEND_GO_ON = 0,
    VDEC_SEND_END = 1, // end of a file that is not looped, or nothing to loop
};

// Opens the resolved path for reading without blocking on a FIFO's open;
// anything but a regular file is refused. nullptr with the line printed.
FILE *sample_comm_vdec_open_stream_file(uint32_t chn, const char *resolved, const char *shown);

// One packet: read at the offset (rewinding a looped file at its end),
// cut it, send it, retry a refused send while the sender runs.
vdec_send_step sample_comm_vdec_send_one(vdec_thread_param *p, FILE *fp, uint8_t *buf, vdec_send_state *st);
