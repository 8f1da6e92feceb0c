// The HDMI output: a client that is initialised, opened (the platform runs
// its own event thread while open), given attributes, started and stopped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pf/errors.h"
#include "pf/types.h"

constexpr uint32_t PF_HDMI_MAX_ID = 1;

struct hdmi_attr {
    uint32_t word[8];
};
static_assert(sizeof(hdmi_attr) == 32, "hdmi_attr is 32 bytes");

enum hdmi_attr_word : uint32_t {
    HDMI_ATTR_WORD_ENABLE = 0,
    HDMI_ATTR_WORD_VIDEO_FORMAT = 1,
    HDMI_ATTR_WORD_DEEP_COLOR = 2,
    HDMI_ATTR_WORD_AUDIO_ENABLE = 3,
    HDMI_ATTR_WORD_SAMPLE_RATE = 4, // audio sample-rate code
    HDMI_ATTR_WORD_BIT_WIDTH = 5,   // audio bit-width code
};

int32_t pf_mpi_hdmi_init(void);
int32_t pf_mpi_hdmi_deinit(void);
int32_t pf_mpi_hdmi_open(uint32_t id);
int32_t pf_mpi_hdmi_close(uint32_t id);
int32_t pf_mpi_hdmi_get_attr(uint32_t id, hdmi_attr *attr);
int32_t pf_mpi_hdmi_set_attr(uint32_t id, const hdmi_attr *attr);
int32_t pf_mpi_hdmi_start(uint32_t id);
int32_t pf_mpi_hdmi_stop(uint32_t id);
