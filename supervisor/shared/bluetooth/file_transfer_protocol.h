// The Bluetooth LE file-transfer wire format: opcodes, statuses, the limits
// of each command and the records as they cross the air (packed,
// little-endian, like the board).
#pragma once

#include <cstdint>

// Opcodes: the high nibble names the operation; the low nibble is 0 for a
// command that starts one, 1 for the board's reply, 2 for a follow-up.
enum : uint8_t {
    FT_READ = 0x10,
    FT_READ_DATA = 0x11,
    FT_READ_PACING = 0x12,
    FT_WRITE = 0x20,
    FT_WRITE_PACING = 0x21,
    FT_WRITE_DATA = 0x22,
    FT_DELETE = 0x30,
    FT_DELETE_STATUS = 0x31,
    FT_MKDIR = 0x40,
    FT_MKDIR_STATUS = 0x41,
    FT_LISTDIR = 0x50,
    FT_LISTDIR_ENTRY = 0x51,
    FT_MOVE = 0x60,
    FT_MOVE_STATUS = 0x61,
};

enum : uint8_t {
    FT_STATUS_OK = 1,
    FT_STATUS_ERROR = 2,
    FT_STATUS_NO_FILE = 3,
    FT_STATUS_PROTOCOL_ERROR = 4,
    FT_STATUS_READ_ONLY = 5,
};

// The version the version characteristic tells.
constexpr uint32_t FT_PROTOCOL_VERSION = 4;
// The largest command, packets of one command together.
constexpr uint32_t FT_MAX_COMMAND = 1024;
// The largest grant of one write_data.
constexpr uint32_t FT_WRITE_CHUNK = 512;

struct __attribute__((packed)) ft_read_command {
    uint8_t command, reserved;
    uint16_t path_length;
    uint32_t chunk_offset, chunk_size;
};
struct __attribute__((packed)) ft_read_data {
    uint8_t command, status;
    uint16_t reserved;
    uint32_t chunk_offset, total_length, data_size;
};
struct __attribute__((packed)) ft_read_pacing {
    uint8_t command, status;
    uint16_t reserved;
    uint32_t chunk_offset, chunk_size;
};
struct __attribute__((packed)) ft_write_command {
    uint8_t command, reserved;
    uint16_t path_length;
    uint32_t offset;
    uint64_t modification_time;
    uint32_t total_length;
};
struct __attribute__((packed)) ft_write_pacing {
    uint8_t command, status;
    uint16_t reserved;
    uint32_t offset;
    uint64_t truncated_time;
    uint32_t free_space;
};
struct __attribute__((packed)) ft_write_data {
    uint8_t command, status;
    uint16_t reserved;
    uint32_t offset, data_size;
};
struct __attribute__((packed)) ft_path_command {  // delete_command and listdir_command
    uint8_t command, reserved;
    uint16_t path_length;
};
struct __attribute__((packed)) ft_status {  // delete_status and move_status
    uint8_t command, status;
};
struct __attribute__((packed)) ft_mkdir_command {
    uint8_t command, reserved;
    uint16_t path_length;
    uint32_t reserved2;
    uint64_t modification_time;
};
struct __attribute__((packed)) ft_mkdir_status {
    uint8_t command, status;
    uint16_t reserved;
    uint32_t reserved2;
    uint64_t truncated_time;
};
struct __attribute__((packed)) ft_listdir_entry {
    uint8_t command, status;
    uint16_t path_length;
    uint32_t entry_number, entry_count, flags;
    uint64_t truncated_time;
    uint32_t file_size;
};
struct __attribute__((packed)) ft_move_command {
    uint8_t command, reserved;
    uint16_t old_path_length, new_path_length;
};

static_assert(sizeof(ft_read_command) == 12 && sizeof(ft_read_data) == 16 && sizeof(ft_read_pacing) == 12);
static_assert(sizeof(ft_write_command) == 20 && sizeof(ft_write_pacing) == 20 && sizeof(ft_write_data) == 12);
static_assert(sizeof(ft_path_command) == 4 && sizeof(ft_status) == 2 && sizeof(ft_move_command) == 6);
static_assert(sizeof(ft_mkdir_command) == 16 && sizeof(ft_mkdir_status) == 16 && sizeof(ft_listdir_entry) == 28);

// The longest path of each command: what fits in the command buffer after
// its fixed part and one byte for the terminating zero, except READ, whose
// limit leaves room for the reply's 16-byte header.
constexpr uint32_t FT_READ_PATH_MAX = FT_MAX_COMMAND - 1 - sizeof(ft_read_data);      // 1007
constexpr uint32_t FT_WRITE_PATH_MAX = FT_MAX_COMMAND - 1 - sizeof(ft_write_command);  // 1003
constexpr uint32_t FT_WRITE_DATA_MAX = FT_MAX_COMMAND - 1 - sizeof(ft_write_data);     // 1011
constexpr uint32_t FT_PATH_MAX = FT_MAX_COMMAND - 1 - sizeof(ft_path_command);         // 1019 (delete, listdir)
constexpr uint32_t FT_MKDIR_PATH_MAX = FT_MAX_COMMAND - 1 - sizeof(ft_mkdir_command);  // 1007
constexpr uint32_t FT_MOVE_PATHS_MAX = FT_MAX_COMMAND - 1 - sizeof(ft_move_command);   // 1017, with the separator
static_assert(FT_READ_PATH_MAX == 1007 && FT_WRITE_PATH_MAX == 1003 && FT_WRITE_DATA_MAX == 1011);
static_assert(FT_PATH_MAX == 1019 && FT_MKDIR_PATH_MAX == 1007 && FT_MOVE_PATHS_MAX == 1017);
