// File and thread helpers shared by the stream-saving and thumbnail code.
#pragma once

#include <cstdio>

// Creates (or truncates) `name` for writing with owner read and write only,
// never through a symbolic link, and opens it as a stream with `mode`;
// null on failure.
FILE *sample_comm_venc_create_file(const char *name, const char *mode);

// The current directory resolves to an absolute path.
bool sample_comm_venc_cwd_resolves(void);

// Names the calling thread; names past the system's 15 characters are cut.
void sample_comm_venc_name_thread(const char *name);
