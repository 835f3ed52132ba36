// The SD card model: a byte-level state machine over MOSI that queues what
// the card drives on MISO, with the image read and written block by block.
#include "rtos/parts/sdcard.h"

#include "rtos/bus.h"
#include "rtos/control_ops.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

// Models the card side of an SPI link. exchange() takes whole transfers, while wire_out() and
// wire_in() take single bytes, and both routes drive one shared state. Bytes from MOSI gather into
// a six-byte frame for execute(), or into a data block for end_write_block(). Replies are appended
// to out_, and next_out() drains them before it shows busy or the idle 0xFF. Blocks are read from
// and written to the image file at their own offsets, with nothing cached. A hardware entry
// creates the card, and the control operation at the end swaps its image.
constexpr size_t BLOCK = 512;
constexpr size_t WRITE_FRAME = BLOCK + 2;  // data and CRC after the token
constexpr size_t LOG_MAX = 65536;

// R1 bits are combined with OR: an unknown command before initialisation answers 0x04 | 0x01 =
// 0x05.
constexpr uint8_t R1_IDLE = 0x01;
constexpr uint8_t R1_ILLEGAL = 0x04;
constexpr uint8_t R1_CRC = 0x08;
constexpr uint8_t R1_ADDRESS = 0x20;
constexpr uint8_t R1_PARAMETER = 0x40;
constexpr uint8_t TOKEN_START = 0xFE;
constexpr uint8_t TOKEN_MULTI = 0xFC;
constexpr uint8_t TOKEN_STOP = 0xFD;
constexpr uint8_t DATA_ACCEPTED = 0x05;
constexpr uint8_t DATA_WRITE_ERROR = 0x0D;
constexpr uint8_t ERROR_TOKEN_RANGE = 0x08;
constexpr uint8_t ERROR_TOKEN_ERROR = 0x01;

// Built on first use, one entry per high byte. For i = 1, seven shifts bring 0x0100 to 0x8000, and
// the eighth shifts the bit out and leaves 0x1021.
const uint16_t *crc16_table() {
    static uint16_t table[256];
    static bool made = false;
    if (!made) {
        for (int i = 0; i < 256; i++) {
            uint16_t c = (uint16_t)(i << 8);
            for (int b = 0; b < 8; b++) {
                c = (c & 0x8000) ? (uint16_t)((c << 1) ^ 0x1021) : (uint16_t)(c << 1);
            }
            table[i] = c;
        }
        made = true;
    }
    return table;
}

// The CSD_STRUCTURE 0 capacity fields for [blocks]: true when some block
// length (512 to 2048) and multiplier describe it exactly.
bool csd_v1_fields(uint32_t blocks, int *bl_len, int *mult, uint32_t *c_size) {
    // The smallest block length is tried first, then the smallest multiplier, so the result is
    // fixed for a given size. 1048576 blocks fail at unit 128 (8192 units, over 4096) and match at
    // unit 256: bl 9, mult 6, c_size 4095.
    for (int bl = 9; bl <= 11; bl++) {
        for (int m = 0; m <= 7; m++) {
            // Size of one c_size step in 512-byte blocks: 4 for bl 9 and m 0, up to 2048 for bl 11
            // and m 7.
            uint32_t unit = (1u << (bl - 9)) << (m + 2);
            if (blocks % unit == 0 && blocks / unit >= 1 && blocks / unit <= 4096) {
                *bl_len = bl;
                *mult = m;
                *c_size = blocks / unit - 1;
                return true;
            }
        }
    }
    return false;
}

}  // namespace

// Works bit by bit, most significant first, in a seven-bit register. The result is not yet in wire
// form: callers shift it left and set the end bit, so CMD0 with argument 0 gives 0x4A here and
// 0x95 in the frame.
uint8_t sdcard_crc7(const uint8_t *data, size_t n) {
    uint8_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        for (int b = 7; b >= 0; b--) {
            int in = (data[i] >> b) & 1;
            int top = (crc >> 6) & 1;
            crc = (uint8_t)((crc << 1) & 0x7F);
            if (in != top) {
                crc ^= 0x09;
            }
        }
    }
    return crc;
}

// The table replaces eight single-bit steps per byte: the register's high byte, mixed with the
// data byte, selects the entry.
uint16_t sdcard_crc16(const uint8_t *data, size_t n) {
    const uint16_t *t = crc16_table();
    uint16_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        crc = (uint16_t)((crc << 8) ^ t[((crc >> 8) ^ data[i]) & 0xFF]);
    }
    return crc;
}

// The caller owns the returned card. The options are stored before open_image() runs because that
// method checks the image size against options_.kind.
sdcard_model *sdcard_model::create(const sdcard_options &options, std::string *error) {
    sdcard_model *card = new sdcard_model();
    card->options_ = options;
    if (options.ncr_bytes < 1 || options.ncr_bytes > 8) {
        *error = "\"ncr\" must be 1 to 8 bytes";
        delete card;
        return nullptr;
    }
    if (!card->open_image(options.image, error)) {
        delete card;
        return nullptr;
    }
    // Sized once, here: both receive paths write into this buffer by index and never grow it.
    card->data_in_.resize(WRITE_FRAME);
    card->reset();
    return card;
}

sdcard_model::~sdcard_model() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

// Checks everything on a local descriptor and changes the card's image state only at the end, so
// every failure path closes just the new descriptor.
bool sdcard_model::open_image(const std::string &path, std::string *error) {
    // A NUL ends the name the system is given: it would open what comes before it.
    if (path.find('\0') != std::string::npos) {
        *error = "image " + hw_quoted(path) + " cannot be opened: " + std::strerror(ENOENT);
        return false;
    }
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    bool writable = true;
    // An image that may not be written is still usable read-only; end_write_block() then answers
    // each write with the write-error response. Other failures, such as a missing file, are not
    // retried.
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        writable = false;
    }
    if (fd < 0) {
        *error = "image " + hw_quoted(path) + " cannot be opened: " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = "image " + hw_quoted(path) + " is not a regular file";
        close(fd);
        return false;
    }
    uint64_t size = (uint64_t)st.st_size;
    if (size == 0 || size % BLOCK != 0) {
        *error = "image " + hw_quoted(path) + " is not whole 512-byte blocks (" + std::to_string(size) + " bytes)";
        close(fd);
        return false;
    }
    uint64_t blocks = size / BLOCK;
    bool described;
    // The CSD of an sdhc card counts capacity in steps of 1024 blocks (512 KiB), so a size between
    // two steps could not be reported to the host.
    if (options_.kind == sdcard_kind::sdhc) {
        described = blocks % 1024 == 0 && blocks / 1024 <= (1u << 22);
    } else {
        int bl, mult;
        uint32_t c_size;
        // The range test comes first because the cast would otherwise cut a large count down to
        // one that might pass.
        described = blocks <= UINT32_MAX && csd_v1_fields((uint32_t)blocks, &bl, &mult, &c_size);
    }
    if (!described) {
        *error = "image " + hw_quoted(path) + " of " + std::to_string(blocks) + " blocks is beyond what the CSD of " +
                 (options_.kind == sdcard_kind::sdhc ? std::string("an sdhc card (a multiple of 512 KiB)")
                                                     : std::string("a standard-capacity card")) +
                 " describes";
        close(fd);
        return false;
    }
    if (fd_ >= 0) {
        close(fd_);
    }
    fd_ = fd;
    writable_ = writable;
    blocks_ = (uint32_t)blocks;
    options_.image = path;
    return true;
}

// Returns the protocol to its power-up state. The image, the command log and a refused block are
// kept, and init_started_ns_ = -1 makes the next ACMD41 start the initialisation time afresh.
void sdcard_model::reset() {
    in_ = in_mode::command;
    multi_write_ = false;
    read_stream_ = false;
    initialized_ = false;
    app_cmd_ = false;
    init_started_ns_ = -1;
    frame_len_ = 0;
    data_in_len_ = 0;
    out_.clear();
    out_pos_ = 0;
    busy_ = false;
    busy_min_bytes_ = 0;
}

// Setting fd_ to -1 is what makes present() false. The log stays readable, and a second call is
// harmless because the descriptor is closed only when it is open.
void sdcard_model::eject() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    blocks_ = 0;
    reset();
}

bool sdcard_model::insert(const std::string &path, std::string *error) {
    // The old card goes first, so a failed open leaves the slot empty instead of keeping the
    // previous image.
    eject();
    if (!open_image(path, error)) {
        return false;
    }
    reset();
    return true;
}

// There is one refused block at a time; a new call replaces the last. With apply false nothing
// changes and the request is still reported as acceptable.
bool sdcard_model::refuse_block(uint32_t block, int count, bool apply) {
    if (apply) {
        refused_block_ = block;
        refused_count_ = count;
    }
    return true;
}

bool sdcard_model::card_log(hw_json &out, bool clear) {
    out = hw_json::array();
    for (const sdcard_log_entry &e : log_) {
        out.push_back({{"t_ns", e.t_ns},
                       {"cmd", (e.app ? "ACMD" : "CMD") + std::to_string(e.cmd)},
                       {"arg", e.arg},
                       {"crc", e.crc},
                       {"crc_ok", e.crc_ok},
                       {"r1", e.r1}});
    }
    // Cleared only after the entries have been copied into out, so the reply holds what is being
    // discarded.
    if (clear) {
        log_.clear();
    }
    return true;
}

void sdcard_model::select(bool on) {
    (void)on;  // the card keeps its state while deselected; it only stops driving MISO
}

void sdcard_model::csd(uint8_t c[16]) const {
    std::memset(c, 0, 16);
    if (options_.kind == sdcard_kind::sdhc) {
        // The field holds the number of 512 KiB units less one: 8388608 blocks (4 GiB) give 8191,
        // spread over bytes 7 to 9.
        uint32_t c_size = blocks_ / 1024 - 1;
        c[0] = 0x40;
        c[1] = 0x0E;
        c[3] = 0x32;
        c[4] = 0x5B;
        c[5] = 0x59;
        c[7] = (uint8_t)((c_size >> 16) & 0x3F);
        c[8] = (uint8_t)(c_size >> 8);
        c[9] = (uint8_t)c_size;
        c[10] = 0x7F;
        c[11] = 0x80;
        c[12] = 0x0A;
        c[13] = 0x40;
    } else {
        // These starting values are used when no field combination fits, as after eject() has set
        // blocks_ to 0.
        int bl = 9, mult = 0;
        uint32_t c_size = 0;
        csd_v1_fields(blocks_, &bl, &mult, &c_size);
        c[0] = 0x00;
        c[1] = 0x26;
        c[3] = 0x32;
        c[4] = 0x5F;
        c[5] = (uint8_t)(0x50 | bl);
        // The twelve bits of c_size straddle three bytes: two here, eight in byte 7 and two at the
        // top of byte 8. For 4095 the bytes end up as 0x83, 0xFF and 0xF6.
        c[6] = (uint8_t)(0x80 | ((c_size >> 10) & 0x03));
        c[7] = (uint8_t)(c_size >> 2);
        c[8] = (uint8_t)(((c_size & 0x03) << 6) | 0x36);
        // The three multiplier bits are split too: the upper two go here and the lowest becomes
        // bit 7 of byte 10.
        c[9] = (uint8_t)(0xD8 | ((mult >> 1) & 0x03));
        c[10] = (uint8_t)(((mult & 1) << 7) | 0x7F);
        c[11] = 0x80;
        c[12] = 0x0A;
        c[13] = 0x40;
    }
    // Replaces only the byte with the structure version, and does so before the checksum is made,
    // so the host sees a valid CRC7 on an unexpected version.
    if (options_.csd_structure_2) {
        c[0] = 0x80;
    }
    c[15] = (uint8_t)((sdcard_crc7(c, 15) << 1) | 1);
}

// exchange() picks the MISO byte before it takes the MOSI byte, so the first filler goes out with
// the byte after the command. With ncr_bytes 1, R1 is in the second byte.
void sdcard_model::respond_r1(uint8_t r1) {
    for (int i = 0; i < options_.ncr_bytes; i++) {
        queue(0xFF);
    }
    queue(r1);
}

// For byte-addressed kinds 1024 gives block 2, while 1000 returns false because it is not on a
// block boundary. The block number is stored even then, so callers must test the result first.
bool sdcard_model::block_address(uint32_t arg, uint32_t *block) const {
    if (options_.kind == sdcard_kind::sdhc) {
        *block = arg;
        return true;
    }
    *block = arg / BLOCK;
    return arg % BLOCK == 0;
}

// Queues the read access delay, the start token, block [block] and its CRC;
// past the end or on a failed read, an error token instead (*[ok] false).
void sdcard_model::queue_block(uint32_t block, bool *ok) {
    for (int i = 0; i < options_.nac_bytes; i++) {
        queue(0xFF);
    }
    if (block >= blocks_) {
        queue(ERROR_TOKEN_RANGE);
        *ok = false;
        return;
    }
    // Token, data and CRC are reserved in one step so that pread() can fill the queue directly.
    // Nothing may be queued while p is in use, since growing the vector can move its storage.
    size_t base = out_.size();
    out_.resize(base + 1 + BLOCK + 2);
    uint8_t *p = &out_[base + 1];
    ssize_t got = pread(fd_, p, BLOCK, (off_t)block * BLOCK);
    if (got != (ssize_t)BLOCK) {
        // Takes back the reserved space, so the host sees the delay bytes followed by the error
        // token and no partial data.
        out_.resize(base);
        queue(ERROR_TOKEN_ERROR);
        *ok = false;
        return;
    }
    out_[base] = TOKEN_START;
    uint16_t crc = sdcard_crc16(p, BLOCK);
    // The CRC follows the data with its high byte first.
    out_[base + 1 + BLOCK] = (uint8_t)(crc >> 8);
    out_[base + 2 + BLOCK] = (uint8_t)crc;
    *ok = true;
}

// Sets the priority on MISO: queued bytes first, then the next streamed block, then busy, then
// 0xFF. A data response therefore always precedes the busy zeros it causes.
uint8_t sdcard_model::next_out(int64_t t) {
    if (out_pos_ == out_.size()) {
        out_.clear();
        out_pos_ = 0;
        // Streamed blocks are read one at a time, only once the previous one has gone out, so a
        // long CMD18 never holds more than one block in memory.
        if (read_stream_) {
            bool ok;
            queue_block(stream_block_++, &ok);
            // The error token is already queued at this point; it is sent, and no further block
            // follows.
            if (!ok) {
                read_stream_ = false;
            }
        }
    }
    if (out_pos_ < out_.size()) {
        return out_[out_pos_++];
    }
    if (busy_) {
        // Busy lasts for both the byte count and the time. With a busy time of zero the host still
        // sees one 0x00 before the line is released, so it can notice the busy phase.
        if (busy_min_bytes_ > 0 || t < busy_until_ns_) {
            if (busy_min_bytes_ > 0) {
                busy_min_bytes_--;
            }
            return 0x00;
        }
        busy_ = false;
    }
    return 0xFF;
}

// Called once data and CRC have filled data_in_. Resetting the length first lets the next block
// start at index 0.
void sdcard_model::end_write_block(int64_t t) {
    data_in_len_ = 0;
    uint8_t response = DATA_ACCEPTED;
    uint32_t block = write_block_;
    if (block >= blocks_ || !writable_) {
        response = DATA_WRITE_ERROR;
    } else if (refused_count_ != 0 && block == refused_block_) {
        response = DATA_WRITE_ERROR;
        // A negative count is left alone and so refuses forever. A count of 2 refuses two writes,
        // reaches 0 and lets the third through.
        if (refused_count_ > 0) {
            refused_count_--;
        }
    } else if (pwrite(fd_, data_in_.data(), BLOCK, (off_t)block * BLOCK) != (ssize_t)BLOCK) {
        response = DATA_WRITE_ERROR;
    }
    queue(response);
    // Busy follows a rejected block as well as an accepted one.
    busy_ = true;
    busy_until_ns_ = t + options_.busy_ns;
    busy_min_bytes_ = 1;
    if (multi_write_) {
        // The target advances only after an accepted block; after an error the next data block of
        // the same transfer is aimed at the same block number.
        if (response == DATA_ACCEPTED) {
            write_block_++;
        }
        in_ = in_mode::write_token;
    } else {
        in_ = in_mode::command;
    }
}

void sdcard_model::execute(int64_t t) {
    uint8_t cmd = frame_[0] & 0x3F;
    uint32_t arg = ((uint32_t)frame_[1] << 24) | ((uint32_t)frame_[2] << 16) | ((uint32_t)frame_[3] << 8) | frame_[4];
    uint8_t crc = frame_[5];
    // Rebuilds the sixth byte from the first five, end bit included, so a frame with the right
    // CRC7 but a clear end bit fails as well.
    bool crc_ok = (uint8_t)((sdcard_crc7(frame_, 5) << 1) | 1) == crc;
    // The CMD55 prefix covers just the next frame, and it is used up even when that frame has a
    // bad CRC.
    bool app = app_cmd_;
    app_cmd_ = false;
    // A command ends whatever the card was sending.
    out_.clear();
    out_pos_ = 0;
    read_stream_ = false;
    uint8_t r1;
    // The command is not carried out, but whatever the card was sending has already been dropped
    // above.
    if (!crc_ok) {
        r1 = (uint8_t)(R1_CRC | idle_bit());
        respond_r1(r1);
    } else {
        switch (cmd) {
            case 0:
                // reset() clears the output queue, so it has to run before the response is queued.
                reset();
                r1 = R1_IDLE;
                respond_r1(r1);
                break;
            case 8:
                if (options_.kind == sdcard_kind::v1) {
                    r1 = (uint8_t)(R1_ILLEGAL | idle_bit());
                    respond_r1(r1);
                } else {
                    r1 = idle_bit();
                    respond_r1(r1);
                    queue(0x00);
                    queue(0x00);
                    // Echoes the voltage nibble and the check pattern: argument 0x1AA is answered
                    // with 00 00 01 AA after R1.
                    queue((uint8_t)((arg >> 8) & 0x0F));
                    queue((uint8_t)arg);
                }
                break;
            case 55:
                r1 = idle_bit();
                app_cmd_ = true;
                respond_r1(r1);
                break;
            case 41:
                if (!app) {
                    r1 = (uint8_t)(R1_ILLEGAL | idle_bit());
                } else {
                    // Initialisation is timed from the first ACMD41 after a reset, not from
                    // power-up; later ones only poll it.
                    if (init_started_ns_ < 0) {
                        init_started_ns_ = t;
                    }
                    // A high-capacity card stays idle for a host that does not
                    // announce it can address one.
                    bool hcs_ok = options_.kind != sdcard_kind::sdhc || (arg & 0x40000000) != 0;
                    if (hcs_ok && t - init_started_ns_ >= options_.init_ns) {
                        initialized_ = true;
                    }
                    // Read after the update above, so the ACMD41 that completes initialisation
                    // already answers 0.
                    r1 = idle_bit();
                }
                respond_r1(r1);
                break;
            case 58:
                r1 = idle_bit();
                respond_r1(r1);
                // First OCR byte: 0x00 before initialisation, then 0xC0 for an sdhc card and 0x80
                // for the other kinds.
                queue((uint8_t)((initialized_ ? 0x80 : 0) |
                                (initialized_ && options_.kind == sdcard_kind::sdhc ? 0x40 : 0)));
                queue(0xFF);
                queue(0x80);
                queue(0x00);
                break;
            case 9: {
                if (!initialized_) {
                    r1 = (uint8_t)(R1_ILLEGAL | R1_IDLE);
                    respond_r1(r1);
                    break;
                }
                r1 = 0;
                respond_r1(r1);
                // The CSD is sent like a data block: delay, start token, 16 bytes and a CRC16.
                for (int i = 0; i < options_.nac_bytes; i++) {
                    queue(0xFF);
                }
                uint8_t c[16];
                csd(c);
                queue(TOKEN_START);
                for (uint8_t b : c) {
                    queue(b);
                }
                uint16_t crc16 = sdcard_crc16(c, 16);
                queue((uint8_t)(crc16 >> 8));
                queue((uint8_t)crc16);
                break;
            }
            case 16:
                // Before initialisation the command is illegal; afterwards 512 is the only length
                // accepted.
                r1 = !initialized_ ? (uint8_t)(R1_ILLEGAL | R1_IDLE) : arg == BLOCK ? 0 : R1_PARAMETER;
                respond_r1(r1);
                break;
            case 12:
                r1 = idle_bit();
                respond_r1(r1);
                // Streaming was already stopped above the switch. The busy time ends at t, so the
                // byte count alone yields a single 0x00.
                busy_ = true;
                busy_min_bytes_ = 1;
                busy_until_ns_ = t;
                break;
            case 17:
            case 18:
            case 24:
            case 25: {
                // The checks run from general to specific: not initialised gives 0x05, a
                // misaligned byte address 0x20, a block past the end 0x40. A non-zero R1 starts no
                // transfer.
                uint32_t block = 0;
                if (!initialized_) {
                    r1 = (uint8_t)(R1_ILLEGAL | R1_IDLE);
                } else if (!block_address(arg, &block)) {
                    r1 = R1_ADDRESS;
                } else if (block >= blocks_) {
                    r1 = R1_PARAMETER;
                } else {
                    r1 = 0;
                }
                respond_r1(r1);
                if (r1 != 0) {
                    break;
                }
                if (cmd == 17 || cmd == 18) {
                    bool ok;
                    queue_block(block, &ok);
                    // Streaming starts only if the first block was read; after an error token
                    // there is nothing to continue.
                    if (cmd == 18 && ok) {
                        read_stream_ = true;
                        stream_block_ = block + 1;
                    }
                } else {
                    // Nothing is written yet: this only makes take() wait for the data token.
                    in_ = in_mode::write_token;
                    multi_write_ = cmd == 25;
                    write_block_ = block;
                }
                break;
            }
            default:
                r1 = (uint8_t)(R1_ILLEGAL | idle_bit());
                respond_r1(r1);
                break;
        }
    }
    // At 65536 entries the oldest half goes in one step, so the cost of moving the rest is paid
    // once per 32768 commands, not on each.
    if (log_.size() >= LOG_MAX) {
        log_.erase(log_.begin(), log_.begin() + LOG_MAX / 2);
    }
    // Logged after execution because r1 is part of the entry; frames with a bad CRC are recorded
    // too.
    log_.push_back({t, cmd, app, arg, crc, crc_ok, r1});
}

void sdcard_model::exchange(const uint8_t *mosi, uint8_t *miso, size_t n, int64_t t0_ns, int64_t byte_ns,
                            spi_operation_t operation) {
    (void)operation;
    // miso is left as the caller filled it, and the card's state does not advance.
    if (!present()) {
        return;
    }
    size_t i = 0;
    while (i < n) {
        int64_t t = t0_ns + (int64_t)i * byte_ns;
        if (in_ == in_mode::command && frame_len_ == 0 && out_pos_ < out_.size()) {
            // Bulk: what the card sends, up to the next command start on MOSI.
            size_t lim = out_.size() - out_pos_;
            if (lim > n - i) {
                lim = n - i;
            }
            size_t k = 0;
            // Between frames take() ignores every byte that does not begin with bits 01, so these
            // can be skipped while replies are copied out. A command start at once gives k = 0 and
            // falls through to the byte path.
            while (k < lim && (mosi[i + k] & 0xC0) != 0x40) {
                k++;
            }
            if (k > 0) {
                std::memcpy(miso + i, &out_[out_pos_], k);
                out_pos_ += k;
                i += k;
                continue;
            }
        } else if (in_ == in_mode::write_data && out_pos_ == out_.size() && !busy_) {
            // Bulk: a block's data coming in.
            size_t lim = WRITE_FRAME - data_in_len_;
            if (lim > n - i) {
                lim = n - i;
            }
            std::memcpy(&data_in_[data_in_len_], mosi + i, lim);
            std::memset(miso + i, 0xFF, lim);
            data_in_len_ += lim;
            i += lim;
            if (data_in_len_ == WRITE_FRAME) {
                // i already points past the block, so i - 1 gives the time of its last byte.
                end_write_block(t0_ns + (int64_t)(i - 1) * byte_ns);
            }
            continue;
        }
        // Output comes before input because SPI shifts both ways at once: a reply cannot depend on
        // the byte still arriving.
        miso[i] = next_out(t);
        take(mosi[i], t);
        i++;
    }
}

// One byte in from MOSI outside the bulk paths.
void sdcard_model::take(uint8_t b, int64_t t) {
    switch (in_) {
        case in_mode::command:
            if (frame_len_ == 0) {
                // A frame starts with bits 01, so the 0xFF bytes a host clocks while waiting are
                // skipped.
                if ((b & 0xC0) == 0x40) {
                    frame_[frame_len_++] = b;
                }
            } else {
                frame_[frame_len_++] = b;
                if (frame_len_ == 6) {
                    // Cleared before execute() so that the next byte begins a new frame and the
                    // six-byte array is never overrun.
                    frame_len_ = 0;
                    execute(t);
                }
            }
            break;
        case in_mode::write_token:
            // A single write expects 0xFE and a multi-block write 0xFC. Fillers such as 0xFF match
            // no branch and leave the card waiting.
            if (b == (multi_write_ ? TOKEN_MULTI : TOKEN_START)) {
                in_ = in_mode::write_data;
                data_in_len_ = 0;
            } else if (b == TOKEN_STOP && multi_write_) {
                in_ = in_mode::command;
                multi_write_ = false;
                // One 0xFF goes out between the stop token and the first busy byte.
                queue(0xFF);
                busy_ = true;
                busy_min_bytes_ = 1;
                busy_until_ns_ = t + options_.busy_ns;
            } else if ((b & 0xC0) == 0x40) {
                // A command instead of a token ends the write.
                in_ = in_mode::command;
                multi_write_ = false;
                // The byte is already the first of the new frame and would be lost if it were not
                // stored; frame_len_ is 0 here because execute() runs after it is cleared.
                frame_[frame_len_++] = b;
            }
            break;
        case in_mode::write_data:
            // The index stays in range because end_write_block() sets it back to 0 as soon as the
            // frame is full.
            data_in_[data_in_len_++] = b;
            if (data_in_len_ == WRITE_FRAME) {
                end_write_block(t);
            }
            break;
    }
}

uint8_t sdcard_model::wire_out(int64_t t_ns) { return present() ? next_out(t_ns) : 0xFF; }

void sdcard_model::wire_in(uint8_t mosi, int64_t t_ns) {
    if (present()) {
        take(mosi, t_ns);
    }
}

void sdcard_model::report(hw_json &out) const {
    // Indexed by the enum value, so the order must match sdcard_kind.
    static const char *const kinds[] = {"sdhc", "sdsc", "v1"};
    out["kind"] = kinds[(int)options_.kind];
    out["present"] = present();
    // Depends on the open file, not on present(): a card marked absent still reports its image.
    out["image"] = fd_ >= 0 ? hw_json(options_.image) : hw_json(nullptr);
    out["blocks"] = blocks_;
    out["initialized"] = initialized_;
    out["writable"] = writable_;
}

// --- the hardware file's entry and the control socket's `card` ------------------------------------

namespace {

// The null pointer ends the list. A field read in create() below needs its name here as well.
const char *const fields[] = {HW_SPI_ATTACH_FIELDS, "kind", "image", "ncr", "nac", "busy_us", "init_ms", "fault",
                              nullptr};

hw_part *create(hw_entry &e) {
    hw_bus_attach at;
    std::string kind, fault;
    sdcard_options o;
    int64_t ncr, nac, busy_us, init_ms;
    if (!hw_read_bus_attach(e, "spi", &at) || !e.choice("kind", &kind, {"sdhc", "sdsc", "v1"}, "sdhc") ||
        !e.string("image", &o.image) || !e.integer("ncr", &ncr, 1, 8, false, o.ncr_bytes) ||
        !e.integer("nac", &nac, 0, 64, false, o.nac_bytes) ||
        !e.integer("busy_us", &busy_us, 0, 1000000, false, o.busy_ns / 1000) ||
        !e.integer("init_ms", &init_ms, 0, 10000, false, o.init_ns / 1000000) ||
        !e.choice("fault", &fault, {"none", "absent", "slow_init", "csd_structure_2"}, "none")) {
        return nullptr;
    }
    o.kind = kind == "sdsc" ? sdcard_kind::sdsc : kind == "v1" ? sdcard_kind::v1 : sdcard_kind::sdhc;
    o.ncr_bytes = (int)ncr;
    o.nac_bytes = (int)nac;
    o.busy_ns = busy_us * 1000;
    // Slow to start: longer than a host's half-second start-up loop.
    o.init_ns = fault == "slow_init" ? 1000000000 : init_ms * 1000000;
    o.absent = fault == "absent";
    o.csd_structure_2 = fault == "csd_structure_2";
    std::string error;
    // Even with the absent fault the image must open and pass its checks.
    sdcard_model *card = sdcard_model::create(o, &error);
    if (card == nullptr) {
        e.fail(error);
        return nullptr;
    }
    hw_attach_spi(at, card, e.owner());
    return card;
}

// `card`: {"part", "eject": true} takes the card out; {"part", "image"}
// puts one in; either way the reply is the card's state.
rtos_control_outcome op_card(rtos_control_request &r) {
    hw_part *p = rtos_control_part(r, "part");
    if (p == nullptr) {
        return rtos_control_outcome::failed;
    }
    // The cast is valid only because the model pointer identifies the part's type.
    sdcard_model *card = p->model == &hw_model_sdcard ? static_cast<sdcard_model *>(p) : nullptr;
    if (card == nullptr) {
        return rtos_control_fail(r, "part " + hw_quoted(p->name) + " (" + p->model->model + ") is no SD card");
    }
    bool eject = false;
    std::string image;
    bool has_image = r.j.contains("image");
    if (!r.fields.boolean("eject", &eject, false) || (has_image && !r.fields.string("image", &image))) {
        return rtos_control_fail(r, r.fields.error());
    }
    // Rejects both "neither" and "both" in one test; "eject": false without an image counts as
    // neither.
    if (eject == has_image) {
        return rtos_control_fail(r, "either \"eject\": true or \"image\" is expected");
    }
    // Without apply only the request's form is checked; the image is not opened, so a bad path
    // shows up only when it is applied.
    if (r.apply) {
        if (eject) {
            card->eject();
        } else {
            std::string error;
            if (!card->insert(image, &error)) {
                return rtos_control_fail(r, error);
            }
        }
        card->report(r.reply);
    }
    return rtos_control_outcome::ok;
}

}  // namespace

extern const hw_model hw_model_sdcard = {"sdcard", fields, create};

// A const object at namespace scope has internal linkage in C++ unless declared extern. The entry
// with null pointers closes the table.
extern const rtos_control_op rtos_sdcard_ops[] = {
    {"card", op_card, true, {"part", "eject", "image"}},
    {nullptr, nullptr, false, {}},
};

