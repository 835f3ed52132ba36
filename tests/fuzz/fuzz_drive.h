// For the fuzz targets whose input is a file on the drive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "extmod/vfs.h"
#include "ports/zephyr-fl/supervisor/port_heap.h"
#include "py/objstr.h"
#include "py/stream.h"
#include "supervisor/shared/filesystem.h"

namespace fuzz {

// Mounts the drive and writes [size] bytes of [data] to [path]; the path as a
// str object, or KR_OBJ_NULL when the drive cannot be mounted. The flash
// layer under the drive takes its records from the port heap, set up once.
inline kr_obj_t write_drive_file(const char *path, const uint8_t *data, size_t size) {
    static bool port_heap_ready = false;
    if (!port_heap_ready) {
        port_heap_init();
        port_heap_ready = true;
    }
    if (!filesystem_init(true, false)) {
        return KR_OBJ_NULL;
    }
    kr_obj_t open_args[2] = {kr_obj_new_str(path, strlen(path)), KR_OBJ_NEW_QSTR(KR_QSTR_wb)};
    kr_obj_t file = kr_vfs_open(2, open_args, nullptr);
    kr_stream_write(file, data, size, KR_STREAM_RW_WRITE);
    kr_stream_close(file);
    return open_args[0];
}

}  // namespace fuzz
