// Error numbers: their symbolic names and the short messages of the common
// ones, and the `errno` module built from the same table.
#include "py/moderrno.h"

#include "py/objmodule.h"
#include "py/runtime.h"

namespace {

// Number -> name, in table order.
const kr_rom_map_elem_t errorcode_table[] = {
    {KR_ROM_INT(1), KR_ROM_QSTR(KR_QSTR_EPERM)},
    {KR_ROM_INT(2), KR_ROM_QSTR(KR_QSTR_ENOENT)},
    {KR_ROM_INT(5), KR_ROM_QSTR(KR_QSTR_EIO)},
    {KR_ROM_INT(9), KR_ROM_QSTR(KR_QSTR_EBADF)},
    {KR_ROM_INT(11), KR_ROM_QSTR(KR_QSTR_EAGAIN)},
    {KR_ROM_INT(12), KR_ROM_QSTR(KR_QSTR_ENOMEM)},
    {KR_ROM_INT(13), KR_ROM_QSTR(KR_QSTR_EACCES)},
    {KR_ROM_INT(16), KR_ROM_QSTR(KR_QSTR_EBUSY)},
    {KR_ROM_INT(17), KR_ROM_QSTR(KR_QSTR_EEXIST)},
    {KR_ROM_INT(19), KR_ROM_QSTR(KR_QSTR_ENODEV)},
    {KR_ROM_INT(21), KR_ROM_QSTR(KR_QSTR_EISDIR)},
    {KR_ROM_INT(22), KR_ROM_QSTR(KR_QSTR_EINVAL)},
    {KR_ROM_INT(28), KR_ROM_QSTR(KR_QSTR_ENOSPC)},
    {KR_ROM_INT(30), KR_ROM_QSTR(KR_QSTR_EROFS)},
    {KR_ROM_INT(95), KR_ROM_QSTR(KR_QSTR_EOPNOTSUPP)},
    {KR_ROM_INT(98), KR_ROM_QSTR(KR_QSTR_EADDRINUSE)},
    {KR_ROM_INT(103), KR_ROM_QSTR(KR_QSTR_ECONNABORTED)},
    {KR_ROM_INT(104), KR_ROM_QSTR(KR_QSTR_ECONNRESET)},
    {KR_ROM_INT(105), KR_ROM_QSTR(KR_QSTR_ENOBUFS)},
    {KR_ROM_INT(107), KR_ROM_QSTR(KR_QSTR_ENOTCONN)},
    {KR_ROM_INT(110), KR_ROM_QSTR(KR_QSTR_ETIMEDOUT)},
    {KR_ROM_INT(111), KR_ROM_QSTR(KR_QSTR_ECONNREFUSED)},
    {KR_ROM_INT(113), KR_ROM_QSTR(KR_QSTR_EHOSTUNREACH)},
    {KR_ROM_INT(114), KR_ROM_QSTR(KR_QSTR_EALREADY)},
    {KR_ROM_INT(115), KR_ROM_QSTR(KR_QSTR_EINPROGRESS)},
};
// A fixed, ordered map whose keys are small ints, not interned strings.
constinit const kr_obj_dict_t errorcode_dict = {
    {&kr_type_dict},
    {0, 1, 1, 0, (uint32_t)KR_ARRAY_SIZE(errorcode_table), (uint32_t)KR_ARRAY_SIZE(errorcode_table),
     (kr_map_elem_t *)errorcode_table}};

// These rows hold the same numbers as errorcode_table, turned round to name -> number so that
// errno.ENOENT reads 2. The two tables are separate literals, so a new error needs a row in both:
// with a row only here, errno.errorcode and kr_errno_to_str would not know the number.
const kr_rom_map_elem_t kr_module_errno_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_errno)},
    {KR_ROM_QSTR(KR_QSTR_errorcode), KR_ROM_PTR(&errorcode_dict)},
    {KR_ROM_QSTR(KR_QSTR_EPERM), KR_ROM_INT(1)},
    {KR_ROM_QSTR(KR_QSTR_ENOENT), KR_ROM_INT(2)},
    {KR_ROM_QSTR(KR_QSTR_EIO), KR_ROM_INT(5)},
    {KR_ROM_QSTR(KR_QSTR_EBADF), KR_ROM_INT(9)},
    {KR_ROM_QSTR(KR_QSTR_EAGAIN), KR_ROM_INT(11)},
    {KR_ROM_QSTR(KR_QSTR_ENOMEM), KR_ROM_INT(12)},
    {KR_ROM_QSTR(KR_QSTR_EACCES), KR_ROM_INT(13)},
    {KR_ROM_QSTR(KR_QSTR_EBUSY), KR_ROM_INT(16)},
    {KR_ROM_QSTR(KR_QSTR_EEXIST), KR_ROM_INT(17)},
    {KR_ROM_QSTR(KR_QSTR_ENODEV), KR_ROM_INT(19)},
    {KR_ROM_QSTR(KR_QSTR_EISDIR), KR_ROM_INT(21)},
    {KR_ROM_QSTR(KR_QSTR_EINVAL), KR_ROM_INT(22)},
    {KR_ROM_QSTR(KR_QSTR_ENOSPC), KR_ROM_INT(28)},
    {KR_ROM_QSTR(KR_QSTR_EROFS), KR_ROM_INT(30)},
    {KR_ROM_QSTR(KR_QSTR_EOPNOTSUPP), KR_ROM_INT(95)},
    {KR_ROM_QSTR(KR_QSTR_EADDRINUSE), KR_ROM_INT(98)},
    {KR_ROM_QSTR(KR_QSTR_ECONNABORTED), KR_ROM_INT(103)},
    {KR_ROM_QSTR(KR_QSTR_ECONNRESET), KR_ROM_INT(104)},
    {KR_ROM_QSTR(KR_QSTR_ENOBUFS), KR_ROM_INT(105)},
    {KR_ROM_QSTR(KR_QSTR_ENOTCONN), KR_ROM_INT(107)},
    {KR_ROM_QSTR(KR_QSTR_ETIMEDOUT), KR_ROM_INT(110)},
    {KR_ROM_QSTR(KR_QSTR_ECONNREFUSED), KR_ROM_INT(111)},
    {KR_ROM_QSTR(KR_QSTR_EHOSTUNREACH), KR_ROM_INT(113)},
    {KR_ROM_QSTR(KR_QSTR_EALREADY), KR_ROM_INT(114)},
    {KR_ROM_QSTR(KR_QSTR_EINPROGRESS), KR_ROM_INT(115)},
};
KR_DEFINE_CONST_DICT(kr_module_errno_globals, kr_module_errno_globals_table);

// The short messages of the common numbers.
struct errno_message_t {
    // Compared with the unpacked small-int value, so it is a plain integer and not an object.
    kr_int_t number;
    // Stored in the form decompress takes, so it is read through decompress_length and decompress
    // and not used directly as text.
    kr_rom_error_text_t message;
};
// Each number listed here also has a row in errorcode_table, so a message that does not fit the
// caller's buffer can still fall back to the symbolic name.
const errno_message_t errno_messages[] = {
    {1, KR_ERROR_TEXT("Operation not permitted")},
    {2, KR_ERROR_TEXT("No such file/directory")},
    {5, KR_ERROR_TEXT("Input/output error")},
    {13, KR_ERROR_TEXT("Permission denied")},
    {17, KR_ERROR_TEXT("File exists")},
    {19, KR_ERROR_TEXT("No such device")},
    {22, KR_ERROR_TEXT("Invalid argument")},
    {28, KR_ERROR_TEXT("No space left on device")},
    {30, KR_ERROR_TEXT("Read-only filesystem")},
};

}  // namespace

// constinit makes the compiler reject an initialiser that would need start-up code, so the record
// is ready before any constructor runs.
constinit const kr_obj_module_t kr_module_errno = {{&kr_type_module}, (kr_obj_dict_t *)&kr_module_errno_globals};
// A file named errno on the drive replaces only what a program imports; the two functions below go
// on reading the tables above.
KR_REGISTER_EXTENSIBLE_MODULE(KR_QSTR_errno, kr_module_errno);

// For example, 28 gives ENOSPC, while 3 has no row and gives KR_QSTRnull.
qstr kr_errno_to_str(kr_obj_t errno_val) {
    // The cast drops const, so the mode has to stay a plain lookup: the map and its rows are
    // constant and cannot take a new entry.
    kr_map_elem_t *elem = kr_map_lookup((kr_map_t *)&errorcode_dict.map, errno_val, KR_MAP_LOOKUP);
    // The value is unpacked without a type check, which holds because each row of errorcode_table
    // has an interned string as its value.
    return elem == nullptr ? (qstr)KR_QSTRnull : KR_OBJ_QSTR_VALUE(elem->value);
}

// The caller must use the returned pointer and not buf, since a fallback name is interned text and
// leaves buf unwritten. With enough room 2 gives "No such file/directory"; with too little it
// gives "ENOENT"; 11 has no message and gives "EAGAIN"; 3 gives null.
const char *kr_common_errno_to_str(kr_obj_t errno_val, char *buf, size_t len) {
    // This test comes before the value is unpacked, because KR_OBJ_SMALL_INT_VALUE is meaningful
    // only for a small int.
    if (!kr_obj_is_small_int(errno_val)) {
        return nullptr;
    }
    kr_int_t n = KR_OBJ_SMALL_INT_VALUE(errno_val);
    for (const auto &m : errno_messages) {
        // Room is part of the match, so a buffer that is too short skips the row; no other row has
        // that number and the loop runs out to the name lookup.
        if (m.number == n && len >= decompress_length(m.message)) {
            return decompress(m.message, buf);
        }
    }
    const char *name = qstr_str(kr_errno_to_str(errno_val));
    // An unknown number arrives here as the text of KR_QSTRnull, so the test for empty text is
    // what turns "no name" into null.
    return name[0] != '\0' ? name : nullptr;
}
