/*
 * Loads uncompressed BMP files into memory supplied by the caller, converting pixels where asked
 * and turning the file's bottom-up rows top-down. Every load by name ends in load_common, which
 * opens the file, lets load_open check and convert it, and closes it again. A load_request carries
 * what differs between the three kinds of load, so the size checks and the row loop exist once.
 * Calls ending in _bounded take the target's capacity in bytes; the others pass BMP_UNBOUNDED, and
 * their caller must know that the bitmap fits. Messages go to stdout, and results are 0 or -1 for
 * the loads.
 */
#include "media/loadbmp.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <safe_mem_lib.h>

namespace
{

// The published information header this loader parses.
constexpr uint32_t BMP_INFO_HEADER_SIZE = 40;

// The name this unit gives itself in its "no such format" line.
const char UNIT_NAME[] = "media/sample/common/loadbmp";

// The attribute lets the compiler check the arguments against the format string, as it does for
// printf.
void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Flushes after each message, so that a line is visible at once even when stdout is a pipe or a
// file, and keeps its place next to what perror writes to stderr.
void say(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    fflush(stdout);
}

// Widths {alpha, blue, green, red} of the 16-bit formats 0 to 4.
const uint8_t WIDTHS16[5][4] = {{0, 4, 4, 4}, {4, 4, 4, 4}, {0, 5, 5, 5}, {0, 5, 6, 5}, {1, 5, 5, 5}};

// Packs a table row into one word with alpha in the lowest byte, the form convert_rgb_to_16 takes
// apart again. The row {0, 5, 6, 5} becomes 0x05060500. fmt must be below 5; convert_row makes
// sure of it before calling.
uint32_t packed_widths(uint32_t fmt)
{
    const uint8_t *w = WIDTHS16[fmt];
    return static_cast<uint32_t>(w[0]) | static_cast<uint32_t>(w[1]) << 8 |
           static_cast<uint32_t>(w[2]) << 16 | static_cast<uint32_t>(w[3]) << 24;
}

// Reads at most BMP_MAX_NAME bytes, however long the string is. A name of exactly that length is
// already too long, as its terminator would not fit in a buffer of that size.
bool name_too_long(const char *name)
{
    return strnlen(name, BMP_MAX_NAME) >= BMP_MAX_NAME;
}

// One open file with its headers, read through a single descriptor.
struct bmp_file {
    FILE *fp;
    // Taken from fstat at opening; load_open uses it to refuse a pixel offset beyond the end of
    // the file.
    off_t size;
    bmp_file_header file_header;
    bmp_info info;
};

// Opens `name` (which must be a regular file: a FIFO would block and a
// directory has no bytes) and reads both headers; a failed open is reported
// with `shown`, the name the caller was given. On success fp is open.
int32_t open_bmp(const char *name, const char *shown, bmp_file *bf)
{
    memset_s(bf, sizeof *bf, 0, sizeof *bf);
    // O_NONBLOCK keeps the open itself from hanging on a FIFO before its type can be tested, and
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        say("Open file faild:%s!\n", shown);
        return -1;
    }
    // The type is asked of the open descriptor and not of the name, so the file tested is the file
    // read even if the path changes in between.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        say("Open file faild:%s!\n", shown);
        return -1;
    }
    // Once fdopen succeeds the stream owns the descriptor: the error paths above this use close,
    // those below use fclose.
    FILE *fp = fdopen(fd, "rb");
    if (fp == nullptr) {
        close(fd);
        say("Open file faild:%s!\n", shown);
        return -1;
    }
    // The two signature bytes are read along with the headers but kept out of the structs. A file
    // too short to hold all of this is reported as not being a bitmap.
    uint8_t head[2 + sizeof(bmp_file_header) + sizeof(bmp_info)];
    if (fread(head, 1, sizeof head, fp) != sizeof head || head[0] != 'B' || head[1] != 'M') {
        fclose(fp);
        say("not bitmap file\n");
        return -1;
    }
    // The bytes are copied as they lie in the file, so the structs must match its layout exactly
    // and the host must be little-endian, as BMP fields are.
    memcpy_s(&bf->file_header, sizeof bf->file_header, head + 2, sizeof bf->file_header);
    memcpy_s(&bf->info, sizeof bf->info, head + 2 + sizeof bf->file_header, sizeof bf->info);
    // Older and shorter information headers (the 12-byte one first of all)
    // lay their fields out otherwise: read as the 40-byte one they would
    // give sizes and depths from the wrong bytes.
    if (bf->info.bmp_header.bi_size < BMP_INFO_HEADER_SIZE) {
        fclose(fp);
        say("bitmap information header of %u bytes, less than %u, not supported!\n",
            static_cast<unsigned>(bf->info.bmp_header.bi_size), static_cast<unsigned>(BMP_INFO_HEADER_SIZE));
        return -1;
    }
    // Set last, so that a failed open leaves fp null with the stream already closed, and the
    // caller has to close it after success only.
    bf->fp = fp;
    bf->size = st.st_size;
    return 0;
}

// Plain widens 24-bit pixels to 4 bytes and takes no format, ex produces the requested format with
// tightly packed rows, and canvas writes into the top left of an area whose size and stride the
// caller has fixed.
enum class load_kind { plain, ex, canvas };

// A plain load ignores fmt. The capacity counts bytes from the canvas's virt_addr.
struct load_request {
    load_kind kind;
    uint32_t fmt;
    size_t capacity;
    bool u16_result; // the result must fit the 16-bit fields of a surface
};

// Depths 1 and 4 are valid BMP depths and pass here; load_open turns them away a little later with
// the message for an unsupported format.
bool bit_count_known(uint16_t bits)
{
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Row distance of a tightly packed output. For 640 pixels this gives 1280 bytes in the 16-bit
// formats, 2560 in the two true-colour ones, 160 for BMP_FMT_CLUT2 and 320 for the rest. load_open
// has refused the unusable formats before this is called.
uint32_t ex_stride(uint32_t fmt, uint32_t width)
{
    if (fmt <= BMP_FMT_ARGB1555) {
        return width * 2;
    }
    if (fmt == BMP_FMT_RGB888 || fmt == BMP_FMT_ARGB8888) {
        return width * 4;
    }
    return fmt == BMP_FMT_CLUT2 ? width / 4 : width / 2;
}

// Bytes written to each output row.
uint32_t row_bytes(const load_request &rq, uint32_t b, uint32_t width)
{
    // This must agree with what convert_row writes, because load_open uses the result to prove
    // that the rows fit. b is the source's bytes per pixel.
    if (rq.kind == load_kind::plain) {
        return width * (b < 3 ? 2 : 4);
    }
    if (b == 2 || b == 4) {
        return width * b;
    }
    if (b == 3) {
        return width * (rq.fmt <= BMP_FMT_ARGB1555 ? 2 : 4);
    }
    return rq.fmt == BMP_FMT_CLUT4 ? width / 2 : rq.fmt == BMP_FMT_CLUT2 ? width / 4 : width;
}

// Converts one file row at src into the output row at dst. room is the output stride, so a copy
// that would run into the following row is refused by memcpy_s and ends the load with -1.
int32_t convert_row(const load_request &rq, uint32_t b, uint32_t width, const uint8_t *src, uint8_t *dst,
                    uint32_t room)
{
    if (rq.kind == load_kind::plain) {
        const uint32_t o = b < 3 ? 2 : 4;
        for (uint32_t x = 0; x < width; ++x) {
            if (memcpy_s(dst + x * o, room - x * o, src + x * b, b) != 0) {
                say("copy bmp failed!line:%d\n", __LINE__);
                return -1;
            }
            // Done after the copy, so a 32-bit pixel loses its own fourth byte to 128 as well. The
            // other kinds of load keep that byte.
            if (b >= 3) {
                dst[x * o + 3] = 128;
            }
        }
        return 0;
    }
    // Pixels of 2 and 4 bytes are passed through unchanged, whatever format was requested; the
    // stride check in load_open catches a format too narrow for them.
    if (b == 2 || b == 4) {
        if (memcpy_s(dst, room, src, static_cast<size_t>(width) * b) != 0) {
            say("copy bmp failed!line:%d\n", __LINE__);
            return -1;
        }
        return 0;
    }
    if (b == 3) {
        if (rq.fmt <= BMP_FMT_ARGB1555) {
            const uint32_t widths = packed_widths(rq.fmt);
            for (uint32_t x = 0; x < width; ++x) {
                // BMP stores a pixel as blue, green, red, which is the argument order here. The
                // result is written low byte first by hand, so it does not depend on the host's
                // byte order.
                uint16_t v = convert_rgb_to_16(src[3 * x], src[3 * x + 1], src[3 * x + 2], widths);
                dst[2 * x] = static_cast<uint8_t>(v);
                dst[2 * x + 1] = static_cast<uint8_t>(v >> 8);
            }
        } else {
            for (uint32_t x = 0; x < width; ++x) {
                dst[4 * x] = src[3 * x];
                dst[4 * x + 1] = src[3 * x + 1];
                dst[4 * x + 2] = src[3 * x + 2];
                // A 24-bit source has no alpha, so the pixel is made fully opaque.
                dst[4 * x + 3] = 0xFF;
            }
        }
        return 0;
    }
    const uint32_t n = row_bytes(rq, b, width);
    // A single-pixel row in BMP_FMT_CLUT4 gives n = 0; the copy is then skipped and the row counts
    // as done.
    if (n > 0 && memcpy_s(dst, room, src, n) != 0) {
        say("copy bmp failed!line:%d\n", __LINE__);
        return -1;
    }
    return 0;
}

// Checks the open bitmap against the limits and the request, sizes the
// output, then reads and converts it row by row (the file's rows come
// bottom first). Nothing is written to the target before every check has
// passed.
int32_t load_open(bmp_file *bf, bmp_canvas *canvas, const load_request &rq)
{
    const bmp_info_header &h = bf->info.bmp_header;
    const uint32_t width = static_cast<uint32_t>(h.bi_width);
    const uint32_t offset = bf->file_header.data_offset;
    // An offset equal to the file size still passes: the load then finds no pixel data and fills
    // the target with zeros. Zero width and height must stop here, as height - 1 is used further
    // down.
    if (h.bi_bit_count > 32 || width > BMP_MAX_WIDTH || h.bi_height > BMP_MAX_HEIGHT ||
        offset > BMP_MAX_DATA_OFFSET || width == 0 || h.bi_height == 0 || !bit_count_known(h.bi_bit_count) ||
        offset < BMP_MIN_DATA_OFFSET || h.bi_planes != 1 || static_cast<off_t>(offset) > bf->size) {
        say("bmp info error!");
        return -1;
    }
    uint32_t compression = h.bi_compression;
    // A result of 0 means refused. Plain loads ask for at least 2 bytes per pixel, which shuts out
    // 8-bit palette images, while the other kinds pass 0 and accept them.
    if (check_bmp_format(h.bi_height, h.bi_bit_count, &compression, rq.kind == load_kind::plain ? 2 : 0) ==
        0) {
        return -1;
    }
    // From here on pixels are counted in whole bytes: depths 8, 16, 24 and 32 give 1 to 4, and
    // depths 1 and 4 give 0.
    const uint32_t b = h.bi_bit_count / 8;
    if (b == 0) {
        say("bitmap format not supported!\n");
        return -1;
    }
    // check_bmp_format has refused negative heights, so the cast keeps the value.
    const uint32_t height = static_cast<uint32_t>(h.bi_height);
    // A 24-bit source can be turned into a 16-bit or true-colour format but not into palette
    // indices, hence the tighter limit when b is 3.
    if (rq.kind != load_kind::plain &&
        (rq.fmt == BMP_FMT_RESERVED || rq.fmt > BMP_FMT_CLUT4 || (b == 3 && rq.fmt > BMP_FMT_ARGB8888))) {
        say("file(%s), line(%d), no such format!\n", UNIT_NAME, __LINE__);
        return -1;
    }

    uint32_t stride;
    switch (rq.kind) {
    case load_kind::plain:
        // A stride of 0 asks for packed rows; any other value is the caller's own and is tested
        // against the row length below.
        stride = canvas->stride != 0 ? canvas->stride : width * (b < 3 ? 2 : 4);
        break;
    case load_kind::ex:
        stride = ex_stride(rq.fmt, width);
        break;
    default:
        if (height > canvas->height || canvas->width < width) {
            say("Bitmap's size(%u, %u) is bigger than canvas's size(%u, %u). Load bitmap error!\n", width,
                height, canvas->width, canvas->height);
            return -1;
        }
        stride = canvas->stride;
        break;
    }
    const uint32_t written = row_bytes(rq, b, width);
    // The last row needs its written bytes and not a full stride: 4 rows of 1200 bytes placed 1280
    // apart reach 3 * 1280 + 1200 = 5040. The sum is made in 64 bits so that it cannot wrap below
    // the capacity.
    const uint64_t reach = static_cast<uint64_t>(height - 1) * stride + written;
    // Rows longer than the stride would overwrite each other. This is where a 32-bit bitmap
    // requested in a 16-bit format fails, with 4 bytes a pixel written into 2.
    if (written > stride || reach > rq.capacity) {
        say("Bitmap rows of %u bytes, %u apart, do not fit the target. Load bitmap error!\n", written,
            stride);
        return -1;
    }
    // A row of 20000 pixels at 4 bytes has a stride of 80000, which a 16-bit field would hold as
    // 14464. It is refused before any pixel is written.
    if (rq.u16_result && (width > UINT16_MAX || height > UINT16_MAX || stride > UINT16_MAX)) {
        say("bmp info error!");
        return -1;
    }

    // File rows are padded to a multiple of 4 bytes: 5 pixels of 3 bytes are 15 bytes of data in a
    // row of 16. Reading without the padding would shift each later row.
    const size_t src_row = (static_cast<size_t>(b) * width + 3) & ~static_cast<size_t>(3);
    auto *row = static_cast<uint8_t *>(calloc(1, src_row));
    if (row == nullptr) {
        say("not enough memory to malloc!\n");
        return -1;
    }
    // Held back until the checks and the allocation have succeeded, so a load refused earlier
    // leaves the caller's canvas as it was. A canvas load keeps the caller's dimensions.
    if (rq.kind != load_kind::canvas) {
        canvas->width = width;
        canvas->height = height;
        canvas->stride = stride;
    }

    // A file that ends early gives rows of zeros, reported once.
    bool short_read = fseeko(bf->fp, static_cast<off_t>(offset), SEEK_SET) != 0;
    if (short_read) {
        say("fread error!line:%d\n", __LINE__);
        perror("fread:");
    }
    auto *out = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(canvas->virt_addr));
    int32_t ret = 0;
    for (uint32_t r = 0; r < height && ret == 0; ++r) {
        if (!short_read) {
            size_t got = fread(row, 1, src_row, bf->fp);
            if (got != src_row) {
                // The bytes that did arrive are kept and just the rest of the row is cleared. A
                // short file does not change ret, so the load still reports success.
                memset_s(row + got, src_row - got, 0, src_row - got);
                short_read = true;
                say("fread error!line:%d\n", __LINE__);
                perror("fread:");
            }
        } else {
            memset_s(row, src_row, 0, src_row);
        }
        // With 3 rows, the file's rows 0, 1 and 2 go to output rows 2, 1 and 0.
        const uint32_t y = height - 1 - r;
        ret = convert_row(rq, b, width, row, out + static_cast<size_t>(y) * stride, stride);
    }
    // Reached after a failed conversion too, since the loop ends on ret and does not return.
    free(row);
    return ret;
}

// Opens a file given by name through its resolved path; a failed open
// shows the resolved path or the name as given.
int32_t open_named_bmp(const char *filename, bool show_resolved, bmp_file *bf)
{
    if (name_too_long(filename)) {
        say("file name Extra long\n");
        return -1;
    }
    char resolved[PATH_MAX];
    // Resolves links and relative parts, and fails if the file does not exist. No message is
    // printed here in that case.
    if (realpath(filename, resolved) == nullptr) {
        return -1;
    }
    return open_bmp(resolved, show_resolved ? resolved : filename, bf);
}

// The common path of the loads by name. who appears in the null-argument message only. A zero
// virt_addr is treated as a null pointer, which also covers a null buffer passed in by the surface
// functions.
int32_t load_common(const char *who, const char *filename, bmp_canvas *canvas, const load_request &rq)
{
    if (filename == nullptr || canvas == nullptr || canvas->virt_addr == 0) {
        say("%s: null ptr args!\n", who);
        return -1;
    }
    bmp_file bf;
    // The headers are read on the resolved path, as a header read of that
    // path would report it.
    if (open_named_bmp(filename, true, &bf) != 0) {
        return -1;
    }
    // The result is kept so that the file is closed on success and failure alike.
    int32_t ret = load_open(&bf, canvas, rq);
    fclose(bf.fp);
    return ret;
}

// The extension check shared by the loads by name.
int32_t check_ext(const char *filename, const char *null_line)
{
    const char *ext = get_ext_name(filename);
    if (ext == nullptr) {
        say("%s\n", null_line);
        return -1;
    }
    // The comparison is case-sensitive: "a.bmp" is accepted and "a.BMP" is refused. The file's
    // content is judged later, by its signature.
    if (strcmp(ext, "bmp") != 0) {
        say("not supported image file!\n");
        return -1;
    }
    return 0;
}

int32_t load_image_bounded(const char *filename, bmp_canvas *canvas, size_t capacity)
{
    if (check_ext(filename, "get_ext_name error!") != 0) {
        return -1;
    }
    if (load_bmp_bounded(filename, canvas, capacity) != 0) {
        say("load_bmp error!\n");
        return -1;
    }
    return 0;
}

// Calls load_common directly because load_bmp_ex_bounded has no way to pass u16_result on.
int32_t load_image_ex_bounded(const char *filename, bmp_canvas *canvas, uint32_t fmt, size_t capacity,
                              bool u16_result)
{
    if (check_ext(filename, "load_image_ex error!") != 0) {
        return -1;
    }
    if (load_common("load_bmp_ex", filename, canvas, {load_kind::ex, fmt, capacity, u16_result}) != 0) {
        say("load_bmp_ex error!\n");
        return -1;
    }
    return 0;
}

int32_t load_canvas_ex_bounded(const char *filename, bmp_canvas *canvas, uint32_t fmt, size_t capacity)
{
    if (check_ext(filename, "load_canvas_ex error!") != 0) {
        return -1;
    }
    if (load_bmp_canvas_bounded(filename, canvas, fmt, capacity) != 0) {
        say("OSD_LoadBMP error!\n");
        return -1;
    }
    return 0;
}

} // namespace

// Clears the outputs before anything else, so a failure leaves zeros in them and not old data.
// Success means a readable file with the signature and a long enough information header; size,
// depth and compression are not judged here.
int32_t get_bmp_info(const char *filename, bmp_file_header *file_header, bmp_info *info)
{
    if (file_header != nullptr) {
        memset_s(file_header, sizeof *file_header, 0, sizeof *file_header);
    }
    if (info != nullptr) {
        memset_s(info, sizeof *info, 0, sizeof *info);
    }
    if (filename == nullptr) {
        say("osd_get_bmp: filename=PF_NULL\n");
        return -1;
    }
    if (file_header == nullptr || info == nullptr) {
        say("osd_get_bmp: null ptr args!\n");
        return -1;
    }
    bmp_file bf;
    if (open_named_bmp(filename, false, &bf) != 0) {
        return -1;
    }
    *file_header = bf.file_header;
    *info = bf.info;
    fclose(bf.fp);
    return 0;
}

// Returns 1 for a usable format and 0 for a refused one, the opposite of the 0 and -1 used by the
// loads. A minimum of 0 switches the depth test off, and a null compression pointer is refused
// like a compressed file.
int32_t check_bmp_format(int32_t height, uint16_t bit_count, uint32_t *compression,
                         uint16_t min_bytes_per_pixel)
{
    if (min_bytes_per_pixel != 0 && bit_count / 8 < min_bytes_per_pixel) {
        say("bitmap format not supported!\n");
        return 0;
    }
    if (compression == nullptr || *compression != 0) {
        say("not support compressed bitmap file!\n");
        return 0;
    }
    if (height < 0) {
        say("bmp_info.bmp_header.bi_height < 0\n");
        return 0;
    }
    return 1;
}

// Keeps the top bits of each colour and packs blue lowest, then green, then red, with alpha bits
// all set at the top. With widths 5, 6, 5, blue 255, green 128 and red 0 give 31 + (32 << 5) =
// 0x041F. One alpha bit adds 0x8000.
uint16_t convert_rgb_to_16(uint8_t blue, uint8_t green, uint8_t red, uint32_t widths)
{
    const uint32_t a = widths & 0xFF, bl = (widths >> 8) & 0xFF, g = (widths >> 16) & 0xFF,
                   r = (widths >> 24) & 0xFF;
    // Keeps the shifts by 8 minus a width from going negative and the result within 16 bits.
    // Refused widths return 0, which cannot be told from a black pixel without alpha.
    if (a + bl + g + r > 16 || bl > 8 || g > 8 || r > 8) {
        return 0;
    }
    uint32_t v = (static_cast<uint32_t>(blue) >> (8 - bl)) | (static_cast<uint32_t>(green) >> (8 - g)) << bl |
                 (static_cast<uint32_t>(red) >> (8 - r)) << (bl + g);
    if (a > 0) {
        v |= ((1u << a) - 1) << (16 - a);
    }
    return static_cast<uint16_t>(v);
}

// canvas->stride is read as well as written: it gives the row distance on entry unless it is 0.
// The format in the request is a filler that plain loads do not look at.
int32_t load_bmp_bounded(const char *filename, bmp_canvas *canvas, size_t capacity)
{
    return load_common("load_bmp", filename, canvas, {load_kind::plain, 0, capacity, false});
}

int32_t load_bmp_ex_bounded(const char *filename, bmp_canvas *canvas, uint32_t color_fmt, size_t capacity)
{
    return load_common("load_bmp_ex", filename, canvas, {load_kind::ex, color_fmt, capacity, false});
}

int32_t load_bmp_canvas_bounded(const char *filename, bmp_canvas *canvas, uint32_t color_fmt, size_t capacity)
{
    return load_common("load_bmp_canvas", filename, canvas, {load_kind::canvas, color_fmt, capacity, false});
}

int32_t load_bmp(const char *filename, bmp_canvas *canvas)
{
    return load_bmp_bounded(filename, canvas, BMP_UNBOUNDED);
}

int32_t load_bmp_ex(const char *filename, bmp_canvas *canvas, uint32_t color_fmt)
{
    return load_bmp_ex_bounded(filename, canvas, color_fmt, BMP_UNBOUNDED);
}

int32_t load_bmp_canvas(const char *filename, bmp_canvas *canvas, uint32_t color_fmt)
{
    return load_bmp_canvas_bounded(filename, canvas, color_fmt, BMP_UNBOUNDED);
}

// Returns a pointer into filename, not a copy, so it is valid as long as that string is.
// "/data/img.bmp" gives "bmp", and a name ending in a dot gives an empty string.
const char *get_ext_name(const char *filename)
{
    if (filename == nullptr) {
        say("filename can't be null!");
        return nullptr;
    }
    // The extension is the file's own: a dot in a folder of the path is not
    // one ("/data.v2/nodot" has none).
    const char *dot = strrchr(filename, '.');
    const char *slash = strrchr(filename, '/');
    return dot == nullptr || (slash != nullptr && slash > dot) ? nullptr : dot + 1;
}

int32_t load_image(const char *filename, bmp_canvas *canvas)
{
    return load_image_bounded(filename, canvas, BMP_UNBOUNDED);
}

int32_t load_image_ex(const char *filename, bmp_canvas *canvas, uint32_t color_fmt)
{
    return load_image_ex_bounded(filename, canvas, color_fmt, BMP_UNBOUNDED, false);
}

int32_t load_canvas_ex(const char *filename, bmp_canvas *canvas, uint32_t color_fmt)
{
    return load_canvas_ex_bounded(filename, canvas, color_fmt, BMP_UNBOUNDED);
}

// Takes the stride from the surface but does not update it: the size of the loaded image stays in
// the local canvas and is dropped.
int32_t load_image_to_buffer(const char *filename, bmp_surface *surface, uint8_t *buffer)
{
    if (surface == nullptr) {
        say("load_bmp: null ptr args!\n");
        return -1;
    }
    bmp_canvas canvas;
    memset_s(&canvas, sizeof canvas, 0, sizeof canvas);
    canvas.stride = surface->stride;
    canvas.virt_addr = reinterpret_cast<uintptr_t>(buffer);
    return load_image(filename, &canvas);
}

// Reads color_fmt from the surface and fills in its other fields once the load has succeeded. The
// stride is the packed one for that format; a stride already in the surface is ignored.
int32_t create_surface_by_buffer_bounded(const char *filename, bmp_surface *surface, uint8_t *buffer,
                                         size_t capacity)
{
    if (surface == nullptr) {
        say("load bmp error!\n");
        return -1;
    }
    bmp_canvas canvas;
    memset_s(&canvas, sizeof canvas, 0, sizeof canvas);
    canvas.virt_addr = reinterpret_cast<uintptr_t>(buffer);
    if (load_image_ex_bounded(filename, &canvas, surface->color_fmt, capacity, true) != 0) {
        say("load bmp error!\n");
        return -1;
    }
    // The casts keep their values because the load was asked, through its last argument, to refuse
    // anything beyond 16 bits.
    surface->height = static_cast<uint16_t>(canvas.height);
    surface->width = static_cast<uint16_t>(canvas.width);
    surface->stride = static_cast<uint16_t>(canvas.stride);
    return 0;
}

int32_t create_surface_by_buffer(const char *filename, bmp_surface *surface, uint8_t *buffer)
{
    return create_surface_by_buffer_bounded(filename, surface, buffer, BMP_UNBOUNDED);
}

int32_t create_surface_by_canvas_bounded(const char *filename, bmp_surface *surface, uint64_t virt_addr,
                                         bmp_canvas_size *canvas_size, size_t capacity)
{
    // The canvas size is tested up front because it, and not the bitmap's size, ends up in the
    // surface's 16-bit fields.
    if (surface == nullptr || canvas_size == nullptr || canvas_size->width > UINT16_MAX ||
        canvas_size->height > UINT16_MAX || canvas_size->stride > UINT16_MAX) {
        say("load bmp error!\n");
        return -1;
    }
    bmp_canvas canvas;
    memset_s(&canvas, sizeof canvas, 0, sizeof canvas);
    canvas.width = canvas_size->width;
    canvas.height = canvas_size->height;
    canvas.stride = canvas_size->stride;
    canvas.virt_addr = virt_addr;
    if (load_canvas_ex_bounded(filename, &canvas, surface->color_fmt, capacity) != 0) {
        say("load bmp error!\n");
        return -1;
    }
    // The surface describes the whole canvas, so a smaller bitmap leaves the remaining canvas
    // pixels as they were.
    surface->height = static_cast<uint16_t>(canvas_size->height);
    surface->width = static_cast<uint16_t>(canvas_size->width);
    surface->stride = static_cast<uint16_t>(canvas_size->stride);
    return 0;
}

int32_t create_surface_by_canvas(const char *filename, bmp_surface *surface, uint64_t virt_addr,
                                 bmp_canvas_size *canvas_size)
{
    return create_surface_by_canvas_bounded(filename, surface, virt_addr, canvas_size, BMP_UNBOUNDED);
}
