// The SD card driver: commands with their CRC7, the SPI-mode start-up, the
// CSD's capacity, and block reads and writes.
#include "shared-module/sdcardio/SDCard.h"

#include <cerrno>
#include <cstring>

#include "ports/zephyr-fl/supervisor/port_heap.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/digitalio/DigitalInOutProtocol.h"
#include "shared-bindings/util.h"
#include "supervisor/shared/main_loop.h"
#include "supervisor/shared/tick.h"

namespace {

constexpr int INIT_BAUDRATE = 250000;
constexpr uint32_t BLOCK = 512;
constexpr uint32_t LOCK_MS = 250;
constexpr uint32_t READY_MS = 300;
constexpr uint32_t RESPONSE_MS = 500;
constexpr uint32_t INIT_LOOP_MS = 500;
constexpr uint32_t INIT_PAUSE_MS = 50;

constexpr uint8_t TOKEN_START = 0xFE;
constexpr uint8_t TOKEN_MULTI = 0xFC;
constexpr uint8_t TOKEN_STOP = 0xFD;

uint8_t crc7(const uint8_t *data, size_t n) {
    uint8_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        for (int b = 7; b >= 0; b--) {
            int bit = (data[i] >> b) & 1;
            int top = (crc >> 6) & 1;
            crc = (uint8_t)((crc << 1) & 0x7F);
            if (bit != top) {
                crc ^= 0x09;
            }
        }
    }
    return crc;
}

void cs_set(sdcardio_sdcard_obj_t *self, bool value) { digitalinout_set_value(self->cs, value); }

// Clocks [n] bytes of 0xFF with the card deselected.
void clock_card(sdcardio_sdcard_obj_t *self, size_t n) {
    uint8_t ones[16];
    std::memset(ones, 0xFF, sizeof ones);
    cs_set(self, true);
    while (n > 0) {
        size_t k = n < sizeof ones ? n : sizeof ones;
        common_hal_busio_spi_write(self->bus, ones, k);
        n -= k;
    }
}

// The bus lock's wait gives up on a pending exception (a keyboard interrupt)
// as well as at its deadline: a block operation raises that exception then,
// as its transfers would, so that the program gets it and not an I/O error.
void raise_pending() { kr_handle_pending(KR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS); }

bool lock_and_configure_bus(sdcardio_sdcard_obj_t *self) {
    if (common_hal_sdcardio_sdcard_deinited(self)) {
        return false;
    }
    if (!common_hal_busio_spi_wait_for_lock(self->bus, LOCK_MS)) {
        return false;
    }
    if (!vm_is_running() && !self->persistent_mount) {
        common_hal_busio_spi_unlock(self->bus);
        return false;
    }
    common_hal_busio_spi_configure(self->bus, (uint32_t)self->baudrate, 0, 0, 8);
    cs_set(self, false);
    return true;
}

// An exception out of the closing clock byte (a Ctrl-C in it) finds the
// card's work done: it is left pending for the program, and the lock is given
// back all the same, or every later operation would wait for it in vain.
void extraclock_and_unlock_bus(sdcardio_sdcard_obj_t *self) {
    cs_set(self, true);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        clock_card(self, 1);
        nlr_pop();
    } else {
        kr_sched_exception((kr_obj_t)(uintptr_t)nlr.ret_val);
    }
    common_hal_busio_spi_unlock(self->bus);
}

bool read_bytes(sdcardio_sdcard_obj_t *self, uint8_t *buf, size_t len) {
    return common_hal_busio_spi_read(self->bus, buf, len, 0xFF);
}

bool write_bytes(sdcardio_sdcard_obj_t *self, const uint8_t *buf, size_t len) {
    return common_hal_busio_spi_write(self->bus, buf, len);
}

// Reads bytes until (byte & mask == response) differs from [not_match]:
// that byte, or -1 when [timeout_ms] passes (or a read fails). The clock is
// read once every POLLS_PER_CLOCK_READ polls, the first time after the first
// batch: each read of the tick costs the simulated board 100 us, so a card
// that answers within a few bytes (the usual case) costs no clock read, and a
// wait still ends within one batch of its deadline.
constexpr int POLLS_PER_CLOCK_READ = 64;

int wait_for_masked_response(sdcardio_sdcard_obj_t *self, uint8_t mask, uint8_t response, bool not_match,
                             uint32_t timeout_ms) {
    uint64_t deadline = 0;
    for (int polls = 0;; polls++) {
        if (polls == POLLS_PER_CLOCK_READ) {
            deadline = supervisor_ticks_ms64() + timeout_ms;
        } else if (polls % POLLS_PER_CLOCK_READ == 0 && polls > 0 && supervisor_ticks_ms64() >= deadline) {
            return -1;
        }
        uint8_t b;
        if (!read_bytes(self, &b, 1)) {
            return -1;
        }
        if (((b & mask) == response) != not_match) {
            return b;
        }
    }
}

bool wait_for_response(sdcardio_sdcard_obj_t *self, uint8_t value) {
    return wait_for_masked_response(self, 0xFF, value, false, RESPONSE_MS) >= 0;
}

bool wait_for_ready(sdcardio_sdcard_obj_t *self) {
    return wait_for_masked_response(self, 0xFF, 0xFF, false, READY_MS) >= 0;
}

// Ends an open multi-block write: the stop token, then the card must show
// itself busy. 0, or -5.
int exit_cmd25(sdcardio_sdcard_obj_t *self) {
    if (!self->in_cmd25) {
        return 0;
    }
    self->in_cmd25 = false;
    const uint8_t stop[2] = {TOKEN_STOP, 0xFF};
    if (!write_bytes(self, stop, sizeof stop)) {
        return -EIO;
    }
    return wait_for_masked_response(self, 0xFF, 0x00, false, RESPONSE_MS) >= 0 ? 0 : -EIO;
}

// One command: R1 (0 to 0x7F) or a negative error number.
int cmd(sdcardio_sdcard_obj_t *self, uint8_t command, uint32_t arg, uint8_t *response_buf, size_t response_len,
        bool data_block, bool wait) {
    int r = exit_cmd25(self);
    if (r < 0) {
        return r;
    }
    uint8_t frame[6] = {(uint8_t)(0x40 | command), (uint8_t)(arg >> 24), (uint8_t)(arg >> 16), (uint8_t)(arg >> 8),
                        (uint8_t)arg, 0};
    frame[5] = (uint8_t)((crc7(frame, 5) << 1) | 1);
    if (wait && !wait_for_ready(self)) {
        return -ETIMEDOUT;
    }
    if (!write_bytes(self, frame, sizeof frame)) {
        return -EIO;
    }
    int r1 = wait_for_masked_response(self, 0x80, 0x80, true, RESPONSE_MS);
    if (r1 < 0) {
        return -EIO;
    }
    if (response_buf == nullptr) {
        return r1;
    }
    if (data_block && !wait_for_response(self, TOKEN_START)) {
        return -EIO;
    }
    if (!read_bytes(self, response_buf, response_len)) {
        return -EIO;
    }
    if (data_block) {
        uint8_t crc[2];
        if (!read_bytes(self, crc, sizeof crc)) {
            return -EIO;
        }
    }
    return r1;
}

int block_cmd(sdcardio_sdcard_obj_t *self, uint8_t command, uint32_t block, uint8_t *response_buf,
              size_t response_len) {
    return cmd(self, command, block * (uint32_t)self->cdv, response_buf, response_len, true, true);
}

kr_rom_error_text_t init_card_v1(sdcardio_sdcard_obj_t *self) {
    uint64_t deadline = supervisor_ticks_ms64() + INIT_LOOP_MS;
    while (supervisor_ticks_ms64() < deadline) {
        cmd(self, 55, 0, nullptr, 0, false, true);
        if (cmd(self, 41, 0, nullptr, 0, false, true) == 0) {
            return nullptr;
        }
    }
    return KR_ERROR_TEXT("timeout waiting for v1 card");
}

kr_rom_error_text_t init_card_v2(sdcardio_sdcard_obj_t *self) {
    uint8_t ocr[4];
    uint64_t deadline = supervisor_ticks_ms64() + INIT_LOOP_MS;
    bool ready = false;
    while (supervisor_ticks_ms64() < deadline) {
        kr_hal_delay_ms(INIT_PAUSE_MS);
        cmd(self, 58, 0, ocr, sizeof ocr, false, true);
        cmd(self, 55, 0, nullptr, 0, false, true);
        if (cmd(self, 41, 0x40000000, nullptr, 0, false, true) == 0) {
            ready = true;
            break;
        }
    }
    if (!ready) {
        return KR_ERROR_TEXT("timeout waiting for v2 card");
    }
    cmd(self, 58, 0, ocr, sizeof ocr, false, true);
    if ((ocr[0] & 0x40) != 0) {
        self->cdv = 1;
    }
    return nullptr;
}

kr_rom_error_text_t init_card(sdcardio_sdcard_obj_t *self) {
    clock_card(self, 10);
    cs_set(self, false);
    self->in_cmd25 = false;
    bool idle = false;
    for (int i = 0; i < 5 && !idle; i++) {
        wait_for_ready(self);
        idle = cmd(self, 0, 0, nullptr, 0, false, false) == 1;
    }
    if (!idle) {
        return KR_ERROR_TEXT("no SD card");
    }
    uint8_t echo[4];
    int r = cmd(self, 8, 0x1AA, echo, sizeof echo, false, true);
    kr_rom_error_text_t message;
    if (r == 0x01) {
        message = init_card_v2(self);
    } else if (r == 0x05) {
        message = init_card_v1(self);
    } else {
        return KR_ERROR_TEXT("couldn't determine SD card version");
    }
    if (message != nullptr) {
        return message;
    }
    uint8_t csd[16];
    if (cmd(self, 9, 0, csd, sizeof csd, true, true) != 0) {
        return KR_ERROR_TEXT("no response from SD card");
    }
    int structure = csd[0] >> 6;
    if (structure > 1) {
        return KR_ERROR_TEXT("SD card CSD format not supported");
    }
    if (structure == 1) {
        self->sectors = ((((uint32_t)(csd[7] & 0x3F) << 16) | ((uint32_t)csd[8] << 8) | csd[9]) + 1) << 10;
    } else {
        uint32_t block_length = 1u << (csd[5] & 0x0F);
        uint32_t c_size = ((uint32_t)(csd[6] & 0x03) << 10) | ((uint32_t)csd[7] << 2) | (csd[8] >> 6);
        uint32_t multiplier = 1u << ((((csd[9] & 0x03) << 1) | (csd[10] >> 7)) + 2);
        self->sectors = (block_length >> 9) * multiplier * (c_size + 1);
    }
    if (cmd(self, 16, BLOCK, nullptr, 0, false, true) != 0) {
        return KR_ERROR_TEXT("can't set 512 block size");
    }
    return nullptr;
}

void mark_deinit_and_release_cs(sdcardio_sdcard_obj_t *self) {
    self->bus = nullptr;
    if (self->own_cs) {
        digitalinout_deinit(self->cs);
        ferrolode_free_obj(self->cs);
        self->own_cs = false;
    }
    self->cs = kr_const_none;
}

// One block of a multi-block write: 0, -110 (card not ready) or -5 (refused,
// no data response, or still busy).
int write_block(sdcardio_sdcard_obj_t *self, uint8_t token, const uint8_t *data) {
    if (!wait_for_ready(self)) {
        return -ETIMEDOUT;
    }
    const uint8_t crc[2] = {0xFF, 0xFF};
    if (!write_bytes(self, &token, 1) || !write_bytes(self, data, BLOCK) || !write_bytes(self, crc, sizeof crc)) {
        return -EIO;
    }
    // The data response; none at all is a failure too, as the data is lost.
    int response = wait_for_masked_response(self, 0x11, 0x01, false, RESPONSE_MS);
    if (response < 0 || (response & 0x1F) != 0x05) {
        return -EIO;
    }
    return wait_for_masked_response(self, 0xFF, 0x00, true, RESPONSE_MS) >= 0 ? 0 : -EIO;
}

// Stops a multi-block read: CMD12, then the byte after it (a stuff byte
// that may look like R1) skipped until a real answer. Its result.
int stop_read(sdcardio_sdcard_obj_t *self) {
    int stop = cmd(self, 12, 0, nullptr, 0, false, false);
    while (stop != 0) {
        uint8_t b;
        if (!read_bytes(self, &b, 1) || (b & 0x80) != 0) {
            break;
        }
        stop = b;
    }
    return stop;
}

// Brings the card back to a known state after an operation an exception
// ended part-way (a Ctrl-C in a bus transfer): a block the card was taking
// is finished with 0xFF so that no command byte lands in it as data, an open
// CMD25 gets its stop token and an open read its CMD12. A card that does not
// come back ready is started again from CMD0. 0, or -5.
int restore_card(sdcardio_sdcard_obj_t *self) {
    bool ok = true;
    if (self->restore & SDCARD_RESTORE_WRITE) {
        // The rest of the block and its CRC: at most all of it. A card that
        // took none of a block ignores these 0xFF bytes.
        uint8_t rest[BLOCK + 2];
        ok = read_bytes(self, rest, sizeof rest) && wait_for_ready(self);
        if (ok) {
            const uint8_t stop[2] = {TOKEN_STOP, 0xFF};
            uint8_t skip;
            ok = write_bytes(self, stop, sizeof stop) && read_bytes(self, &skip, 1) &&
                 wait_for_masked_response(self, 0xFF, 0xFF, false, RESPONSE_MS) >= 0;
        }
    }
    if (ok && (self->restore & SDCARD_RESTORE_READ)) {
        ok = stop_read(self) >= 0 && wait_for_ready(self);
    }
    if (!ok) {
        common_hal_busio_spi_configure(self->bus, INIT_BAUDRATE, 0, 0, 8);
        ok = init_card(self) == nullptr;
        common_hal_busio_spi_configure(self->bus, (uint32_t)self->baudrate, 0, 0, 8);
        cs_set(self, false);
    }
    if (!ok) {
        return -EIO;
    }
    self->restore = 0;
    return 0;
}

// Runs [body] inside a transaction the caller opened, after restoring the
// card when an earlier operation was cut short. An exception out of a bus
// transfer (a keyboard interrupt) deselects the card, gives the lock back and
// remembers what [kind] of traffic it cut (SDCARD_RESTORE_*) before it passes on.
template <uint8_t kind, typename F>
int guarded(sdcardio_sdcard_obj_t *self, F body) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        int r = self->restore != 0 ? restore_card(self) : 0;
        if (r == 0) {
            r = body();
        }
        nlr_pop();
        return r;
    }
    self->restore |= (uint8_t)(kind | (self->in_cmd25 ? SDCARD_RESTORE_WRITE : 0));
    self->in_cmd25 = false;
    cs_set(self, true);
    common_hal_busio_spi_unlock(self->bus);
    nlr_jump(nlr.ret_val);
}

int read_blocks(sdcardio_sdcard_obj_t *self, uint8_t *buf, uint32_t start_block, uint32_t nblocks) {
    if (nblocks == 1) {
        return block_cmd(self, 17, start_block, buf, BLOCK);
    }
    int r = block_cmd(self, 18, start_block, nullptr, 0);
    for (uint32_t i = 0; i < nblocks && r >= 0; i++) {
        if (!wait_for_response(self, TOKEN_START)) {
            r = -EIO;
            break;
        }
        uint8_t crc[2];
        read_bytes(self, buf + (size_t)i * BLOCK, BLOCK);
        read_bytes(self, crc, sizeof crc);
    }
    int stop = stop_read(self);
    return r != 0 ? r : stop;
}

// Ends an open multi-block write in a transaction the caller opened, and
// closes the transaction.
int sync_locked(sdcardio_sdcard_obj_t *self) {
    int r = guarded<SDCARD_RESTORE_WRITE>(self, [&] { return exit_cmd25(self); });
    extraclock_and_unlock_bus(self);
    return r;
}

int write_blocks(sdcardio_sdcard_obj_t *self, const uint8_t *buf, uint32_t start_block, uint32_t nblocks) {
    if (!self->in_cmd25 || start_block != self->next_block) {
        int r = block_cmd(self, 25, start_block, nullptr, 0);
        if (r < 0) {
            return r;
        }
        // A card that refuses the write takes none of its data.
        if (r > 0) {
            return -EIO;
        }
        self->in_cmd25 = true;
    }
    self->next_block = start_block;
    for (uint32_t i = 0; i < nblocks; i++) {
        int r = write_block(self, TOKEN_MULTI, buf + (size_t)i * BLOCK);
        if (r < 0) {
            self->in_cmd25 = false;
            return r;
        }
        self->next_block++;
    }
    return 0;
}

}  // namespace

void common_hal_sdcardio_sdcard_construct(sdcardio_sdcard_obj_t *self, busio_spi_obj_t *bus, kr_obj_t cs,
                                          int baudrate) {
    self->bus = nullptr;
    self->own_cs = false;
    self->persistent_mount = false;
    self->cs = kr_const_none;
    bool use_port = !gc_alloc_possible() || !gc_ptr_on_heap(self);
    bool own;
    self->cs = digitalinout_protocol_from_pin(cs, KR_QSTR_cs, false, use_port, &own);
    self->own_cs = own;
    digitalinout_switch_to_output(self->cs, true, DRIVE_MODE_PUSH_PULL);
    self->cdv = 512;
    self->sectors = 0;
    self->baudrate = INIT_BAUDRATE;
    self->in_cmd25 = false;
    self->restore = 0;
    self->next_block = 0;
    self->bus = bus;
    if (!lock_and_configure_bus(self)) {
        mark_deinit_and_release_cs(self);
        raise_pending();
        kr_raise_OSError(EAGAIN);
    }
    nlr_buf_t nlr;
    kr_rom_error_text_t message = nullptr;
    if (nlr_push(&nlr) == 0) {
        message = init_card(self);
        nlr_pop();
    } else {
        cs_set(self, true);
        common_hal_busio_spi_unlock(self->bus);
        mark_deinit_and_release_cs(self);
        nlr_jump(nlr.ret_val);
    }
    extraclock_and_unlock_bus(self);
    if (message != nullptr) {
        mark_deinit_and_release_cs(self);
        kr_raise_OSError_msg(message);
    }
    self->baudrate = baudrate;
}

bool common_hal_sdcardio_sdcard_deinited(sdcardio_sdcard_obj_t *self) {
    return self->bus == nullptr || common_hal_busio_spi_deinited(self->bus);
}

void common_hal_sdcardio_sdcard_deinit(sdcardio_sdcard_obj_t *self) {
    if (self->bus == nullptr) {
        return;
    }
    // A pending exception is left for the program here: deinit is also the
    // finaliser, whose caller would swallow it.
    if (!common_hal_busio_spi_deinited(self->bus) && lock_and_configure_bus(self)) {
        sync_locked(self);
    }
    mark_deinit_and_release_cs(self);
}

void common_hal_sdcardio_sdcard_mark_deinit(sdcardio_sdcard_obj_t *self) { self->bus = nullptr; }

void common_hal_sdcardio_check_for_deinit(sdcardio_sdcard_obj_t *self) {
    if (common_hal_sdcardio_sdcard_deinited(self)) {
        raise_deinited_error();
    }
}

uint32_t common_hal_sdcardio_sdcard_get_blockcount(sdcardio_sdcard_obj_t *self) {
    common_hal_sdcardio_check_for_deinit(self);
    return self->sectors;
}

int common_hal_sdcardio_sdcard_readblocks(sdcardio_sdcard_obj_t *self, uint32_t start_block,
                                          kr_buffer_info_t *buf) {
    if ((buf->len & (BLOCK - 1)) != 0) {
        kr_raise_ValueError_varg(KR_ERROR_TEXT("Buffer must be a multiple of %d bytes"), (int)BLOCK);
    }
    return sdcardio_sdcard_readblocks(KR_OBJ_FROM_PTR(self), (uint8_t *)buf->buf, start_block,
                                      (uint32_t)(buf->len / BLOCK));
}

int common_hal_sdcardio_sdcard_writeblocks(sdcardio_sdcard_obj_t *self, uint32_t start_block,
                                           kr_buffer_info_t *buf) {
    if ((buf->len & (BLOCK - 1)) != 0) {
        kr_raise_ValueError_varg(KR_ERROR_TEXT("Buffer must be a multiple of %d bytes"), (int)BLOCK);
    }
    return sdcardio_sdcard_writeblocks(KR_OBJ_FROM_PTR(self), (const uint8_t *)buf->buf, start_block,
                                       (uint32_t)(buf->len / BLOCK));
}

int common_hal_sdcardio_sdcard_sync(sdcardio_sdcard_obj_t *self) {
    if (!lock_and_configure_bus(self)) {
        raise_pending();
        return -ETIMEDOUT;
    }
    return sync_locked(self);
}

int sdcardio_sdcard_readblocks(kr_obj_t self_in, uint8_t *buf, uint32_t start_block, uint32_t nblocks) {
    sdcardio_sdcard_obj_t *self = (sdcardio_sdcard_obj_t *)KR_OBJ_TO_PTR(self_in);
    if (!lock_and_configure_bus(self)) {
        raise_pending();
        return -ETIMEDOUT;
    }
    int r = guarded<SDCARD_RESTORE_READ>(self, [&] { return read_blocks(self, buf, start_block, nblocks); });
    extraclock_and_unlock_bus(self);
    return r;
}

int sdcardio_sdcard_writeblocks(kr_obj_t self_in, const uint8_t *buf, uint32_t start_block, uint32_t nblocks) {
    sdcardio_sdcard_obj_t *self = (sdcardio_sdcard_obj_t *)KR_OBJ_TO_PTR(self_in);
    if (!lock_and_configure_bus(self)) {
        raise_pending();
        return -ETIMEDOUT;
    }
    int r = guarded<SDCARD_RESTORE_WRITE>(self, [&] { return write_blocks(self, buf, start_block, nblocks); });
    extraclock_and_unlock_bus(self);
    return r;
}
