// An SD memory card in SPI mode on an image file written in place: commands
// CMD0/8/9/12/16/17/18/24/25/55/58 and ACMD41 with their responses, data
// tokens, data responses, the response delay (NCR), read access delay and busy
// times; every command's CRC7 checked; CMD0 resets it from any state. Kinds
// sdhc (block addresses), sdsc (byte addresses) and v1 (no CMD8, byte
// addresses). Faults: absent, slow initialisation, CSD structure 2, a block
// refused on write; R1 0x40 for an address past the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rtos/parts/part.h"
#include "rtos/spi.h"

// CRC7 of a command frame's first bytes (polynomial x^7 + x^3 + 1), 0..127.
uint8_t sdcard_crc7(const uint8_t *data, size_t n);
// CRC16-CCITT (polynomial 0x1021, initial 0) of a data block.
uint16_t sdcard_crc16(const uint8_t *data, size_t n);

enum class sdcard_kind : uint8_t { sdhc, sdsc, v1 };

struct sdcard_options {
    sdcard_kind kind = sdcard_kind::sdhc;
    std::string image;       // path of the image file
    // The defaults are those of a quick SDHC card: R1 in the second byte after
    // a command, the data token one byte later, and a block of a multi-block
    // write taken into the card's buffer within tens of microseconds.
    int ncr_bytes = 1;       // 0xFF bytes before R1 (1 to 8)
    int nac_bytes = 1;       // 0xFF bytes before a read's data token
    int64_t busy_ns = 20000;        // after a written block, CMD12, the stop token
    int64_t init_ns = 20000000;     // from the first ACMD41 to ready
    bool absent = false;
    bool csd_structure_2 = false;
};

// One command the card received.
struct sdcard_log_entry {
    int64_t t_ns;
    uint8_t cmd;      // 0..63
    bool app;         // after CMD55
    uint32_t arg;
    uint8_t crc;      // the frame's sixth byte
    bool crc_ok;
    uint8_t r1;
};

extern const hw_model hw_model_sdcard;

class sdcard_model : public hw_part, public rtos_spi_target {
public:
    // Opens the image and checks it (whole blocks, within what the kind's CSD
    // can describe): null with [error] set when it cannot be used.
    static sdcard_model *create(const sdcard_options &options, std::string *error);
    ~sdcard_model() override;

    void select(bool on) override;
    void exchange(const uint8_t *mosi, uint8_t *miso, size_t n, int64_t t0_ns, int64_t byte_ns,
                  spi_operation_t operation) override;
    uint8_t wire_out(int64_t t_ns) override;
    void wire_in(uint8_t mosi, int64_t t_ns) override;
    void report(hw_json &out) const override;

    // Takes the card out (it answers nothing; the image is closed).
    void eject();
    // Puts a card with image [path] in (the kind and faults stay): false with
    // [error] set when the image cannot be used (the slot stays empty).
    bool insert(const std::string &path, std::string *error);
    bool present() const { return fd_ >= 0 && !options_.absent; }
    // Write of block [block] (a block number) answers the write-error data
    // response [count] times (-1: always; 0: clears).
    bool refuse_block(uint32_t block, int count, bool apply) override;
    bool card_log(hw_json &out, bool clear) override;
    void set_absent(bool absent) { options_.absent = absent; }
    void set_init_ns(int64_t ns) { options_.init_ns = ns; }
    void set_csd_structure_2(bool on) { options_.csd_structure_2 = on; }

    uint32_t blocks() const { return blocks_; }
    const std::vector<sdcard_log_entry> &log() const { return log_; }
    void clear_log() { log_.clear(); }
    // The 16 CSD bytes the card sends.
    void csd(uint8_t out[16]) const;

private:
    sdcard_model() = default;
    bool open_image(const std::string &path, std::string *error);
    void reset();
    void execute(int64_t t);
    void respond_r1(uint8_t r1);
    void queue(uint8_t b) { out_.push_back(b); }
    void queue_block(uint32_t block, bool *ok);
    uint8_t idle_bit() const { return initialized_ ? 0 : 1; }
    bool block_address(uint32_t arg, uint32_t *block) const;
    void end_write_block(int64_t t);
    void take(uint8_t b, int64_t t);
    uint8_t next_out(int64_t t);

    sdcard_options options_;
    int fd_ = -1;
    bool writable_ = false;
    uint32_t blocks_ = 0;

    // Protocol state.
    enum class in_mode : uint8_t { command, write_token, write_data };
    in_mode in_ = in_mode::command;
    bool multi_write_ = false;
    bool read_stream_ = false;
    uint32_t stream_block_ = 0;
    uint32_t write_block_ = 0;
    bool initialized_ = false;
    bool app_cmd_ = false;
    int64_t init_started_ns_ = -1;
    uint8_t frame_[6];
    int frame_len_ = 0;
    std::vector<uint8_t> data_in_;
    size_t data_in_len_ = 0;
    std::vector<uint8_t> out_;   // bytes to send, from out_pos_
    size_t out_pos_ = 0;
    bool busy_ = false;
    int64_t busy_until_ns_ = 0;
    int busy_min_bytes_ = 0;
    std::vector<uint8_t> block_buf_;
    // Refused block.
    uint32_t refused_block_ = 0;
    int refused_count_ = 0;
    std::vector<sdcard_log_entry> log_;
};
