// File and thread helpers shared by the stream-saving and thumbnail code.
#pragma once

#include <cstdint>
#include <cstdio>

// Creates (or truncates) `name` for writing with owner read and write only,
// never through a symbolic link, and opens it as a stream with `mode`;
// null on failure.
FILE *sample_comm_venc_create_file(const char *name, const char *mode);

// The current directory resolves to an absolute path.
bool sample_comm_venc_cwd_resolves(void);

// Names the calling thread; names past the system's 15 characters are cut.
void sample_comm_venc_name_thread(const char *name);

struct venc_stream;

// Writes each pack's payload and flushes the file after it, as
// sample_comm_venc_write_packs does; 0 only when every byte reached the file,
// -1 after a short write or a failed flush (the stream's error state is
// cleared, so that a later write may succeed again).
int32_t sample_comm_venc_write_packs_all(FILE *file, const venc_stream *stream);
