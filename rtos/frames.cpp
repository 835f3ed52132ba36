// PNG frames of the simulated displays: encoding through libpng into memory
// (its default filters and zlib level: a screen of flat colours takes a few
// kilobytes, not three bytes a pixel) and the --frames writer.
#include "rtos/frames.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string frames_dir;
bool frames_on = false;
bool write_error_reported = false;

void append_data(png_structp png, png_bytep data, png_size_t length) {
    auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void flush_nothing(png_structp) {}

// The libpng calls, in a frame of their own: libpng's error exit is a longjmp
// to here, and nothing here has a destructor.
bool encode(png_structp png, png_infop info, const uint8_t *rgb, uint32_t width, uint32_t height,
            const char *time_text, std::vector<uint8_t> *out) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_write_fn(png, out, append_data, flush_nothing);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_text text = {};
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = const_cast<char *>(RTOS_FRAME_TIME_KEY);
    text.text = const_cast<char *>(time_text);
    png_set_text(png, info, &text, 1);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; y++) {
        png_write_row(png, const_cast<png_bytep>(rgb + (size_t)y * width * 3));
    }
    png_write_end(png, info);
    return true;
}

}  // namespace

bool rtos_png_encode_rgb888(const uint8_t *rgb, uint32_t width, uint32_t height, uint64_t t_ns,
                            std::vector<uint8_t> *out) {
    out->clear();
    if (width == 0 || height == 0) {
        return false;
    }
    out->reserve(4096);
    char time_text[24];
    std::snprintf(time_text, sizeof time_text, "%llu", (unsigned long long)t_ns);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    bool ok = info != nullptr && encode(png, info, rgb, width, height, time_text, out);
    png_destroy_write_struct(&png, &info);
    if (!ok) {
        out->clear();
    }
    return ok;
}

uint8_t rtos_widen_channel(uint32_t value, unsigned bits) {
    if (bits >= 8) {
        return (uint8_t)(value >> (bits - 8));
    }
    uint32_t out = 0;
    int shift = 8 - (int)bits;
    // Repeat the value's bits from the top down until the byte is full.
    for (; shift > -(int)bits; shift -= (int)bits) {
        out |= shift >= 0 ? value << shift : value >> -shift;
    }
    return (uint8_t)out;
}

void rtos_frames_set_dir(const char *dir) {
    frames_on = dir != nullptr;
    frames_dir = dir != nullptr ? dir : "";
}

bool rtos_frames_enabled() { return frames_on; }

void rtos_frames_write(const char *name, uint32_t seq, const uint8_t *rgb, uint32_t width, uint32_t height,
                       uint64_t t_ns) {
    if (!frames_on) {
        return;
    }
    std::vector<uint8_t> png;
    char file[64];
    std::snprintf(file, sizeof file, "/%s-%06u.png", name, seq);
    std::string path = frames_dir + file;
    bool ok = rtos_png_encode_rgb888(rgb, width, height, t_ns, &png);
    FILE *f = ok ? std::fopen(path.c_str(), "wb") : nullptr;
    if (f != nullptr) {
        ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
        ok = std::fclose(f) == 0 && ok;
    } else {
        ok = false;
    }
    if (!ok && !write_error_reported) {
        write_error_reported = true;
        std::fprintf(stderr, "Error: cannot write the frame '%s': %s\n", path.c_str(), std::strerror(errno));
    }
}
