// The supervisor's display terminal: the worked layouts, the scale edge at 120
// columns, FERROLODE_TERMINAL_SCALE, tile buffer widths, sizes that leave it
// stopped, the font choice with its fallbacks, console output reaching the
// terminal, and the status bar's display pass fitting its row.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "drive_fixture.h"
#include "py/buildinfo.h"
#include "py/objtype.h"
#include "shared-module/supervisor/StatusBar.h"
#include "supervisor/shared/display.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/status_bar.h"
#include "supervisor/shared/terminal_font.h"

namespace {

std::string fixture(const char *name) {
    std::ifstream f(std::string(KR_SOURCE_DIR) + "/tests/fonts/" + name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

displayio_tilegrid_t &scroll() { return supervisor_terminal_scroll_area_text_grid; }
displayio_tilegrid_t &status() { return supervisor_terminal_status_bar_text_grid; }

class DisplayTerminal : public drive::Env {
protected:
    void SetUp() override {
        drive::Env::SetUp();
        supervisor_stop_terminal();
        supervisor_vfs_unlink(filesystem_ferrolode(), "/settings.toml");
        supervisor_vfs_unlink(filesystem_ferrolode(), "/fonts/terminal.lvfontbin");
        supervisor_vfs_unlink(filesystem_ferrolode(), "/fonts/other.bin");
        supervisor_vfs_mkdir(filesystem_ferrolode(), "/fonts", 0);
    }
    void TearDown() override {
        supervisor_stop_terminal();
        drive::Env::TearDown();
    }
    static void restart(uint16_t w, uint16_t h) {
        supervisor_stop_terminal();
        supervisor_start_terminal(w, h);
    }
    static uint32_t bytes_per_cell() {
        return (uint32_t)((uint8_t *)scroll().tiles - (uint8_t *)status().tiles) / scroll().width_in_tiles;
    }
    // The scroll area's row under the cursor as text (built-in font tiles).
    static std::string cursor_row() {
        std::string s;
        for (uint16_t x = 0; x < scroll().width_in_tiles; x++) {
            s += (char)(32 + common_hal_displayio_tilegrid_get_tile(&scroll(), x, supervisor_terminal.cursor_y));
        }
        return s;
    }
    static std::string status_text() {
        std::string s;
        for (uint16_t x = 0; x < status().width_in_tiles; x++) {
            s += (char)(32 + common_hal_displayio_tilegrid_get_tile(&status(), x, 0));
        }
        return s;
    }
};

TEST_F(DisplayTerminal, WorkedLayouts) {
    struct {
        uint16_t w, h, scale, cols, rows, status_cells;
        int16_t status_x, scroll_x, scroll_y;
        uint32_t buffer;
    } cases[] = {
        {320, 240, 1, 53, 19, 51, 14, 2, 12, 2120},
        {240, 240, 1, 40, 19, 37, 18, 0, 12, 1600},
        {128, 64, 1, 21, 4, 19, 14, 2, 16, 105},
        {1280, 720, 2, 106, 29, 104, 16, 4, 12, 6360},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        restart(c.w, c.h);
        ASSERT_TRUE(supervisor_terminal_started());
        EXPECT_EQ(ferrolite_splash.scale, c.scale);
        EXPECT_EQ(status().width_in_tiles, c.status_cells);
        EXPECT_EQ(status().height_in_tiles, 1);
        EXPECT_EQ(status().x, c.status_x);
        EXPECT_EQ(status().y, 0);
        EXPECT_EQ(scroll().width_in_tiles, c.cols);
        EXPECT_EQ(scroll().height_in_tiles, c.rows);
        EXPECT_EQ(scroll().x, c.scroll_x);
        EXPECT_EQ(scroll().y, c.scroll_y);
        EXPECT_EQ(c.cols * (c.rows + 1) * bytes_per_cell(), c.buffer);
        EXPECT_EQ(scroll().tiles_in_bitmap, 95);
        EXPECT_EQ(scroll().top_left_y, 1);  // a new terminal: the cursor's row is the bottom line
        EXPECT_EQ(supervisor_terminal.scroll_area, &scroll());
        EXPECT_EQ(supervisor_terminal.status_bar, &status());
    }
    // Starting again without a stop changes nothing.
    void *tiles = scroll().tiles;
    supervisor_start_terminal(320, 240);
    EXPECT_EQ(scroll().tiles, tiles);
    EXPECT_EQ(scroll().width_in_tiles, 106);
}

TEST_F(DisplayTerminal, ScaleEdgeAndSetting) {
    restart(720, 240);
    EXPECT_EQ(ferrolite_splash.scale, 1);
    EXPECT_EQ(scroll().width_in_tiles, 120);
    restart(726, 240);
    EXPECT_EQ(ferrolite_splash.scale, 2);
    EXPECT_EQ(scroll().width_in_tiles, 60);
    write_file("/settings.toml", "FERROLODE_TERMINAL_SCALE = 3\n");
    restart(320, 240);
    EXPECT_EQ(ferrolite_splash.scale, 3);
    EXPECT_EQ(scroll().width_in_tiles, 17);
    EXPECT_EQ(scroll().height_in_tiles + 1, 6);
    for (const char *bad : {"FERROLODE_TERMINAL_SCALE = 0\n", "FERROLODE_TERMINAL_SCALE = -2\n"}) {
        write_file("/settings.toml", bad);
        restart(320, 240);
        EXPECT_EQ(ferrolite_splash.scale, 1) << bad;
        EXPECT_EQ(scroll().width_in_tiles, 53) << bad;
    }
}

TEST_F(DisplayTerminal, CellWidthsAndSizesThatStayStopped) {
    restart(90, 204);  // 15 x 17 = 255 cells
    ASSERT_TRUE(supervisor_terminal_started());
    EXPECT_EQ(bytes_per_cell(), 1u);
    restart(96, 192);  // 16 x 16 = 256 cells
    EXPECT_EQ(bytes_per_cell(), 2u);
    restart(19, 24);  // one status cell beside the mascot
    EXPECT_TRUE(supervisor_terminal_started());
    EXPECT_EQ(status().width_in_tiles, 1);
    for (auto [w, h] : {std::pair<uint16_t, uint16_t>{18, 24}, {0, 0}, {65535, 65535}}) {
        restart(w, h);
        EXPECT_FALSE(supervisor_terminal_started()) << w << " x " << h;
        EXPECT_EQ(supervisor_terminal.scroll_area, nullptr);
        const char text[] = "dropped\r\n";
        EXPECT_EQ(serial_write_substring(text, sizeof(text) - 1), sizeof(text) - 1);
    }
}

TEST_F(DisplayTerminal, ConsoleOutputReachesTheTerminal) {
    restart(320, 240);
    const char text[] = "hello";
    EXPECT_EQ(serial_write_substring(text, 5), 5u);
    EXPECT_EQ(cursor_row().substr(0, 6), "hello ");
    bool was = serial_display_write_disable(true);
    EXPECT_EQ(serial_write_substring("XY", 2), 2u);
    serial_display_write_disable(was);
    EXPECT_EQ(cursor_row().substr(0, 6), "hello ");
    EXPECT_EQ(supervisor_terminal.cursor_x, 5);
    supervisor_stop_terminal();
    EXPECT_EQ(serial_write_substring("more", 4), 4u);
    EXPECT_EQ(scroll().tiles, nullptr);
}

TEST_F(DisplayTerminal, StatusRowFitsTheRelease) {
    shared_module_supervisor_status_bar_init(&shared_module_supervisor_status_bar_obj);
    restart(320, 240);
    supervisor_status_bar_update();
    std::string wide = status_text();
    EXPECT_NE(wide.find(KR_RELEASE_TEXT), std::string::npos) << wide;
    EXPECT_EQ(supervisor_terminal.status_x, 0);  // the title's end put the cursor home
    EXPECT_EQ(supervisor_terminal.in_osc_command, false);
    // A row of one cell cannot hold the title: it ends in ".." in its last two cells... of which
    // it has one; two cells hold exactly "..".
    restart(25, 24);
    ASSERT_EQ(status().width_in_tiles, 2);
    supervisor_status_bar_update();
    EXPECT_EQ(status_text(), "..");
    // Switching the display title off blanks the row.
    shared_module_supervisor_status_bar_set_display(&shared_module_supervisor_status_bar_obj, false);
    EXPECT_EQ(status_text(), "  ");
    shared_module_supervisor_status_bar_set_display(&shared_module_supervisor_status_bar_obj, true);
}

TEST_F(DisplayTerminal, FontChoiceAndFallback) {
    // No file: the built-in font.
    restart(320, 240);
    EXPECT_EQ(supervisor_terminal.font, KR_OBJ_FROM_PTR(&supervisor_terminal_font));
    // The default file: DejaVu Sans Mono 16 px, cells of its advance.
    write_file("/fonts/terminal.lvfontbin", fixture("mono16_b4.bin"));
    restart(320, 240);
    ASSERT_TRUE(kr_obj_is_type(supervisor_terminal.font, &lvfontio_ondiskfont_type));
    auto *f = (lvfontio_ondiskfont_t *)KR_OBJ_TO_PTR(supervisor_terminal.font);
    uint16_t gw = 0, gh = 0;
    common_hal_lvfontio_ondiskfont_get_dimensions(f, &gw, &gh);
    EXPECT_EQ(scroll().tile_width, gw);
    EXPECT_EQ(scroll().tile_height, gh);
    EXPECT_EQ(scroll().width_in_tiles, 320 / gw);
    EXPECT_EQ(scroll().bitmap, common_hal_lvfontio_ondiskfont_get_bitmap(f));
    EXPECT_EQ(scroll().tiles_in_bitmap, f->max_glyphs);
    EXPECT_EQ(serial_write_substring("Hi", 2), 2u);
    EXPECT_EQ(supervisor_terminal.cursor_x, 2);
    // A setting naming a missing file: the default file still.
    write_file("/settings.toml", "FERROLODE_TERMINAL_FONT = \"/fonts/other.bin\"\n");
    restart(320, 240);
    EXPECT_TRUE(kr_obj_is_type(supervisor_terminal.font, &lvfontio_ondiskfont_type));
    // A setting naming an unusable file (8 bits per pixel, a cut file): the built-in font.
    for (const char *name : {"mono12_b8.bin", "mono16_default.bin"}) {
        write_file("/fonts/other.bin", fixture(name));
        restart(320, 240);
        EXPECT_EQ(supervisor_terminal.font, KR_OBJ_FROM_PTR(&supervisor_terminal_font)) << name;
        EXPECT_EQ(scroll().tile_width, 6) << name;
        EXPECT_EQ(scroll().bitmap, KR_OBJ_FROM_PTR(&supervisor_terminal_font_bitmap)) << name;
    }
    // The setting's own font.
    write_file("/fonts/other.bin", fixture("wide12.bin"));
    restart(320, 240);
    ASSERT_TRUE(kr_obj_is_type(supervisor_terminal.font, &lvfontio_ondiskfont_type));
    EXPECT_EQ(scroll().tile_width, 6);
    EXPECT_EQ(scroll().bitmap, common_hal_lvfontio_ondiskfont_get_bitmap(
                                   (lvfontio_ondiskfont_t *)KR_OBJ_TO_PTR(supervisor_terminal.font)));
}

}  // namespace
