// The display panels' shared part: a frame after the idle time without pixel
// data (postponed by more data, made by the kernel timer while the board
// idles), frames at the model's own moments, the --frames files read back
// through libpng, the error log, the entry readers and base64.
#include <gtest/gtest.h>
#include <png.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "rtos/frames.h"
#include "rtos/kernel.h"
#include "rtos/parts/panel.h"

namespace {

// A panel whose glass is one colour the test sets.
struct test_panel : hw_panel {
    uint8_t colour[3] = {0, 0, 0};
    // The buffer is packed RGB of 3 * width * height bytes, 36 for the 4 x 3 panel here, with no
    // padding between rows.
    void render(uint8_t *rgb) const override {
        for (size_t i = 0; i < (size_t)panel_width() * panel_height(); i++) {
            std::memcpy(rgb + 3 * i, colour, 3);
        }
    }
    // Adds the model's own key to the object that display_state() fills with the shared ones, so a
    // test can see both in one result.
    void state(hw_json &out) const override { out["power"] = true; }
};

std::vector<uint8_t> read_file(const std::string &path) {
    std::vector<uint8_t> out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        // A file that can't be opened reads as empty, which is how a test checks that no frame was
        // written.
        return out;
    }
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        out.insert(out.end(), buf, buf + n);
    }
    std::fclose(f);
    return out;
}

// The pixels of a PNG through libpng's reader.
std::vector<uint8_t> decode(const std::vector<uint8_t> &png, uint32_t *w, uint32_t *h) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    // libpng checks the version before it reads anything, so it is set on the zeroed struct first.
    image.version = PNG_IMAGE_VERSION;
    std::vector<uint8_t> rgb;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
        // Data that is no PNG gives an empty vector and leaves w and h as the caller set them.
        return rgb;
    }
    // Set after the header is read, this makes libpng convert whatever the file holds to three
    // bytes a pixel; PNG_IMAGE_SIZE below depends on it.
    image.format = PNG_FORMAT_RGB;
    *w = image.width;
    *h = image.height;
    rgb.resize(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    return rgb;
}

class Panel : public ::testing::Test {
protected:
    void SetUp() override {
        rtos_kernel_reset_for_test();
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
        char tmpl[] = "/tmp/panel_frames_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        rtos_frames_set_dir(dir.c_str());
    }
    void TearDown() override {
        // The panel goes first, then the frames setting, and the directory last, so nothing still
        // points at it when it is deleted.
        panel.reset();
        rtos_frames_set_dir(nullptr);
        std::system(("rm -rf " + dir).c_str());
    }
    // A registered 4 x 3 panel named [name].
    void make(const char *name) {
        hw_json j = {{"name", name}};
        hw_entry e(j, name);
        panel = std::make_unique<test_panel>();
        // A failed ASSERT leaves only make(), not the test that called it.
        ASSERT_TRUE(panel->panel_start(e, 4, 3)) << e.error();
    }
    std::string frame_file(uint32_t n) {
        char buf[32];
        // The prefix is fixed, so this finds frames only of a panel made as "tft". Numbers start
        // at 1: /tft-000001.png.
        std::snprintf(buf, sizeof buf, "/tft-%06u.png", n);
        return dir + buf;
    }
    std::string dir;
    std::unique_ptr<test_panel> panel;
};

TEST_F(Panel, AFrameFollowsTheIdleTimeAfterTheLastPixelData) {
    make("tft");
    int64_t t0 = rtos_now();
    panel->pixels_written(t0, true);
    k_busy_wait(1500);
    // More data (unchanged pixels) postpones the frame.
    panel->pixels_written(rtos_now(), false);
    int64_t last = rtos_now();
    // Now 3400 us have passed since t0 but only 1900 since the last data. An idle time counted
    // from the first write would have made its frame already; counted from the last, it ends
    // within the next 200 us.
    k_busy_wait(1900);
    EXPECT_EQ(panel->frames(), 0u);
    EXPECT_TRUE(panel->frame_pending());
    k_busy_wait(200);
    EXPECT_EQ(panel->frames(), 1u);
    EXPECT_FALSE(panel->frame_pending());
    std::vector<uint8_t> png = read_file(frame_file(1));
    ASSERT_FALSE(png.empty());
    std::string raw(png.begin(), png.end());
    // The time is searched for as decimal digits in the raw bytes, so it must be stored
    // uncompressed in the PNG.
    EXPECT_NE(raw.find(std::to_string(last + HW_PANEL_IDLE_NS)), std::string::npos) << "dated at the idle end";
    // Data that changes nothing makes no frame.
    panel->pixels_written(rtos_now(), false);
    k_busy_wait(5000);
    EXPECT_EQ(panel->frames(), 1u);
}

TEST_F(Panel, FramesMadeAtTheModelsMomentsAndTheGlassAsPng) {
    make("tft");
    panel->colour[0] = 0x12, panel->colour[1] = 0x34, panel->colour[2] = 0x56;
    panel->glass_changed(rtos_now());
    panel->frame_now(rtos_now());  // folds the pending one in
    // Long past the idle time: had frame_now() left the pending frame standing, a second one would
    // be counted here.
    k_busy_wait(5000);
    EXPECT_EQ(panel->frames(), 1u);
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb = decode(read_file(frame_file(1)), &w, &h);
    ASSERT_EQ(rgb.size(), 4u * 3 * 3);
    EXPECT_EQ(w, 4u);
    EXPECT_EQ(h, 3u);
    EXPECT_EQ(rgb[0], 0x12);
    // Byte 35 is the blue of the last of 12 pixels: 11 * 3 + 2.
    EXPECT_EQ(rgb[35], 0x56);
    // The colour changes without a call to glass_changed(), so glass_png() must render the glass
    // anew. It adds no frame either: the count below goes from 1 to 2 by frame_now() alone.
    panel->colour[1] = 0xFF;
    std::vector<uint8_t> png;
    ASSERT_TRUE(panel->glass_png(rtos_now(), &png));
    rgb = decode(png, &w, &h);
    ASSERT_EQ(rgb.size(), 36u);
    EXPECT_EQ(rgb[1], 0xFF);
    // Frames are counted without --frames too.
    rtos_frames_set_dir(nullptr);
    panel->frame_now(rtos_now());
    EXPECT_EQ(panel->frames(), 2u);
    EXPECT_TRUE(read_file(frame_file(2)).empty());
}

TEST_F(Panel, ProtocolErrorsAreCountedAndTheLastOnesKept) {
    make("tft");
    for (int i = 0; i < 40; i++) {
        panel->protocol_error(i, "unknown command 0x%02X", i);
    }
    hw_json out;
    panel->display_state(out);
    EXPECT_EQ(out["protocol_errors"], 40);
    ASSERT_EQ(out["errors"].size(), HW_PANEL_ERRORS_KEPT);
    // Errors 0 to 39 were logged and the oldest kept is number 8, so 32 remain, oldest first.
    EXPECT_EQ(out["errors"][0]["message"], "unknown command 0x08");
    EXPECT_EQ(out["errors"].back()["t_ns"], 39);
    EXPECT_EQ(out["power"], true);
    EXPECT_EQ(out["width"], 4);
    EXPECT_EQ(hw_panel_find("tft"), panel.get());
    // Destroying the panel takes its name out of the registry.
    panel.reset();
    EXPECT_EQ(hw_panel_find("tft"), nullptr);
}

TEST_F(Panel, EntryReaders) {
    // The last name is 41 characters, all of them letters or digits, so its length alone gets it
    // refused.
    struct {
        const char *name;
        bool ok;
    } names[] = {{"tft", true}, {"a.b-c_1", true}, {"../x", false}, {".hidden", false}, {"a b", false},
                 {"", false}, {"0123456789012345678901234567890123456789x", false}};
    for (auto &c : names) {
        hw_json j = {{"name", c.name}};
        // A new entry for each case, so an error from one name can't show up in the next.
        hw_entry e(j, c.name);
        test_panel p;
        EXPECT_EQ(p.panel_start(e, 1, 1), c.ok) << c.name;
        EXPECT_EQ(e.error().empty(), c.ok) << c.name;
    }
    struct {
        hw_json value;
        bool ok;
    } pairs[] = {{{10, 20}, true}, {{0, 20}, false}, {{10}, false}, {{10, 20, 30}, false}, {"10x20", false},
                 {{10.5, 20}, false}, {{10, 5000}, false}};
    for (auto &c : pairs) {
        hw_json j = {{"size", c.value}};
        hw_entry e(j, "p");
        // Left unset, and read below only when the call succeeds.
        int64_t out[2];
        EXPECT_EQ(hw_panel_read_pair(e, "size", out, 1, 4096, true), c.ok) << c.value.dump();
        if (c.ok) {
            EXPECT_EQ(out[0], 10);
            EXPECT_EQ(out[1], 20);
        } else {
            EXPECT_EQ(e.error(), "size: a list of two integers from 1 to 4096 is expected");
        }
    }
    hw_json j = hw_json::object();
    hw_entry e(j, "p");
    int64_t out[2];
    // The key is absent and not required, so the call succeeds and gives the fallbacks 3 and 4.
    EXPECT_TRUE(hw_panel_read_pair(e, "offset", out, 0, 100, false, 3, 4));
    EXPECT_EQ(out[1], 4);
    // The same absent key, now required, fails with a message of its own rather than the one about
    // the range.
    EXPECT_FALSE(hw_panel_read_pair(e, "size", out, 1, 100, true));
    EXPECT_EQ(e.error(), "missing \"size\"");
}

// The cases cover each remainder of the length by 3: one byte left over gives two padding signs,
// two give one. "f" is 0x66, whose bits 011001 and 100000 are 25 and 32, Z and g. The last case
// has bytes above 0x7F and reaches the slash, value 63.
TEST(PanelBase64, KnownVectors) {
    const char *cases[][2] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                              {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"}};
    for (auto &c : cases) {
        // The length comes from strlen, so no case can hold a zero byte.
        EXPECT_EQ(hw_base64((const uint8_t *)c[0], std::strlen(c[0])), c[1]);
    }
}

}  // namespace
