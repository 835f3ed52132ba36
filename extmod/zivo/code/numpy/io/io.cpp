// Arrays in files on a mounted volume: save and load in NumPy's .npy format
// (version 1.0, a fixed 128-byte header on writing), savetxt and loadtxt as
// lines of decimal numbers. Files are reached through the built-in open and
// the stream record of the file object only. Everything read from a file is
// bounds-checked; every failed write or close raises OSError.
#include "extmod/zivo/code/numpy/io/io.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "extmod/vfs.h"
#include "extmod/zivo/code/ndarray.h"
#include "extmod/zivo/code/ndarray_walk.h"
#include "py/argcheck.h"
#include "py/binary.h"
#include "py/formatfloat.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/stream.h"

// --- files ----------------------------------------------------------------------------------------------

namespace {

// An open file and its stream record.
struct io_file_t {
    kr_obj_t obj;
    const kr_stream_p_t *stream;
};

bool io_is_str(kr_obj_t o) { return kr_obj_is_qstr(o) || kr_obj_is_exact_type(o, &kr_type_str); }

io_file_t io_open(kr_obj_t path, qstr mode, int ops) {
    kr_obj_t args[2] = {path, KR_OBJ_NEW_QSTR(mode)};
    io_file_t file;
    file.obj = kr_vfs_open(2, args, nullptr);
    file.stream = kr_get_stream_raise(file.obj, ops | KR_STREAM_OP_IOCTL);
    return file;
}

// Closes the file; the error number of a failed close, else 0.
int io_close(const io_file_t &file) {
    int errcode = 0;
    if (file.stream->ioctl(file.obj, KR_STREAM_CLOSE, 0, &errcode) == KR_STREAM_ERROR) {
        return errcode == 0 ? EIO : errcode;
    }
    return 0;
}

// Writes all [len] bytes or closes the file and raises OSError: the stream's
// error number, or ENOSPC when it takes fewer bytes (a full drive).
void io_write(const io_file_t &file, const void *buf, size_t len) {
    int errcode = 0;
    kr_uint_t n = kr_stream_rw(file.obj, (void *)buf, (kr_uint_t)len, &errcode, KR_STREAM_RW_WRITE);
    if (errcode != 0 || n != len) {
        io_close(file);
        kr_raise_OSError(errcode != 0 ? errcode : ENOSPC);
    }
}

// Closes a file that was written, raising OSError when the close fails (the
// last data may not have reached the drive).
void io_close_written(const io_file_t &file) {
    int errcode = io_close(file);
    if (errcode != 0) {
        kr_raise_OSError(errcode);
    }
}

// Reads up to [len] bytes; the count read (0 at the end). A read error
// closes the file and raises OSError.
size_t io_read(const io_file_t &file, void *buf, size_t len) {
    int errcode = 0;
    kr_uint_t n = kr_stream_rw(file.obj, buf, (kr_uint_t)len, &errcode, KR_STREAM_RW_READ);
    if (errcode != 0) {
        io_close(file);
        kr_raise_OSError(errcode);
    }
    return n;
}

[[noreturn]] void io_corrupted(const io_file_t &file) {
    io_close(file);
    kr_raise_msg(&kr_type_RuntimeError, KR_ERROR_TEXT("corrupted file"));
}

// Reads exactly [len] header bytes into [buffer], which must equal [expected]
// when it is given; else the file is corrupted.
void io_read_(const io_file_t &file, uint8_t *buffer, const char *expected, size_t len) {
    if (io_read(file, buffer, len) != len || (expected != nullptr && memcmp(buffer, expected, len) != 0)) {
        io_corrupted(file);
    }
}

// --- .npy files -----------------------------------------------------------------------------------------

constexpr size_t IO_NPY_HEADER = 128;
constexpr char IO_NPY_MAGIC[] = "\x93NUMPY";
constexpr char IO_NPY_DESCR[] = "{'descr': '";
constexpr char IO_NPY_FORTRAN[] = "', 'fortran_order': False, 'shape': (";
// Bytes of the fixed dictionary text before the shape.
constexpr size_t IO_NPY_FIXED = sizeof(IO_NPY_DESCR) - 1 + 1 + 2 + sizeof(IO_NPY_FORTRAN) - 1;
static_assert(IO_NPY_FIXED == 51);
// The dictionary text read after the parenthesis at most: one buffer.
constexpr size_t IO_NPY_SHAPE_TEXT = IO_NPY_HEADER;

bool io_little_endian() {
    uint16_t one = 1;
    return *(const uint8_t *)&one == 1;
}

// Type codes of the element types, in the order load compares them.
struct io_npy_code {
    char text[3];
    uint8_t dtype;
};
constexpr io_npy_code io_npy_codes[] = {
    {"u1", NDARRAY_UINT8}, {"i1", NDARRAY_INT8}, {"u2", NDARRAY_UINT16}, {"i2", NDARRAY_INT16}, {"f4", NDARRAY_FLOAT},
};

// The decimal of [x] followed by [comma]; the byte count written.
size_t io_sprintf(char *buffer, const char *comma, size_t x) {
    char digits[24];
    size_t n = 0;
    do {
        digits[n++] = (char)('0' + x % 10);
        x /= 10;
    } while (x != 0);
    for (size_t i = 0; i < n; i++) {
        buffer[i] = digits[n - 1 - i];
    }
    size_t c = strlen(comma);
    memcpy(buffer + n, comma, c);
    return n + c;
}

kr_obj_t io_save(kr_obj_t file_in, kr_obj_t ndarray_in) {
    if (!io_is_str(file_in) || !ndarray_is_ndarray(ndarray_in)) {
        kr_raise_TypeError(KR_ERROR_TEXT("wrong input type"));
    }
    const ndarray_obj_t *ndarray = (const ndarray_obj_t *)KR_OBJ_TO_PTR(ndarray_in);
    char header[IO_NPY_HEADER];
    memcpy(header, IO_NPY_MAGIC, 6);
    header[6] = 1;
    header[7] = 0;
    header[8] = (char)(IO_NPY_HEADER - 10);
    header[9] = 0;
    size_t offset = 10;
    memcpy(header + offset, IO_NPY_DESCR, sizeof(IO_NPY_DESCR) - 1);
    offset += sizeof(IO_NPY_DESCR) - 1;
    header[offset++] = ndarray->itemsize == 1 ? '|' : io_little_endian() ? '<' : '>';
    for (const io_npy_code &code : io_npy_codes) {
        if (code.dtype == ndarray->dtype) {
            memcpy(header + offset, code.text, 2);
        }
    }
    offset += 2;
    memcpy(header + offset, IO_NPY_FORTRAN, sizeof(IO_NPY_FORTRAN) - 1);
    offset += sizeof(IO_NPY_FORTRAN) - 1;
    if (ndarray->ndim == 2) {
        offset += io_sprintf(header + offset, ", ", ndarray->shape[0]);
        offset += io_sprintf(header + offset, "", ndarray->shape[1]);
    } else {
        offset += io_sprintf(header + offset, ",", ndarray->shape[1]);
    }
    memcpy(header + offset, "), }", 4);
    offset += 4;
    memset(header + offset, ' ', IO_NPY_HEADER - 1 - offset);
    header[IO_NPY_HEADER - 1] = '\n';

    io_file_t file = io_open(file_in, KR_QSTR_wb, KR_STREAM_OP_WRITE);
    io_write(file, header, IO_NPY_HEADER);
    // The elements in row-major order, 128 bytes per write (every item size divides 128).
    uint8_t buffer[IO_NPY_HEADER];
    size_t filled = 0;
    ndarray_walk(ndarray, [&](const uint8_t *p) {
        memcpy(buffer + filled, p, ndarray->itemsize);
        filled += ndarray->itemsize;
        if (filled == IO_NPY_HEADER) {
            io_write(file, buffer, filled);
            filled = 0;
        }
    });
    if (filled != 0) {
        io_write(file, buffer, filled);
    }
    io_close_written(file);
    return kr_const_none;
}

kr_obj_t io_load(kr_obj_t file_in) {
    if (!io_is_str(file_in)) {
        kr_raise_TypeError(KR_ERROR_TEXT("wrong input type"));
    }
    io_file_t file = io_open(file_in, KR_QSTR_rb, KR_STREAM_OP_READ);
    uint8_t buffer[IO_NPY_SHAPE_TEXT];
    io_read_(file, buffer, IO_NPY_MAGIC, 6);
    io_read_(file, buffer, nullptr, 2);  // the version is not examined
    io_read_(file, buffer, nullptr, 2);
    size_t header_length = buffer[0] + 256u * buffer[1];
    // The header must at least hold the fixed text matched below.
    if (header_length < IO_NPY_FIXED) {
        io_corrupted(file);
    }
    io_read_(file, buffer, IO_NPY_DESCR, sizeof(IO_NPY_DESCR) - 1);
    io_read_(file, buffer, nullptr, 1);
    uint8_t endianness = buffer[0] == '<' ? 1 : buffer[0] == '>' ? 2 : 0;
    uint8_t native_endianness = io_little_endian() ? 1 : 2;
    io_read_(file, buffer, nullptr, 2);
    uint8_t dtype = 0;
    for (const io_npy_code &code : io_npy_codes) {
        if (dtype == 0 && memcmp(buffer, code.text, 2) == 0) {
            dtype = code.dtype;
        }
    }
    if (dtype == 0) {
        io_close(file);
        kr_raise_TypeError(KR_ERROR_TEXT("wrong dtype"));
    }
    io_read_(file, buffer, IO_NPY_FORTRAN, sizeof(IO_NPY_FORTRAN) - 1);
    size_t bytes_to_read = std::min(header_length - IO_NPY_FIXED, IO_NPY_SHAPE_TEXT);
    io_read_(file, buffer, nullptr, bytes_to_read);

    // The dimensions: commas, a closing parenthesis ends the count (a comma
    // right before it is the one of a one-entry tuple). No end within the
    // text read, or more than two dimensions, is a corrupted file.
    size_t ndim = 0, end = 0;
    bool closed = false;
    for (size_t i = 0; i < bytes_to_read && !closed; i++) {
        if (buffer[i] == ',') {
            ndim++;
            if (i + 1 < bytes_to_read && buffer[i + 1] == ')') {
                closed = true;
                end = i + 1;
            }
        } else if (buffer[i] == ')' && ndim != 0) {
            ndim++;
            closed = true;
            end = i;
        }
    }
    if (!closed || ndim > ZIVO_MAX_DIMS) {
        io_corrupted(file);
    }
    // The extents: one space or tab may stand before each digit; each ends
    // at a comma or the parenthesis. An extent beyond 32 bits is no array's.
    size_t shape[ZIVO_MAX_DIMS] = {0, 0};
    size_t pos = 0;
    for (size_t i = 0; i < ndim; i++) {
        uint64_t number = 0;
        for (;;) {
            if (pos < end && (buffer[pos] == ' ' || buffer[pos] == '\t')) {
                pos++;
            }
            if (pos < end && buffer[pos] >= '0' && buffer[pos] <= '9') {
                number = number * 10 + (buffer[pos] - '0');
                if (number > UINT32_MAX) {
                    io_corrupted(file);
                }
                pos++;
            } else {
                break;
            }
        }
        if (pos > end || (buffer[pos] != ',' && buffer[pos] != ')')) {
            io_corrupted(file);
        }
        pos++;
        shape[ZIVO_MAX_DIMS - ndim + i] = (size_t)number;
    }
    // The rest of a longer header, read and dropped a buffer at a time.
    for (size_t rest = header_length - IO_NPY_FIXED - bytes_to_read; rest != 0;) {
        size_t n = std::min(rest, sizeof(buffer));
        io_read_(file, buffer, nullptr, n);
        rest -= n;
    }
    ndarray_obj_t *ndarray = ndarray_new_dense_ndarray((uint8_t)ndim, shape, dtype);
    size_t data_bytes = ndarray->len * ndarray->itemsize;
    if (io_read(file, ndarray->array, data_bytes) != data_bytes) {
        io_corrupted(file);
    }
    io_close(file);
    if (endianness != native_endianness && ndarray->itemsize > 1) {
        uint8_t *p = (uint8_t *)ndarray->array;
        for (size_t i = 0; i < ndarray->len; i++, p += ndarray->itemsize) {
            std::reverse(p, p + ndarray->itemsize);
        }
    }
    return KR_OBJ_FROM_PTR(ndarray);
}


// --- text arrays ----------------------------------------------------------------------------------------

// Bytes of a field kept for its conversion; a longer field cannot be a number
// the single-precision parser needs and is refused when it is converted.
constexpr size_t IO_CLIPBOARD = 32;
constexpr size_t IO_CHUNK = 128;

// The first byte of a str or bytes option, -1 when it is empty, [fallback]
// for None; other objects raise TypeError.
int io_option_byte(kr_obj_t option, int fallback) {
    if (option == kr_const_none) {
        return fallback;
    }
    size_t len;
    const char *data = kr_obj_str_get_data(option, &len);
    return len == 0 ? -1 : (uint8_t)data[0];
}

// The scan shared by the counting and the storing pass of loadtxt. Lines
// are numbered from 1; lines up to [skip] are passed over; the scan stops
// once line [last] is complete. A comment runs from the comment character
// through the end of its line; a line that holds a field is a data row; an
// unterminated last line counts as a line. OnField(column, text, length)
// and OnRow(fields) see the data rows only.
struct io_scanner_t {
    int delimiter, comment;
    size_t skip, last;
    size_t line = 1, column = 0, field_len = 0;
    bool in_comment = false, done = false;
    char clipboard[IO_CLIPBOARD];

    template <typename OnField, typename OnRow>
    void end_field(OnField &on_field, OnRow &) {
        if (field_len != 0 && line > skip) {
            on_field(column, clipboard, field_len);
            column++;
        }
        field_len = 0;
    }
    template <typename OnField, typename OnRow>
    void end_line(OnField &on_field, OnRow &on_row) {
        end_field(on_field, on_row);
        if (line > skip && column != 0) {
            on_row(column);
        }
        column = 0;
        in_comment = false;
        done = line == last;
        line++;
    }
    template <typename OnField, typename OnRow>
    void feed(const uint8_t *bytes, size_t n, OnField &on_field, OnRow &on_row) {
        for (size_t i = 0; i < n && !done; i++) {
            int b = bytes[i];
            if (b == '\n') {
                end_line(on_field, on_row);
            } else if (in_comment) {
                continue;
            } else if (b == comment) {
                end_field(on_field, on_row);
                in_comment = true;
            } else if (b == ' ' || b == '\t' || b == '\v' || b == '\f' || b == '\r' || b == delimiter) {
                end_field(on_field, on_row);
            } else {
                if (field_len < IO_CLIPBOARD) {
                    clipboard[field_len] = (char)b;
                }
                field_len++;
            }
        }
    }
    template <typename OnField, typename OnRow>
    void finish(OnField &on_field, OnRow &on_row) {
        if (!done && (field_len != 0 || column != 0)) {
            end_line(on_field, on_row);
        }
    }
};

template <typename OnField, typename OnRow>
void io_scan(const io_file_t &file, io_scanner_t scanner, OnField on_field, OnRow on_row) {
    uint8_t buffer[IO_CHUNK];
    size_t n;
    while (!scanner.done && (n = io_read(file, buffer, sizeof(buffer))) != 0) {
        scanner.feed(buffer, n, on_field, on_row);
    }
    scanner.finish(on_field, on_row);
}

// Converts one field and stores it as element [idx] of [ndarray]: a float,
// or for the integer types the value rounded half away from zero, which
// must fit the type; a Boolean array stores whether it is non-zero.
void io_assign_value(const char *clipboard, size_t len, ndarray_obj_t *ndarray, size_t idx, uint8_t dtype) {
    if (len > IO_CLIPBOARD) {
        kr_raise_ValueError(KR_ERROR_TEXT("invalid syntax for number"));
    }
    kr_float_t value = kr_obj_get_float(kr_parse_num_decimal(clipboard, len, false, false, nullptr));
    if (dtype == NDARRAY_FLOAT) {
        ((kr_float_t *)ndarray->array)[idx] = value;
        return;
    }
    if (ndarray->boolean) {
        ((uint8_t *)ndarray->array)[idx] = value != 0.0f;
        return;
    }
    kr_float_t rounded = value < 0.0f ? -std::floor(-value + 0.5f) : std::floor(value + 0.5f);
    if (!(rounded >= -2147483648.0f && rounded < 2147483648.0f)) {
        kr_raise_msg(&kr_type_OverflowError, KR_ERROR_TEXT("integer out of range"));
    }
    kr_binary_set_val_array((char)dtype, ndarray->array, idx, kr_obj_new_int((kr_int_t)rounded));
}

kr_obj_t io_loadtxt(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTRnull, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTR_delimiter, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTR_comments, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTR_max_rows, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = -1}},
        {KR_QSTR_usecols, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTR_dtype, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = NDARRAY_FLOAT}},
        {KR_QSTR_skiprows, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    io_file_t file = io_open(args[0].u_obj, KR_QSTR_r, KR_STREAM_OP_READ);
    io_scanner_t scanner;
    scanner.delimiter = io_option_byte(args[1].u_obj, ' ');
    scanner.comment = io_option_byte(args[2].u_obj, '#');
    scanner.skip = (uint16_t)args[6].u_int;
    kr_int_t max_rows = args[3].u_int;
    scanner.last = max_rows >= 1 && max_rows <= 65534 ? scanner.skip + (size_t)max_rows : SIZE_MAX;

    // Column indices, each its low 16 bits (-1 names no column).
    kr_obj_t usecols = args[4].u_obj;
    size_t used_columns = 0;
    uint16_t *cols = nullptr;
    if (kr_obj_is_small_int(usecols) || kr_obj_is_exact_type(usecols, &kr_type_int)) {
        used_columns = 1;
        cols = m_new(uint16_t, 1);
        cols[0] = (uint16_t)kr_obj_get_int(usecols);
    } else if (usecols != kr_const_none) {
        size_t len = (size_t)kr_obj_get_int(kr_obj_len(usecols));
        cols = m_new(uint16_t, len);
        kr_obj_iter_buf_t iter_buf;
        kr_obj_t iterable = kr_getiter(usecols, &iter_buf);
        kr_obj_t item;
        while (used_columns < len && (item = kr_iternext(iterable)) != KR_OBJ_NULL) {
            cols[used_columns++] = (uint16_t)kr_obj_get_int(item);
        }
    }
    uint8_t dtype = (uint8_t)args[5].u_int;

    // Counting pass: the data rows, which must all hold as many fields.
    size_t rows = 0, columns = 0;
    io_scan(
        file, scanner, [](size_t, const char *, size_t) {},
        [&](size_t fields) {
            if (rows != 0 && fields != columns) {
                io_close(file);
                kr_raise_ValueError(KR_ERROR_TEXT("rows of different lengths"));
            }
            columns = fields;
            rows++;
        });
    if (rows == 0) {
        io_close(file);
        kr_raise_ValueError(KR_ERROR_TEXT("empty file"));
    }
    if (columns < used_columns) {
        io_close(file);
        kr_raise_ValueError(KR_ERROR_TEXT("usecols is too high"));
    }
    size_t shape[ZIVO_MAX_DIMS] = {rows, usecols == kr_const_none ? columns : used_columns};
    ndarray_obj_t *ndarray = ndarray_new_dense_ndarray(2, shape, dtype);

    kr_stream_seek_t seek = {0, 0};
    int errcode = 0;
    if (file.stream->ioctl(file.obj, KR_STREAM_SEEK, (uintptr_t)&seek, &errcode) == KR_STREAM_ERROR) {
        io_close(file);
        kr_raise_OSError(errcode);
    }
    // Storing pass: every stored value takes the next element; a file that
    // changed since the count cannot write past the result.
    size_t idx = 0;
    io_scan(
        file, scanner,
        [&](size_t column, const char *text, size_t len) {
            bool wanted = usecols == kr_const_none;
            for (size_t i = 0; i < used_columns && !wanted; i++) {
                wanted = cols[i] == column;
            }
            if (wanted && idx < ndarray->len) {
                io_assign_value(text, len, ndarray, idx++, ndarray->boolean ? (uint8_t)NDARRAY_UINT8 : dtype);
            }
        },
        [](size_t) {});
    io_close(file);
    m_free(cols);
    return KR_OBJ_FROM_PTR(ndarray);
}

// Writes [text] as comment lines: the prefix first and after every newline
// of the text, then one newline.
void io_write_comment(const io_file_t &file, kr_obj_t text, const char *prefix, size_t prefix_len) {
    size_t len;
    const char *data = kr_obj_str_get_data(text, &len);
    io_write(file, prefix, prefix_len);
    size_t start = 0;
    for (size_t i = 0; i < len; i++) {
        if (data[i] == '\n') {
            io_write(file, data + start, i + 1 - start);
            io_write(file, prefix, prefix_len);
            start = i + 1;
        }
    }
    io_write(file, data + start, len - start);
    io_write(file, "\n", 1);
}

kr_obj_t io_savetxt(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTRnull, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTRnull, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTR_delimiter, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTR_header, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTR_footer, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTR_comments, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = KR_ROM_NONE}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    if (!io_is_str(args[0].u_obj) || !ndarray_is_ndarray(args[1].u_obj)) {
        kr_raise_TypeError(KR_ERROR_TEXT("wrong input type"));
    }
    const ndarray_obj_t *ndarray = (const ndarray_obj_t *)KR_OBJ_TO_PTR(args[1].u_obj);
    io_file_t file = io_open(args[0].u_obj, KR_QSTR_w, KR_STREAM_OP_WRITE);
    const char *prefix = "# ";
    size_t prefix_len = 2;
    if (io_is_str(args[5].u_obj)) {
        prefix = kr_obj_str_get_data(args[5].u_obj, &prefix_len);
    }
    if (io_is_str(args[3].u_obj)) {
        io_write_comment(file, args[3].u_obj, prefix, prefix_len);
    }
    const char *separator = " ";
    size_t separator_len = 1;
    if (ndarray->ndim != 2) {
        separator = "\n";
    } else if (args[2].u_obj != kr_const_none) {
        separator = kr_obj_str_get_data(args[2].u_obj, &separator_len);
    }
    // Each element's text and what follows it go out in one write when they
    // fit the buffer together.
    ndarray_float_reader_t get = ndarray_get_float_function(ndarray->dtype);
    char buffer[IO_CHUNK];
    size_t column = 0, columns = ndarray->shape[1];
    ndarray_walk(ndarray, [&](const uint8_t *p) {
        size_t n = (size_t)kr_format_float(get(p), buffer, sizeof(buffer), 'f', 6, 0);
        column++;
        const char *after = column == columns ? "\n" : separator;
        size_t after_len = column == columns ? 1 : separator_len;
        if (column == columns) {
            column = 0;
        }
        if (n + after_len <= sizeof(buffer)) {
            memcpy(buffer + n, after, after_len);
            io_write(file, buffer, n + after_len);
        } else {
            io_write(file, buffer, n);
            io_write(file, after, after_len);
        }
    });
    if (io_is_str(args[4].u_obj)) {
        io_write_comment(file, args[4].u_obj, prefix, prefix_len);
    }
    io_close_written(file);
    return kr_const_none;
}

}  // namespace

KR_DEFINE_CONST_FUN_OBJ_1(io_load_obj, io_load);
KR_DEFINE_CONST_FUN_OBJ_2(io_save_obj, io_save);
KR_DEFINE_CONST_FUN_OBJ_KW(io_loadtxt_obj, 1, io_loadtxt);
KR_DEFINE_CONST_FUN_OBJ_KW(io_savetxt_obj, 2, io_savetxt);
