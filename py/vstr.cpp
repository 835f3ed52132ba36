// String buffers: initialisation, the growth rule, appending,
// inserting and cutting. The print sink that appends to a buffer is set up
// here too; the printers themselves live in krprint.
#include "py/vstr.h"

#include <cassert>
#include <cstring>

#include "py/krprint.h"
#include "py/objexcept.h"
#include "py/runtime.h"

namespace {

// The board's size_t is 32 bits: a block of 2^32 bytes or more is refused as
// out of memory, never truncated.
constexpr size_t VSTR_MAX_ALLOC = 0xffffffffu;

[[noreturn]] void vstr_fixed_overflow() { kr_raise_msg(&kr_type_RuntimeError, nullptr); }

// Resizes the block to [new_alloc] bytes; the fields change only once the new
// block is had.
void vstr_resize(vstr_t *vstr, size_t new_alloc) {
    if (new_alloc > VSTR_MAX_ALLOC) {
        m_malloc_fail(new_alloc);
    }
    // m_realloc keeps the block's no-pointer property when it moves it.
    char *new_buf = (char *)m_realloc(vstr->buf, new_alloc);
    vstr->alloc = new_alloc;
    vstr->buf = new_buf;
}

void vstr_print_strn(void *data, const char *str, size_t len) { vstr_add_strn((vstr_t *)data, str, len); }

}  // namespace

void vstr_init(vstr_t *vstr, size_t alloc) {
    if (alloc < 1) {
        alloc = 1;
    }
    if (alloc > VSTR_MAX_ALLOC) {
        m_malloc_fail(alloc);
    }
    char *buf = (char *)m_malloc_without_collect(alloc);
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = buf;
    vstr->fixed_buf = false;
}

void vstr_init_len(vstr_t *vstr, size_t len) {
    if (len >= VSTR_MAX_ALLOC) {
        m_malloc_fail(len);
    }
    vstr_init(vstr, len + 1);
    vstr->len = len;
}

void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf) {
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = buf;
    vstr->fixed_buf = true;
}

void vstr_init_print(vstr_t *vstr, size_t alloc, kr_print_t *print) {
    vstr_init(vstr, alloc);
    print->data = vstr;
    print->print_strn = vstr_print_strn;
}

void vstr_clear(vstr_t *vstr) {
    if (!vstr->fixed_buf) {
        m_free(vstr->buf);
    }
    vstr->buf = nullptr;
}

vstr_t *vstr_new(size_t alloc) {
    vstr_t *vstr = m_new(vstr_t, 1);
    vstr_init(vstr, alloc);
    return vstr;
}

void vstr_free(vstr_t *vstr) {
    if (vstr == nullptr) {
        return;
    }
    if (!vstr->fixed_buf) {
        m_free(vstr->buf);
    }
    m_free(vstr);
}

char *vstr_null_terminated_str(vstr_t *vstr) {
    if (vstr->len == vstr->alloc) {
        vstr_extend(vstr, 1);
    }
    vstr->buf[vstr->len] = '\0';
    return vstr->buf;
}

void vstr_ensure_extra(vstr_t *vstr, size_t size) {
    // A need that wraps around is as impossible to meet as one that is too big.
    bool wraps = size > SIZE_MAX - vstr->len;
    size_t need = vstr->len + size;
    if (!wraps && need <= vstr->alloc) {
        return;
    }
    if (vstr->fixed_buf) {
        vstr_fixed_overflow();
    }
    if (wraps || need > VSTR_MAX_ALLOC) {
        m_malloc_fail(wraps ? SIZE_MAX : need);
    }
    size_t rule = (need & ~(size_t)7) + VSTR_GROW_SLACK;
    // A large buffer grows by half at least, so that appending a byte at a
    // time costs linear time (and a huge result fails fast); when that much
    // is not to be had, the rule's size is enough.
    size_t half_more = (vstr->alloc + vstr->alloc / 2) & ~(size_t)7;
    if (half_more > rule && half_more <= VSTR_MAX_ALLOC) {
        char *grown = (char *)m_realloc_maybe(vstr->buf, half_more, true);
        if (grown != nullptr) {
            vstr->buf = grown;
            vstr->alloc = half_more;
            return;
        }
    }
    vstr_resize(vstr, rule);
}

char *vstr_extend(vstr_t *vstr, size_t size) {
    if (vstr->fixed_buf) {
        vstr_fixed_overflow();
    }
    size_t old_alloc = vstr->alloc;
    if (size > VSTR_MAX_ALLOC - old_alloc) {
        m_malloc_fail(size > SIZE_MAX - old_alloc ? SIZE_MAX : old_alloc + size);
    }
    vstr_resize(vstr, old_alloc + size);
    return vstr->buf + old_alloc;
}

char *vstr_add_len(vstr_t *vstr, size_t len) {
    vstr_ensure_extra(vstr, len);
    char *p = vstr->buf + vstr->len;
    vstr->len += len;
    return p;
}

void vstr_add_byte(vstr_t *vstr, uint8_t b) { *vstr_add_len(vstr, 1) = (char)b; }

void vstr_add_char(vstr_t *vstr, unichar c) {
    assert(c < 0x110000);
    if (c < 0x80) {
        vstr_add_byte(vstr, (uint8_t)c);
    } else if (c < 0x800) {
        uint8_t *p = (uint8_t *)vstr_add_len(vstr, 2);
        p[0] = (uint8_t)(0xc0 | (c >> 6));
        p[1] = (uint8_t)(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        uint8_t *p = (uint8_t *)vstr_add_len(vstr, 3);
        p[0] = (uint8_t)(0xe0 | (c >> 12));
        p[1] = (uint8_t)(0x80 | ((c >> 6) & 0x3f));
        p[2] = (uint8_t)(0x80 | (c & 0x3f));
    } else {
        uint8_t *p = (uint8_t *)vstr_add_len(vstr, 4);
        p[0] = (uint8_t)(0xf0 | (c >> 18));
        p[1] = (uint8_t)(0x80 | ((c >> 12) & 0x3f));
        p[2] = (uint8_t)(0x80 | ((c >> 6) & 0x3f));
        p[3] = (uint8_t)(0x80 | (c & 0x3f));
    }
}

void vstr_add_str(vstr_t *vstr, const char *str) { vstr_add_strn(vstr, str, std::strlen(str)); }

void vstr_add_strn(vstr_t *vstr, const char *str, size_t len) {
    if (len == 0) {
        return;
    }
    std::memcpy(vstr_add_len(vstr, len), str, len);
}

char *vstr_ins_blank_bytes(vstr_t *vstr, size_t byte_pos, size_t byte_len) {
    size_t l = vstr->len;
    if (byte_pos > l) {
        byte_pos = l;
    }
    if (byte_len > 0) {
        vstr_ensure_extra(vstr, byte_len);
        std::memmove(vstr->buf + byte_pos + byte_len, vstr->buf + byte_pos, l - byte_pos);
        vstr->len += byte_len;
    }
    return vstr->buf + byte_pos;
}

void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, uint8_t b) { *vstr_ins_blank_bytes(vstr, byte_pos, 1) = (char)b; }

void vstr_ins_char(vstr_t *vstr, size_t char_pos, unichar chr) { vstr_ins_byte(vstr, char_pos, (uint8_t)chr); }

void vstr_ins_strn(vstr_t *vstr, size_t byte_pos, const char *str, size_t len) {
    char *p = vstr_ins_blank_bytes(vstr, byte_pos, len);
    if (len > 0) {
        std::memcpy(p, str, len);
    }
}

void vstr_cut_tail_bytes(vstr_t *vstr, size_t len) { vstr->len = len > vstr->len ? 0 : vstr->len - len; }

void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut) {
    if (byte_pos >= vstr->len) {
        return;
    }
    // Compared as a true sum: the cut may reach far past the end.
    if (bytes_to_cut >= vstr->len - byte_pos) {
        vstr->len = byte_pos;
        return;
    }
    std::memmove(vstr->buf + byte_pos, vstr->buf + byte_pos + bytes_to_cut, vstr->len - byte_pos - bytes_to_cut);
    vstr->len -= bytes_to_cut;
}
