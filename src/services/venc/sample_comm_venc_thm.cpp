// The thumbnail embedded in a JPEG file: the bytes from the last start marker
// before the first end marker that follows a start, to that end marker.
#include <climits>
#include <cstdlib>
#include <safe_str_lib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "services/venc/sample_comm_venc.h"
#include "services/venc/sample_comm_venc_file.h"

namespace
{

// The limit is inclusive: a thumbnail of exactly 65536 bytes is still accepted.
constexpr long MAX_THM_SIZE = 65536;
constexpr size_t PATH_LEN = 128;

// The held thumbnail: from a successful extraction to the next save.
uint8_t *g_thm_buf = PF_NULL;
// Goes with `g_thm_buf`: the two change together, and the length is 0 whenever nothing is held.
uint32_t g_thm_len = 0;

// Freeing a null pointer does nothing, so this may run before the first extraction or twice in a
// row.
void drop_held(void)
{
    free(g_thm_buf);
    g_thm_buf = PF_NULL;
    g_thm_len = 0;
}

// Positions of the thumbnail's start and end markers; end is 0 when none.
void scan_markers(FILE *f, long *start, long *end)
{
    int prev = EOF;
    int ch;
    long pos = 0;
    // Set by the first start marker; until then an end marker is noted but does not stop the scan.
    bool inside = false;
    *start = 0;
    *end = 0;
    // `pos` is the index of `ch`, so a marker begins at `pos - 1` and ends just before `pos + 1`.
    // With starts at 0 and 100 and an end marker at 5000, the result is start 100, end 5002: 4902
    // bytes, both markers included.
    while ((ch = getc(f)) != EOF) {
        if (prev == 0xFF && ch == 0xD8) {
            *start = pos - 1;
            inside = true;
        } else if (prev == 0xFF && ch == 0xD9) {
            *end = pos + 1;
            if (inside) {
                return;
            }
        }
        prev = ch;
        ++pos;
    }
}

// Opens `path` for reading without waiting on a FIFO's writer; anything but
// a regular file is refused.
FILE *open_regular(const char *path)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return PF_NULL;
    }
    struct stat st;
    FILE *f = PF_NULL;
    // The type is read from the open descriptor, not the path, so it describes the very file that
    // will be read.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const int flags = fcntl(fd, F_GETFL);
        if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
            f = fdopen(fd, "rb");
        }
    }
    // Catches a refused file type, a failed fcntl and a failed fdopen alike. On success the stream
    // owns the descriptor and fclose closes it.
    if (f == PF_NULL) {
        close(fd);
    }
    return f;
}

// Closes `f`, so the caller must not touch it afterwards; other resources, such as the read
// buffer, stay the caller's to free.
int fail(FILE *f, const char *text)
{
    printf("%s\n", text);
    fflush(stdout);
    fclose(f);
    return -1;
}

} // namespace

int32_t sample_comm_venc_extract_thm(const char *path, uint32_t *len)
{
    char real[PATH_MAX];
    if (realpath(path, real) == PF_NULL) {
        printf("file %s error!\n", path);
        fflush(stdout);
        return -1;
    }
    FILE *f = open_regular(real);
    if (f == PF_NULL) {
        printf("file %s not exist!\n", real);
        fflush(stdout);
        return -1;
    }
    struct stat sb;
    if (fstat(fileno(f), &sb) != 0) {
        return fail(f, "file size unknown!");
    }
    long start;
    long end;
    scan_markers(f, &start, &end);
    long size = end - start;
    // A start found after the last end marker also lands here: the bytes FF D9 FF D8 give end 2
    // and start 2, size 0.
    if (size <= 0) {
        return fail(f, "get .thm 11 fail!");
    }
    if (size > MAX_THM_SIZE) {
        return fail(f, "thm is too large than MAX_THM_SIZE, get .thm 22 fail!");
    }
    // Without an embedded picture the scan spans the main image itself, from 0 to the file's end,
    // and that is no thumbnail.
    if (size >= sb.st_size) {
        return fail(f, "NO DCF info, get .thm 33 fail!");
    }
    uint8_t *buf = static_cast<uint8_t *>(malloc(static_cast<size_t>(size)));
    if (buf == PF_NULL) {
        return fail(f, "memory malloc fail!");
    }
    // Stays 0 when the seek fails, so that case takes the short-read path below.
    size_t got = 0;
    if (fseek(f, start, SEEK_SET) == 0) {
        got = fread(buf, 1, static_cast<size_t>(size), f);
    }
    *len = static_cast<uint32_t>(got);
    if (got != static_cast<size_t>(size)) {
        free(buf);
        return fail(f, "fread fail!");
    }
    // The old thumbnail is dropped only once the new one is complete; a failed extraction leaves
    // it held.
    drop_held();
    g_thm_buf = buf;
    g_thm_len = static_cast<uint32_t>(size);
    fclose(f);
    return 0;
}

int32_t sample_comm_venc_save_thm(const char *src_path, const char *unused, const char *dst_path)
{
    (void)unused;
    char src[PATH_LEN];
    char dst[PATH_LEN];
    int n = snprintf_s(src, sizeof src, "%s", src_path);
    if (n < 0 || static_cast<size_t>(n) >= sizeof src) {
        return -1;
    }
    n = snprintf_s(dst, sizeof dst, "%s", dst_path);
    if (n < 0 || static_cast<size_t>(n) >= sizeof dst) {
        return -1;
    }
    uint32_t len = 0;
    if (sample_comm_venc_extract_thm(src, &len) != 0 || len == 0) {
        printf("fail to get thm\n");
        fflush(stdout);
        return -1;
    }
    // Created only after the extraction has succeeded, so a source without a thumbnail does not
    // touch the destination.
    FILE *f = sample_comm_venc_create_file(dst, "w");
    if (f == PF_NULL) {
        printf("file to create file %s\n", dst);
        fflush(stdout);
        return -1;
    }
    bool failed = false;
    uint32_t written = 0;
    // A short write continues from where it stopped; only a write of nothing ends the loop early.
    while (written < g_thm_len) {
        size_t w = fwrite(g_thm_buf + written, 1, g_thm_len - written, f);
        if (w < 1) {
            printf("fail to wirte file, rtn=%d\n", static_cast<int>(w));
            fflush(stdout);
            failed = true;
            break;
        }
        written += static_cast<uint32_t>(w);
    }
    // Bytes still buffered that cannot be written show only here.
    if (fclose(f) != 0 && !failed) {
        printf("fail to wirte file, rtn=%d\n", -1);
        fflush(stdout);
        failed = true;
    }
    drop_held();
    return failed ? -1 : 0;
}
