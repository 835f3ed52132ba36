// The display frames' PNG encoding: pixels and the simulated-time text read
// back through libpng's reader, channel widening by bit replication, and the
// --frames writer's file names.
#include <gtest/gtest.h>
#include <png.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rtos/frames.h"

namespace {

struct Decoded {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
    std::string time_text;
};

// Reads [png] with libpng's own reader (an independent path: the reader
// checks every chunk's CRC and the zlib stream).
Decoded decode(const std::vector<uint8_t> &png) {
    Decoded d;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
    image.format = PNG_FORMAT_RGB;
    d.width = image.width;
    d.height = image.height;
    d.rgb.resize(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, d.rgb.data(), 0, nullptr));
    // The tEXt chunk: keyword, NUL, text, in the raw stream.
    std::string raw(png.begin(), png.end());
    size_t at = raw.find(std::string("tEXt") + RTOS_FRAME_TIME_KEY);
    if (at != std::string::npos) {
        uint32_t len = (uint8_t)raw[at - 4] << 24 | (uint8_t)raw[at - 3] << 16 | (uint8_t)raw[at - 2] << 8 |
                       (uint8_t)raw[at - 1];
        size_t text = at + 4 + std::strlen(RTOS_FRAME_TIME_KEY) + 1;
        d.time_text = raw.substr(text, at + 4 + len - text);
    }
    return d;
}

TEST(RtosFrames, EncodesPixelsAndTime) {
    const uint32_t w = 7, h = 3;
    std::vector<uint8_t> rgb(w * h * 3);
    for (size_t i = 0; i < rgb.size(); i++) {
        rgb[i] = (uint8_t)(i * 37 + 11);
    }
    std::vector<uint8_t> png;
    ASSERT_TRUE(rtos_png_encode_rgb888(rgb.data(), w, h, 123456789012ull, &png));
    Decoded d = decode(png);
    EXPECT_EQ(d.width, w);
    EXPECT_EQ(d.height, h);
    EXPECT_EQ(d.rgb, rgb);
    EXPECT_EQ(d.time_text, "123456789012");
    EXPECT_FALSE(rtos_png_encode_rgb888(rgb.data(), 0, h, 0, &png));
    EXPECT_TRUE(png.empty());
}

// A screen of flat colours (a 240 x 240 panel: a background, a bar, a box)
// compresses to a few kilobytes; stored, it would be three bytes a pixel.
// Noise, which no filter helps, still reads back exactly.
TEST(RtosFrames, CompressesFlatScreens) {
    const uint32_t w = 240, h = 240;
    std::vector<uint8_t> rgb(w * h * 3);
    for (uint32_t y = 0; y < h; y++) {
        for (uint32_t x = 0; x < w; x++) {
            uint8_t *p = &rgb[(y * w + x) * 3];
            bool bar = y >= 20 && y < 44, box = x >= 60 && x < 180 && y >= 100 && y < 200;
            p[0] = box ? 0xFF : bar ? 0x20 : 0x00;
            p[1] = box ? 0xA0 : bar ? 0x20 : 0x30;
            p[2] = box ? 0x00 : bar ? 0xFF : 0x60;
        }
    }
    std::vector<uint8_t> png;
    ASSERT_TRUE(rtos_png_encode_rgb888(rgb.data(), w, h, 1, &png));
    EXPECT_LT(png.size(), 4096u);
    EXPECT_EQ(decode(png).rgb, rgb);
    uint32_t seed = 12345;
    for (auto &b : rgb) {
        seed = seed * 1103515245u + 12345u;
        b = (uint8_t)(seed >> 24);
    }
    ASSERT_TRUE(rtos_png_encode_rgb888(rgb.data(), w, h, 1, &png));
    EXPECT_EQ(decode(png).rgb, rgb);
}

TEST(RtosFrames, WidensByBitReplication) {
    struct Case {
        uint32_t value;
        unsigned bits;
        uint8_t widened;
    } cases[] = {
        {0x1F, 5, 0xFF}, {0x10, 5, 0x84}, {0x01, 5, 0x08}, {0x3F, 6, 0xFF}, {0x20, 6, 0x82},
        {1, 1, 0xFF},    {0, 1, 0x00},    {2, 2, 0xAA},    {5, 3, 0xB6},    {0xA, 4, 0xAA},
        {0xAB, 8, 0xAB}, {0, 5, 0x00},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(rtos_widen_channel(c.value, c.bits), c.widened) << c.value << " of " << c.bits << " bits";
    }
}

TEST(RtosFrames, WriterNamesFilesBySequence) {
    char dir[] = "/tmp/frames_testXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    rtos_frames_set_dir(dir);
    uint8_t rgb[3] = {1, 2, 3};
    rtos_frames_write("tft", 42, rgb, 1, 1, 5);
    rtos_frames_set_dir(nullptr);
    rtos_frames_write("tft", 43, rgb, 1, 1, 5);
    std::string path = std::string(dir) + "/tft-000042.png";
    FILE *f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> png(4096);
    png.resize(std::fread(png.data(), 1, png.size(), f));
    std::fclose(f);
    Decoded d = decode(png);
    EXPECT_EQ(d.rgb, std::vector<uint8_t>({1, 2, 3}));
    EXPECT_EQ(d.time_text, "5");
    EXPECT_EQ(std::fopen((std::string(dir) + "/tft-000043.png").c_str(), "rb"), nullptr);
    std::remove(path.c_str());
    rmdir(dir);
}

}  // namespace
