// The Bluetooth LE file-transfer service and its command engine. Packets the
// peer writes to the transfer characteristic queue in the packet buffer's
// ring; the workflow's background step runs the engine in the main thread,
// which assembles each command in one buffer, carries it out through the
// supervisor's file API and the workflow operations, and replies in pieces
// of at most 20 bytes that the packet buffer packs into notifications.
#include "supervisor/shared/bluetooth/file_transfer.h"

#include <cstring>

#include "ports/zephyr-fl/common-hal/_bleio/Adapter.h"
#include "ports/zephyr-fl/common-hal/_bleio/PacketBuffer.h"
#include "shared/timeutils/timeutils.h"
#include "supervisor/shared/bluetooth/bluetooth.h"
#include "supervisor/shared/bluetooth/file_transfer_protocol.h"
#include "supervisor/shared/bluetooth/maker.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/workflow.h"

namespace {

// --- the service -----------------------------------------------------------------------------

// C0A50000-4669-6C65-5472-616E73666572 least significant byte first: the
// word FileTransfer backwards, the 16-bit value's place, 0xA5 0xC0.
const uint8_t file_transfer_base_uuid[16] = {'r', 'e', 'f', 's', 'n', 'a', 'r', 'T',
                                             'e', 'l', 'i', 'F', 0x00, 0x00, 0xA5, 0xC0};
constexpr uint16_t VERSION_UUID16 = 0x0100;
constexpr uint16_t TRANSFER_UUID16 = 0x0200;
constexpr uint16_t TRANSFER_MAX_VALUE = 512;

// The ring holds a whole command cut into the smallest packets (20 bytes at
// the default ATT MTU), each with its 2-byte length, so that no packet of a
// command is pushed out before the engine has run.
constexpr uint32_t SMALLEST_PACKET = 20;
constexpr uint32_t RING_BYTES =
    (FT_MAX_COMMAND + SMALLEST_PACKET - 1) / SMALLEST_PACKET * 2 + FT_MAX_COMMAND;  // 1128
static_assert(RING_BYTES == 1128 && RING_BYTES % 4 == 0);

bleio_uuid_obj_t supervisor_ble_service_uuid;
bleio_service_obj_t supervisor_ble_service;
kr_obj_list_t characteristic_list;
kr_obj_t characteristic_list_items[2];
bleio_uuid_obj_t supervisor_ble_version_uuid;
bleio_characteristic_obj_t supervisor_ble_version_characteristic;
bleio_uuid_obj_t supervisor_ble_transfer_uuid;
bleio_characteristic_obj_t supervisor_ble_transfer_characteristic;
bleio_packet_buffer_obj_t _transfer_packet_buffer;
uint32_t _buffer[RING_BYTES / 4];
uint32_t _outgoing1[TRANSFER_MAX_VALUE / 4];
uint32_t _outgoing2[TRANSFER_MAX_VALUE / 4];

// --- engine state ------------------------------------------------------------------------------

// What the engine expects besides the follow-ups FT_READ_PACING and FT_WRITE_DATA.
enum : uint8_t { FT_EXPECT_ANY = 0, FT_EXPECT_MORE = 1 };

// The largest piece handed to the packet buffer (the notification payload at
// the default ATT MTU), and a listing's name pieces.
constexpr size_t PIECE = 20;
constexpr size_t NAME_PIECE = 4;
constexpr size_t READ_BUF = 16;
// A directory entry's name and its terminating zero.
constexpr size_t NAME_BUF = 256;

alignas(8) uint8_t current_command[FT_MAX_COMMAND];
size_t current_offset;
uint8_t next_command = FT_EXPECT_ANY;
bool running;
// The link whose packets the engine is working on; its end ends the transfer.
bt_conn *engine_conn;
// Set when the link ends while a handler runs: its result then counts for nothing.
bool link_lost;
supervisor_vfs_file_t active_file;
supervisor_vfs_t *active_mount;
// The mount whose lock the write in progress holds, or null.
supervisor_vfs_t *write_lock_mount;
uint32_t total_write_length;
uint64_t _truncated_time;

// --- small operations ------------------------------------------------------------------------

void send(const void *data, size_t len) {
    common_hal_bleio_packet_buffer_write(&_transfer_packet_buffer, (const uint8_t *)data, len, nullptr, 0);
}

void flush() { common_hal_bleio_packet_buffer_flush(&_transfer_packet_buffer); }

// The fixed part of a command from the [len] bytes assembled; the part not
// yet received reads as zeros.
template <typename T> T load(const uint8_t *command, size_t len) {
    T record;
    std::memset(&record, 0, sizeof(record));
    std::memcpy(&record, command, len < sizeof(record) ? len : sizeof(record));
    return record;
}

// The time the drive keeps: whole seconds modulo 2^32, the lowest bit cleared.
uint64_t truncate_time(uint64_t t) {
    uint32_t s = timeutils_seconds_since_epoch_from_nanoseconds_since_1970((int64_t)t);
    return (uint64_t)timeutils_nanoseconds_since_epoch_to_nanoseconds_since_1970(
        (int64_t)((uint64_t)(s & ~1u) * 1000000000ull));
}

// Ends the path at [path_length], dropping one trailing "/" of a path longer than "/".
void terminate_path(char *path, size_t path_length) {
    if (path_length > 1 && path[path_length - 1] == '/') {
        path[path_length - 1] = '\0';
    } else {
        path[path_length] = '\0';
    }
}

// The mount of an absolute [path] into active_mount and the path inside it
// into [inner]; false when there is no usable volume. A path that does not
// start at the root would name a place that depends on a program's current
// directory: it names no volume here.
bool resolve(const char *path, const char **inner) {
    active_mount = path[0] == '/' ? filesystem_for_path(path, inner) : nullptr;
    return active_mount != nullptr && supervisor_vfs_supported(active_mount);
}

// The workflow operations take full paths; the same rule for their paths.
supervisor_fs_err_t on_absolute(const char *path, supervisor_fs_err_t (*op)(const char *)) {
    return path[0] == '/' ? op(path) : FR_NO_PATH;
}

// Bytes a chunk may announce: none at or past the end of the file.
uint32_t chunk_bytes(uint32_t total, uint32_t offset, uint32_t wanted) {
    if (offset >= total) {
        return 0;
    }
    return wanted < total - offset ? wanted : total - offset;
}

// Ends a read or write in progress: the file is closed (a written one is
// stamped and keeps its bytes) and the write's lock released, once.
void end_transfer() {
    supervisor_vfs_close_file(&active_file);
    if (write_lock_mount != nullptr) {
        supervisor_vfs_t *mount = write_lock_mount;
        write_lock_mount = nullptr;
        filesystem_unlock(mount);
    }
}

// Sends [size] bytes of active_file from [offset] in pieces of at most
// [piece] bytes; stops at a read that yields nothing. The count sent.
uint32_t send_file_data(uint32_t offset, uint32_t size, size_t piece) {
    uint8_t data[PIECE];
    supervisor_vfs_seek_file(&active_file, offset);
    uint32_t sent = 0;
    while (sent < size) {
        size_t want = size - sent < piece ? size - sent : piece;
        size_t got = 0;
        if (supervisor_vfs_read_file(&active_file, data, want, &got) != FR_OK || got == 0) {
            break;
        }
        send(data, got);
        sent += (uint32_t)got;
    }
    return sent;
}

// After a chunk of a read: the read stays open while bytes are left.
uint8_t read_continues(uint32_t offset, uint32_t sent, uint32_t total) {
    if ((uint64_t)offset + sent < total) {
        return FT_READ_PACING;
    }
    supervisor_vfs_close_file(&active_file);
    return FT_EXPECT_ANY;
}

// --- handlers ----------------------------------------------------------------------------------
// Each takes the command buffer and the bytes assembled and returns what the
// engine expects next.

uint8_t process_read(uint8_t *command, size_t len) {
    auto c = load<ft_read_command>(command, len);
    ft_read_data reply = {FT_READ_DATA, FT_STATUS_OK, 0, 0, 0, 0};
    if (c.path_length > FT_READ_PATH_MAX) {
        reply.status = FT_STATUS_ERROR;
        send(&reply, sizeof(reply));
        return FT_EXPECT_ANY;
    }
    if (len < sizeof(c) + c.path_length) {
        return FT_EXPECT_MORE;
    }
    char *path = (char *)command + sizeof(c);
    path[c.path_length] = '\0';
    const char *inner;
    if (!resolve(path, &inner) ||
        supervisor_vfs_open_file(active_mount, inner, SUPERVISOR_VFS_READ, 0, &active_file) != FR_OK) {
        reply.status = FT_STATUS_ERROR;
        send(&reply, sizeof(reply));
        return FT_EXPECT_ANY;
    }
    uint32_t total = (uint32_t)supervisor_vfs_file_size(&active_file);
    reply.chunk_offset = c.chunk_offset;
    reply.total_length = total;
    reply.data_size = chunk_bytes(total, c.chunk_offset, c.chunk_size);
    send(&reply, sizeof(reply));
    uint32_t sent = send_file_data(c.chunk_offset, reply.data_size, READ_BUF);
    return read_continues(c.chunk_offset, sent, total);
}

uint8_t process_read_pacing(uint8_t *command, size_t len) {
    auto c = load<ft_read_pacing>(command, len);
    uint32_t total = (uint32_t)supervisor_vfs_file_size(&active_file);
    ft_read_data reply = {FT_READ_DATA, FT_STATUS_OK, 0, c.chunk_offset, total,
                          chunk_bytes(total, c.chunk_offset, c.chunk_size)};
    send(&reply, sizeof(reply));
    uint32_t sent = send_file_data(c.chunk_offset, reply.data_size, PIECE);
    return read_continues(c.chunk_offset, sent, total);
}

uint8_t write_refused(ft_write_pacing *reply, uint8_t status) {
    reply->status = status;
    send(reply, sizeof(*reply));
    return FT_EXPECT_ANY;
}

uint8_t process_write(uint8_t *command, size_t len) {
    auto c = load<ft_write_command>(command, len);
    ft_write_pacing reply = {FT_WRITE_PACING, FT_STATUS_OK, 0, 0, 0, 0};
    if (c.path_length > FT_WRITE_PATH_MAX) {
        return write_refused(&reply, FT_STATUS_ERROR);
    }
    if (len < sizeof(c) + c.path_length) {
        return FT_EXPECT_MORE;
    }
    total_write_length = c.total_length;
    char *path = (char *)command + sizeof(c);
    path[c.path_length] = '\0';
    const char *inner;
    // A start past the end could never be reached by the grants: refused
    // before anything is opened or locked.
    if (!resolve(path, &inner) || c.offset > c.total_length) {
        return write_refused(&reply, FT_STATUS_ERROR);
    }
    if (!filesystem_lock(active_mount)) {
        return write_refused(&reply, FT_STATUS_READ_ONLY);
    }
    write_lock_mount = active_mount;
    _truncated_time = truncate_time(c.modification_time);
    if (supervisor_vfs_open_file(active_mount, inner, SUPERVISOR_VFS_WRITE | SUPERVISOR_VFS_OPEN_ALWAYS,
                                 c.modification_time, &active_file) != FR_OK) {
        end_transfer();
        return write_refused(&reply, FT_STATUS_ERROR);
    }
    uint32_t to_end = c.total_length - c.offset;
    uint32_t to_boundary = FT_WRITE_CHUNK - c.offset % FT_WRITE_CHUNK;
    uint32_t chunk = to_end < to_boundary ? to_end : to_boundary;
    if (chunk == 0) {
        supervisor_vfs_seek_file(&active_file, c.offset);
        supervisor_vfs_truncate_file(&active_file);
        end_transfer();
    }
    reply.offset = c.offset;
    reply.truncated_time = _truncated_time;
    reply.free_space = chunk;
    send(&reply, sizeof(reply));
    if (chunk != 0) {
        return FT_WRITE_DATA;
    }
    flush();
    return FT_EXPECT_ANY;
}

uint8_t process_write_data(uint8_t *command, size_t len) {
    auto c = load<ft_write_data>(command, len);
    ft_write_pacing reply = {FT_WRITE_PACING, FT_STATUS_OK, 0, 0, 0, 0};
    if (c.data_size > FT_WRITE_DATA_MAX) {
        end_transfer();
        return write_refused(&reply, FT_STATUS_ERROR);
    }
    if (len < sizeof(c) + c.data_size) {
        return FT_EXPECT_MORE;
    }
    if (write_lock_mount == nullptr || !active_file.open) {
        return write_refused(&reply, FT_STATUS_ERROR);
    }
    // Data reaching past the announced length would never let the write
    // complete: the write ends here, with what it has.
    uint64_t end = (uint64_t)c.offset + c.data_size;
    size_t written = 0;
    if (end > total_write_length || supervisor_vfs_seek_file(&active_file, c.offset) != FR_OK ||
        supervisor_vfs_write_file(&active_file, command + sizeof(c), c.data_size, &written) != FR_OK ||
        written < c.data_size) {
        end_transfer();
        return write_refused(&reply, FT_STATUS_ERROR);
    }
    uint32_t offset = (uint32_t)end;
    uint32_t left = total_write_length - offset;
    reply.offset = offset;
    reply.truncated_time = _truncated_time;
    reply.free_space = left < FT_WRITE_CHUNK ? left : FT_WRITE_CHUNK;
    send(&reply, sizeof(reply));
    if (offset != total_write_length) {
        return FT_WRITE_DATA;
    }
    supervisor_vfs_truncate_file(&active_file);
    end_transfer();
    flush();
    return FT_EXPECT_ANY;
}

// The status of a workflow operation's result: the lock refused is 5.
uint8_t op_status(supervisor_fs_err_t result) {
    if (result == FR_OK) {
        return FT_STATUS_OK;
    }
    return result == FR_WRITE_PROTECTED ? FT_STATUS_READ_ONLY : FT_STATUS_ERROR;
}

// Sends a one-command reply; a change that was made is flushed.
uint8_t reply_changed(const void *reply, size_t len, uint8_t status) {
    send(reply, len);
    if (status == FT_STATUS_OK) {
        flush();
    }
    return FT_EXPECT_ANY;
}

uint8_t process_delete(uint8_t *command, size_t len) {
    auto c = load<ft_path_command>(command, len);
    ft_status reply = {FT_DELETE_STATUS, FT_STATUS_ERROR};
    if (c.path_length > FT_PATH_MAX) {
        send(&reply, sizeof(reply));
        return FT_EXPECT_ANY;
    }
    if (len < sizeof(c) + c.path_length) {
        return FT_EXPECT_MORE;
    }
    char *path = (char *)command + sizeof(c);
    path[c.path_length] = '\0';
    reply.status = op_status(on_absolute(path, supervisor_workflow_delete_recursive));
    return reply_changed(&reply, sizeof(reply), reply.status);
}

uint8_t process_mkdir(uint8_t *command, size_t len) {
    auto c = load<ft_mkdir_command>(command, len);
    ft_mkdir_status reply = {FT_MKDIR_STATUS, FT_STATUS_ERROR, 0, 0, truncate_time(c.modification_time)};
    if (c.path_length > FT_MKDIR_PATH_MAX) {
        send(&reply, sizeof(reply));
        return FT_EXPECT_ANY;
    }
    if (len < sizeof(c) + c.path_length) {
        return FT_EXPECT_MORE;
    }
    char *path = (char *)command + sizeof(c);
    terminate_path(path, c.path_length);
    supervisor_fs_err_t result =
        path[0] == '/' ? supervisor_workflow_mkdir(reply.truncated_time, path) : FR_NO_PATH;
    reply.status = result == FR_OK ? FT_STATUS_OK : FT_STATUS_ERROR;
    return reply_changed(&reply, sizeof(reply), reply.status);
}

// A listing record goes whole, or as 16 + 12 bytes when a notification holds fewer than 28.
void send_listdir_entry_header(const ft_listdir_entry *entry, kr_int_t max_packet_size) {
    if (max_packet_size < (kr_int_t)sizeof(*entry)) {
        send(entry, 16);
        send((const uint8_t *)entry + 16, sizeof(*entry) - 16);
    } else {
        send(entry, sizeof(*entry));
    }
}

uint8_t process_listdir(uint8_t *command, size_t len) {
    kr_int_t max_packet_size = common_hal_bleio_packet_buffer_get_outgoing_packet_length(&_transfer_packet_buffer);
    if (max_packet_size < 0) {
        return FT_EXPECT_ANY;
    }
    auto c = load<ft_path_command>(command, len);
    ft_listdir_entry entry = {FT_LISTDIR_ENTRY, FT_STATUS_ERROR, 0, 0, 0, 0, 0, 0};
    if (c.path_length > FT_PATH_MAX) {
        send_listdir_entry_header(&entry, max_packet_size);
        return FT_EXPECT_ANY;
    }
    if (len < sizeof(c) + c.path_length) {
        return FT_EXPECT_MORE;
    }
    char *path = (char *)command + sizeof(c);
    terminate_path(path, c.path_length);
    const char *inner;
    supervisor_vfs_dir_t dir;
    dir.open = false;
    entry.status = FT_STATUS_NO_FILE;
    if (!resolve(path, &inner) || supervisor_vfs_opendir(active_mount, inner, &dir) != FR_OK) {
        send_listdir_entry_header(&entry, max_packet_size);
        return FT_EXPECT_ANY;
    }
    entry.status = FT_STATUS_OK;
    char name[NAME_BUF];
    uint32_t count = 0;
    while (supervisor_vfs_readdir(&dir, name, sizeof(name), nullptr, nullptr, nullptr) == FR_OK && name[0] != '\0') {
        count++;
    }
    supervisor_vfs_rewinddir(&dir);
    entry.entry_count = count;
    for (uint32_t i = 0; i < count; i++) {
        bool is_dir = false;
        size_t size = 0;
        uint64_t mtime = 0;
        if (supervisor_vfs_readdir(&dir, name, sizeof(name), &is_dir, &size, &mtime) != FR_OK || name[0] == '\0') {
            break;
        }
        size_t name_len = std::strlen(name);
        entry.entry_number = i;
        entry.truncated_time = mtime;
        entry.flags = is_dir ? 1 : 0;
        entry.file_size = is_dir ? 0 : (uint32_t)size;
        entry.path_length = (uint16_t)name_len;
        send_listdir_entry_header(&entry, max_packet_size);
        for (size_t at = 0; at < name_len; at += NAME_PIECE) {
            send(name + at, name_len - at < NAME_PIECE ? name_len - at : NAME_PIECE);
        }
    }
    supervisor_vfs_closedir(&dir);
    entry.path_length = 0;
    entry.entry_number = count;
    entry.flags = 0;
    entry.truncated_time = 0;
    entry.file_size = 0;
    send_listdir_entry_header(&entry, max_packet_size);
    return FT_EXPECT_ANY;
}

uint8_t process_move(uint8_t *command, size_t len) {
    auto c = load<ft_move_command>(command, len);
    ft_status reply = {FT_MOVE_STATUS, FT_STATUS_ERROR};
    uint32_t total = (uint32_t)c.old_path_length + c.new_path_length + 1;
    if (total > FT_MOVE_PATHS_MAX) {
        send(&reply, sizeof(reply));
        return FT_EXPECT_ANY;
    }
    if (len < sizeof(c) + total) {
        return FT_EXPECT_MORE;
    }
    char *old_path = (char *)command + sizeof(c);
    old_path[c.old_path_length] = '\0';
    char *new_path = old_path + c.old_path_length + 1;
    new_path[c.new_path_length] = '\0';
    supervisor_fs_err_t result =
        old_path[0] == '/' && new_path[0] == '/' ? supervisor_workflow_move(old_path, new_path) : FR_NO_PATH;
    reply.status = op_status(result);
    return reply_changed(&reply, sizeof(reply), reply.status);
}

// --- dispatch ----------------------------------------------------------------------------------

bool starts_operation(uint8_t opcode) {
    return opcode == FT_READ || opcode == FT_WRITE || opcode == FT_DELETE || opcode == FT_MKDIR ||
           opcode == FT_LISTDIR || opcode == FT_MOVE;
}

bool changes_drive(uint8_t opcode) {
    return opcode == FT_WRITE || opcode == FT_WRITE_DATA || opcode == FT_DELETE || opcode == FT_MKDIR ||
           opcode == FT_MOVE;
}

// The handler's result; an opcode without a handler leaves next_command as it is.
uint8_t dispatch(uint8_t opcode) {
    switch (opcode) {
        case FT_READ: return process_read(current_command, current_offset);
        case FT_READ_PACING: return process_read_pacing(current_command, current_offset);
        case FT_WRITE: return process_write(current_command, current_offset);
        case FT_WRITE_DATA: return process_write_data(current_command, current_offset);
        case FT_DELETE: return process_delete(current_command, current_offset);
        case FT_MKDIR: return process_mkdir(current_command, current_offset);
        case FT_LISTDIR: return process_listdir(current_command, current_offset);
        case FT_MOVE: return process_move(current_command, current_offset);
        default: return next_command;
    }
}

// Back to expecting any command with nothing open.
void reset_engine() {
    next_command = FT_EXPECT_ANY;
    current_offset = 0;
    end_transfer();
    autoreload_resume(AUTORELOAD_SUSPEND_BLE);
}

// Drops the packets still queued.
void drain_ring() {
    while (ring_buf_size_get(&_transfer_packet_buffer.ringbuf) != 0) {
        common_hal_bleio_packet_buffer_readinto(&_transfer_packet_buffer, current_command, 0);
    }
}

// One packet; false when none waits.
bool step() {
    kr_int_t size = common_hal_bleio_packet_buffer_readinto(&_transfer_packet_buffer, current_command + current_offset,
                                                            FT_MAX_COMMAND - current_offset);
    if (size == 0) {
        // A zero-length packet reads as none: go on while others wait behind it.
        return ring_buf_size_get(&_transfer_packet_buffer.ringbuf) != 0;
    }
    if (size < 0) {
        // A command longer than the buffer was cut: none of it is carried out.
        reset_engine();
        return true;
    }
    engine_conn = _transfer_packet_buffer.conn;
    autoreload_suspend(AUTORELOAD_SUSPEND_BLE);
    current_offset += (size_t)size;
    uint8_t opcode = current_command[0];
    bool follow_up_expected = next_command != FT_EXPECT_ANY && next_command != FT_EXPECT_MORE;
    if (follow_up_expected && (opcode & 0x0F) != 0 && opcode != next_command) {
        uint8_t reply[2] = {next_command, FT_STATUS_PROTOCOL_ERROR};
        send(reply, sizeof(reply));
        current_offset = 0;
        autoreload_resume(AUTORELOAD_SUSPEND_BLE);
        return true;
    }
    if (starts_operation(opcode)) {
        end_transfer();
    }
    link_lost = false;
    uint8_t result = dispatch(opcode);
    if (link_lost) {
        // The link ended under the handler: nothing stays open.
        end_transfer();
        result = FT_EXPECT_ANY;
        link_lost = false;
    }
    next_command = result;
    if (next_command != FT_EXPECT_MORE) {
        current_offset = 0;
    }
    if (next_command == FT_EXPECT_ANY) {
        autoreload_resume(AUTORELOAD_SUSPEND_BLE);
        if (changes_drive(opcode)) {
            autoreload_trigger();
        }
    }
    return true;
}

}  // namespace

void supervisor_start_bluetooth_file_transfer() {
    supervisor_ble_make_uuid(&supervisor_ble_service_uuid, BLE_MAKER_SERVICE_UUID16, nullptr);
    supervisor_ble_make_list(&characteristic_list, characteristic_list_items, 2);
    supervisor_ble_make_service(&supervisor_ble_service, &supervisor_ble_service_uuid, &characteristic_list);
    supervisor_ble_make_uuid(&supervisor_ble_version_uuid, VERSION_UUID16, file_transfer_base_uuid);
    supervisor_ble_make_characteristic(&supervisor_ble_version_characteristic, &supervisor_ble_service,
                                  &supervisor_ble_version_uuid, CHAR_PROP_READ, SECURITY_MODE_OPEN,
                                  SECURITY_MODE_NO_ACCESS, sizeof(FT_PROTOCOL_VERSION), true);
    uint32_t version = FT_PROTOCOL_VERSION;
    supervisor_ble_set_value(&supervisor_ble_version_characteristic, &version, sizeof(version));
    supervisor_ble_make_uuid(&supervisor_ble_transfer_uuid, TRANSFER_UUID16, file_transfer_base_uuid);
    supervisor_ble_make_characteristic(&supervisor_ble_transfer_characteristic, &supervisor_ble_service,
                                  &supervisor_ble_transfer_uuid,
                                  CHAR_PROP_READ | CHAR_PROP_NOTIFY | CHAR_PROP_WRITE_NO_RESPONSE,
                                  SECURITY_MODE_ENC_NO_MITM, SECURITY_MODE_ENC_NO_MITM, TRANSFER_MAX_VALUE, false);
    _transfer_packet_buffer.base.type = &bleio_packet_buffer_type;
    _common_hal_bleio_packet_buffer_construct(&_transfer_packet_buffer, &supervisor_ble_transfer_characteristic,
                                              _buffer, RING_BYTES, _outgoing1, _outgoing2, TRANSFER_MAX_VALUE,
                                              nullptr);
    bleio_packet_buffer_serve_one_link(&_transfer_packet_buffer);
}

void supervisor_bluetooth_file_transfer_background() {
    if (running) {
        return;
    }
    running = true;
    // The link of the transfer may have ended while another stays.
    if (engine_conn != nullptr && bleio_connection_find_by_conn(engine_conn) == nullptr) {
        supervisor_bluetooth_file_transfer_disconnected();
    }
    while (step()) {
    }
    running = false;
}

void supervisor_bluetooth_file_transfer_disconnected() {
    reset_engine();
    // What the gone link queued is not carried out for the next one.
    drain_ring();
    engine_conn = nullptr;
    link_lost = running;
}

bleio_packet_buffer_obj_t *supervisor_bluetooth_file_transfer_packet_buffer() { return &_transfer_packet_buffer; }
