// The text terminal: glyph lookup and uses, drawing into the two grids, the
// byte-stream parser (controls, CSI K/D/J/H, title sequences) and scrolling.
#include "shared-module/terminalio/Terminal.h"

#include "shared-module/fontio/BuiltinFont.h"
#include "shared-module/lvfontio/OnDiskFont.h"

namespace {

constexpr uint16_t NO_TILE = 0xFFFF;
constexpr uint8_t ESC = 27;

bool is_ondisk(kr_obj_t font) {
    return font != KR_OBJ_NULL && kr_obj_is_type(font, &lvfontio_ondiskfont_type);
}

lvfontio_ondiskfont_t *ondisk(kr_obj_t font) { return (lvfontio_ondiskfont_t *)KR_OBJ_TO_PTR(font); }

// Drops the use that the cell (x, y) holds (on-disk fonts only); true when
// one was dropped.
bool release_current_glyph(displayio_tilegrid_t *grid, kr_obj_t font, uint16_t x, uint16_t y) {
    if (!is_ondisk(font)) {
        return false;
    }
    uint16_t tile = common_hal_displayio_tilegrid_get_tile(grid, x, y);
    return lvfontio_ondiskfont_release_glyph_counted(ondisk(font), tile);
}

void wrap_cursor(uint16_t width, uint16_t height, uint16_t *x, uint16_t *y) {
    if (*x >= width) {
        *y = (uint16_t)(*y + 1);
        *x = (uint16_t)(*x % width);
    }
    if (*y >= height) {
        *y = (uint16_t)(*y % height);
    }
}

struct grid_cursor_t {
    displayio_tilegrid_t *grid;
    uint16_t *x;
    uint16_t *y;
};

grid_cursor_t grid_of(terminalio_terminal_obj_t *self, bool status_bar) {
    if (status_bar) {
        return {self->status_bar, &self->status_x, &self->status_y};
    }
    return {self->scroll_area, &self->cursor_x, &self->cursor_y};
}

// Puts [tile] at the cursor and advances it, wrapping within the grid.
void put(const grid_cursor_t &g, uint16_t tile) {
    common_hal_displayio_tilegrid_set_tile(g.grid, *g.x, *g.y, tile);
    *g.x = (uint16_t)(*g.x + 1);
    wrap_cursor(g.grid->width_in_tiles, g.grid->height_in_tiles, g.x, g.y);
}

void scroll_check(terminalio_terminal_obj_t *self, uint16_t *start_y);

// Draws one character at the chosen grid's cursor. [start_y]: the write's row
// at its last scroll check, given for the scroll area's printable characters,
// so a full-width glyph padded at the end of the bottom line scrolls first.
void set_tile(terminalio_terminal_obj_t *self, bool status_bar, kr_uint_t character, bool release_glyphs,
              uint16_t *start_y = nullptr) {
    grid_cursor_t g = grid_of(self, status_bar);
    uint16_t cell_x = *g.x;
    uint16_t cell_y = *g.y;
    bool released = false;
    uint16_t old_tile = 0;
    if (release_glyphs && is_ondisk(self->font)) {
        old_tile = common_hal_displayio_tilegrid_get_tile(g.grid, cell_x, cell_y);
        released = release_current_glyph(g.grid, self->font, cell_x, cell_y);
    }
    bool full_width = false;
    uint16_t new_tile = terminalio_terminal_get_glyph_index(self->font, character, &full_width);
    uint16_t pad = NO_TILE;
    if (new_tile != NO_TILE && full_width && *g.x == g.grid->width_in_tiles - 1) {
        // The row's last cell gets a space; a font that cannot give one (an
        // on-disk font whose slots are all in use) cannot show the glyph here.
        pad = terminalio_terminal_get_glyph_index(self->font, ' ', nullptr);
        if (pad == NO_TILE) {
            lvfontio_ondiskfont_release_glyph_counted(ondisk(self->font), new_tile);
            lvfontio_ondiskfont_release_glyph_counted(ondisk(self->font), new_tile + 1u);
            new_tile = NO_TILE;
        }
    }
    if (new_tile == NO_TILE) {
        // The cell keeps its tile and its use, so a slot's count always equals
        // the cells showing it; a slot that the failed load emptied is blanked.
        if (released) {
            lvfontio_ondiskfont_t *f = ondisk(self->font);
            if (lvfontio_ondiskfont_slot_holds_glyph(f, old_tile)) {
                lvfontio_ondiskfont_retain_glyph(f, old_tile);
            } else {
                uint16_t space = terminalio_terminal_get_glyph_index(self->font, ' ', nullptr);
                if (space != NO_TILE) {
                    common_hal_displayio_tilegrid_set_tile(g.grid, cell_x, cell_y, space);
                }
            }
        }
        return;
    }
    if (pad != NO_TILE) {
        put(g, pad);
        if (start_y != nullptr) {
            scroll_check(self, start_y);
        }
        if (release_glyphs) {
            release_current_glyph(g.grid, self->font, *g.x, *g.y);
        }
    }
    put(g, new_tile);
    if (full_width) {
        if (release_glyphs) {
            release_current_glyph(g.grid, self->font, *g.x, *g.y);
        }
        put(g, (uint16_t)(new_tile + 1));
    }
}

// Fills the grid row by row; the cursor ends at (0, 0). A character without a
// glyph never moves the cursor, so the fill then ends after one call.
void set_all_tiles(terminalio_terminal_obj_t *self, bool status_bar, kr_uint_t character, bool release_glyphs) {
    grid_cursor_t g = grid_of(self, status_bar);
    *g.x = 0;
    *g.y = 0;
    do {
        set_tile(self, status_bar, character, release_glyphs);
    } while (*g.x != 0 || *g.y != 0);
}

// After a character of terminal input: wraps the cursor and, when it has just
// left the bottom line, scrolls one row and blanks the new bottom line.
void scroll_check(terminalio_terminal_obj_t *self, uint16_t *start_y) {
    displayio_tilegrid_t *grid = self->scroll_area;
    uint32_t w = grid->width_in_tiles;
    uint32_t h = grid->height_in_tiles;
    wrap_cursor((uint16_t)w, (uint16_t)h, &self->cursor_x, &self->cursor_y);
    if (self->cursor_y == *start_y) {
        return;
    }
    uint32_t top = grid->top_left_y;
    if ((self->cursor_y + h - 1) % h == (self->vt_scroll_end + top) % h) {
        uint16_t row = self->cursor_y;
        if (self->vt_scroll_top == 0 && self->vt_scroll_end == h - 1) {
            common_hal_displayio_tilegrid_set_top_left(grid, 0, (uint16_t)((row + h + 1) % h));
        }
        self->cursor_x = 0;
        for (uint32_t i = 0; i < w; i++) {
            set_tile(self, false, ' ', true);
        }
        self->cursor_x = 0;
        self->cursor_y = row;
    }
    *start_y = self->cursor_y;
}

// Decodes the code point at [p] without reading at or past [end]; *[next] is
// the byte after it and its continuation bytes.
kr_uint_t decode_utf8(const uint8_t *p, const uint8_t *end, const uint8_t **next) {
    kr_uint_t c = *p++;
    if (c & 0x80) {
        c &= 0x7F;
        for (kr_uint_t mask = 0x40; c & mask; mask >>= 1) {
            c &= ~mask;
        }
        while (p < end && (*p & 0xC0) == 0x80) {
            c = (c << 6) | (*p++ & 0x3F);
        }
    }
    *next = p;
    return c;
}

bool is_digit(uint8_t b) { return b >= '0' && b <= '9'; }

// Reads decimal digits at p + *j while *j <= limit into *value (16-bit, wrapping);
// the byte that stopped it in *c (0 at the end of the data; unchanged at the limit).
void read_number(const uint8_t *p, const uint8_t *end, uint8_t *j, uint8_t limit, int16_t *value, kr_uint_t *c) {
    while (*j <= limit) {
        if (p + *j >= end) {
            *c = 0;
            return;
        }
        uint8_t b = p[*j];
        if (!is_digit(b)) {
            *c = b;
            return;
        }
        *value = (int16_t)(*value * 10 + (b - '0'));
        *j = (uint8_t)(*j + 1);
    }
}

// The CSI's action on its final byte [c].
void csi_action(terminalio_terminal_obj_t *self, kr_uint_t c, const int16_t *args, uint16_t *start_y) {
    displayio_tilegrid_t *grid = self->scroll_area;
    uint16_t w = grid->width_in_tiles;
    uint16_t h = grid->height_in_tiles;
    switch (c) {
        case 'K': {
            uint16_t x = self->cursor_x;
            uint16_t y = self->cursor_y;
            for (uint32_t col = x; col < w; col++) {
                set_tile(self, false, ' ', true);
            }
            self->cursor_x = x;
            self->cursor_y = y;
            break;
        }
        case 'D':
            if (args[0] > (int32_t)self->cursor_x) {
                self->cursor_x = 0;
            } else {
                self->cursor_x = (uint16_t)(self->cursor_x - args[0]);
            }
            break;
        case 'J':
            if (args[0] == 2) {
                common_hal_displayio_tilegrid_set_top_left(grid, 0, 0);
                *start_y = 0;
                self->cursor_x = 0;
                self->cursor_y = 0;
                set_all_tiles(self, false, ' ', true);
            }
            break;
        case 'H': {
            int32_t row = args[0];
            int32_t col = args[1];
            if (row > 0) {
                row--;
            }
            if (col > 0) {
                col--;
            }
            if (row >= h) {
                row = h - 1;
            }
            if (col >= w) {
                col = w - 1;
            }
            int32_t y = (row + grid->top_left_y) % h;
            self->cursor_y = (uint16_t)(y < 0 ? y + h : y);
            self->cursor_x = (uint16_t)col;
            *start_y = self->cursor_y;
            break;
        }
        default:
            break;
    }
}

// ESC at *[i] - 1 (already consumed): parses what follows and moves *[i] past
// what the sequence consumes.
void escape_sequence(terminalio_terminal_obj_t *self, const uint8_t **i, const uint8_t *end, uint16_t *start_y) {
    const uint8_t *p = *i;
    int16_t args[3] = {0, 0, 0};
    uint8_t j = 1;
    kr_uint_t c = ESC;
    read_number(p, end, &j, 5, &args[0], &c);
    if (p < end && *p == '[') {
        for (int i_args = 1; i_args <= 2 && c == ';'; i_args++) {
            args[i_args] = 0;
            j++;
            read_number(p, end, &j, 11, &args[i_args], &c);
        }
        if (c == '?') {
            // Private mode (cursor visibility and the like): consumed through
            // its final byte, or to the end of the data, and not acted on.
            const uint8_t *q = p + j + 1;
            while (q < end && !(*q >= 0x40 && *q <= 0x7E)) {
                q++;
            }
            *i = q < end ? q + 1 : end;
            return;
        }
        csi_action(self, c, args, start_y);
        *i = p + j + 1;
    } else if (p < end && *p == ']' && c == ';') {
        self->in_osc_command = true;
        self->osc_command = (uint16_t)args[0];
        *i = p + j + 1;
    }
}

// One code point of a title sequence's text.
void title_character(terminalio_terminal_obj_t *self, kr_uint_t c, const uint8_t **i, const uint8_t *end) {
    if (c == ESC && *i < end && **i == '\\') {
        self->in_osc_command = false;
        self->status_x = 0;
        self->status_y = 0;
        (*i)++;
        return;
    }
    if (self->osc_command != 0 || self->status_bar == nullptr ||
        self->status_y >= self->status_bar->height_in_tiles) {
        return;
    }
    bool at_start = self->status_x == 0 && self->status_y == 0;
    if (at_start) {
        set_all_tiles(self, true, ' ', true);
    }
    set_tile(self, true, c, true);
    if (!at_start && self->status_x == 0 && self->status_y == 0) {
        self->status_y = self->status_bar->height_in_tiles;
    }
}

}  // namespace

uint16_t terminalio_terminal_get_glyph_index(kr_obj_t font, kr_uint_t codepoint, bool *is_full_width) {
    if (is_full_width != nullptr) {
        *is_full_width = false;
    }
    if (font == KR_OBJ_NULL) {
        return NO_TILE;
    }
    if (is_ondisk(font)) {
        bool full_width = false;
        int16_t slot = common_hal_lvfontio_ondiskfont_cache_glyph(ondisk(font), codepoint, &full_width);
        if (slot < 0) {
            return NO_TILE;
        }
        if (is_full_width != nullptr) {
            *is_full_width = full_width;
        }
        return (uint16_t)slot;
    }
    if (kr_obj_is_type(font, &fontio_builtinfont_type)) {
        uint8_t index = fontio_builtinfont_get_glyph_index((const fontio_builtinfont_t *)KR_OBJ_TO_PTR(font), codepoint);
        return index == 255 ? NO_TILE : index;
    }
    return NO_TILE;
}

void common_hal_terminalio_terminal_construct(terminalio_terminal_obj_t *self, displayio_tilegrid_t *scroll_area,
                                              kr_obj_t font, displayio_tilegrid_t *status_bar) {
    self->cursor_x = 0;
    self->cursor_y = 0;
    self->font = font;
    self->scroll_area = scroll_area;
    self->status_bar = status_bar;
    self->status_x = 0;
    self->status_y = 0;
    self->first_row = 0;
    self->vt_scroll_top = 0;
    self->vt_scroll_end = (uint16_t)(scroll_area->height_in_tiles - 1);
    set_all_tiles(self, false, ' ', false);
    if (status_bar != nullptr) {
        set_all_tiles(self, true, ' ', false);
    }
    common_hal_displayio_tilegrid_set_top_left(scroll_area, 0, 1);
}

size_t common_hal_terminalio_terminal_write(terminalio_terminal_obj_t *self, const uint8_t *data, size_t len,
                                            int *errcode) {
    (void)errcode;
    if (self->scroll_area == nullptr) {
        return len;
    }
    const uint8_t *i = data;
    const uint8_t *end = data + len;
    uint16_t start_y = self->cursor_y;
    // Printable ASCII with the built-in font: its tile is c - 32 and nothing
    // is counted, so the character needs no lookup or release.
    bool builtin_ascii = kr_obj_is_type(self->font, &fontio_builtinfont_type);
    displayio_tilegrid_t *grid = self->scroll_area;
    while (i < end) {
        if (builtin_ascii && !self->in_osc_command && *i >= 0x20 && *i <= 0x7E) {
            common_hal_displayio_tilegrid_set_tile(grid, self->cursor_x, self->cursor_y, (uint16_t)(*i - 0x20));
            i++;
            self->cursor_x++;
            if (self->cursor_x < grid->width_in_tiles && self->cursor_y == start_y) {
                continue;
            }
            scroll_check(self, &start_y);
            continue;
        }
        kr_uint_t c = decode_utf8(i, end, &i);
        if (self->in_osc_command) {
            title_character(self, c, &i, end);
            continue;
        }
        if (c >= 0x20) {
            set_tile(self, false, c, true, &start_y);
        } else {
            switch (c) {
                case '\r': self->cursor_x = 0; break;
                case '\t':
                    for (int k = 0; k < 4; k++) {
                        set_tile(self, false, ' ', true);
                    }
                    break;
                case '\n': self->cursor_y = (uint16_t)(self->cursor_y + 1); break;
                case '\b':
                    if (self->cursor_x > 0) {
                        self->cursor_x--;
                    }
                    break;
                case ESC: escape_sequence(self, &i, end, &start_y); break;
                default: break;
            }
        }
        scroll_check(self, &start_y);
    }
    return len;
}

uint16_t common_hal_terminalio_terminal_get_cursor_x(terminalio_terminal_obj_t *self) { return self->cursor_x; }

uint16_t common_hal_terminalio_terminal_get_cursor_y(terminalio_terminal_obj_t *self) { return self->cursor_y; }

bool common_hal_terminalio_terminal_ready_to_tx(terminalio_terminal_obj_t *self) {
    return self->scroll_area != nullptr;
}

void terminalio_terminal_clear_status_bar(terminalio_terminal_obj_t *self) {
    if (self->status_bar != nullptr) {
        set_all_tiles(self, true, ' ', true);
    }
}
