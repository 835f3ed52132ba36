// The opcode list: one row per instruction (or run of one-byte instructions
// that carry their operand in the opcode). The emitter, the bytecode machine's
// dispatch table, the test disassembler and the compiled-module validator are
// all expanded from this one table; the byte values are a file format.
#pragma once

#include <cstdint>

// How the operands after an opcode byte are encoded.
enum kr_bc_operand_kind_t : uint8_t {
    KR_BC_OPK_NONE,        // no operand (every MULTI opcode)
    KR_BC_OPK_UINT,        // unsigned varint: a count, local number or packed value
    KR_BC_OPK_SINT,        // signed varint: a small integer
    KR_BC_OPK_QSTR,        // unsigned varint: index into the module's qstr table
    KR_BC_OPK_OBJ,         // unsigned varint: index into the module's object table
    KR_BC_OPK_CHILD,       // unsigned varint: index into the function's child table
    KR_BC_OPK_CHILD_BYTE,  // child index, then one raw count byte (closures)
    KR_BC_OPK_SLABEL,      // signed jump offset, 1 or 2 bytes
    KR_BC_OPK_SLABEL_BYTE, // signed jump offset, then one raw unwind byte
    KR_BC_OPK_ULABEL,      // unsigned forward jump offset, 1 or 2 bytes
};

// KR_BC_OPCODE_LIST(X) expands X(name, first, last, operand, stack, synopsis)
// once per row, in byte order:
//   name      suffix of the opcode constant (KR_BC_<name>)
//   first     the opcode byte; last: the last byte of a MULTI run (== first otherwise)
//   operand   kr_bc_operand_kind_t suffix (NONE, UINT, ...)
//   stack     the depth change the emitter accounts, as an expression of the
//             decoded main operand `arg` (uint32_t), the extra byte `extra` and
//             the opcode byte `op` (for MULTI runs)
//   synopsis  one line for the disassembler and readers
#define KR_BC_OPCODE_LIST(X) \
    X(LOAD_CONST_STRING, 0x10, 0x10, QSTR, +1, "push the interned string") \
    X(LOAD_NAME, 0x11, 0x11, QSTR, +1, "push a name from locals, then globals, then builtins") \
    X(LOAD_GLOBAL, 0x12, 0x12, QSTR, +1, "push a global (or builtin)") \
    X(LOAD_ATTR, 0x13, 0x13, QSTR, 0, "replace TOS by its attribute") \
    X(LOAD_METHOD, 0x14, 0x14, QSTR, +1, "replace TOS by method and self (or NULL)") \
    X(LOAD_SUPER_METHOD, 0x15, 0x15, QSTR, -1, "replace super, class, self by method and self") \
    X(STORE_NAME, 0x16, 0x16, QSTR, -1, "pop into a local-namespace name") \
    X(STORE_GLOBAL, 0x17, 0x17, QSTR, -1, "pop into a global") \
    X(STORE_ATTR, 0x18, 0x18, QSTR, -2, "value, object: set (or delete on NULL) the attribute") \
    X(DELETE_NAME, 0x19, 0x19, QSTR, 0, "delete a local-namespace name") \
    X(DELETE_GLOBAL, 0x1A, 0x1A, QSTR, 0, "delete a global") \
    X(IMPORT_NAME, 0x1B, 0x1B, QSTR, -1, "level, fromlist: import the module") \
    X(IMPORT_FROM, 0x1C, 0x1C, QSTR, +1, "push a member of the module at TOS") \
    X(MAKE_CLOSURE, 0x20, 0x20, CHILD_BYTE, 1 - (int)extra, "replace n cells by a closure over the child") \
    X(MAKE_CLOSURE_DEFARGS, 0x21, 0x21, CHILD_BYTE, -1 - (int)extra, "defaults pair and n cells to a closure") \
    X(LOAD_CONST_SMALL_INT, 0x22, 0x22, SINT, +1, "push a small integer") \
    X(LOAD_CONST_OBJ, 0x23, 0x23, OBJ, +1, "push a constant object") \
    X(LOAD_FAST_N, 0x24, 0x24, UINT, +1, "push a local") \
    X(LOAD_DEREF, 0x25, 0x25, UINT, +1, "push the content of the cell in a local") \
    X(STORE_FAST_N, 0x26, 0x26, UINT, -1, "pop into a local") \
    X(STORE_DEREF, 0x27, 0x27, UINT, -1, "pop into the cell in a local") \
    X(DELETE_FAST, 0x28, 0x28, UINT, 0, "unbind a local") \
    X(DELETE_DEREF, 0x29, 0x29, UINT, 0, "empty the cell in a local") \
    X(BUILD_TUPLE, 0x2A, 0x2A, UINT, 1 - (int)arg, "replace n items by a tuple") \
    X(BUILD_LIST, 0x2B, 0x2B, UINT, 1 - (int)arg, "replace n items by a list") \
    X(BUILD_MAP, 0x2C, 0x2C, UINT, +1, "push an empty dict sized for n entries") \
    X(BUILD_SET, 0x2D, 0x2D, UINT, 1 - (int)arg, "replace n items by a set") \
    X(BUILD_SLICE, 0x2E, 0x2E, UINT, 1 - (int)arg, "replace start, stop[, step] by a slice") \
    X(STORE_COMP, 0x2F, 0x2F, UINT, ((arg & 3) == 1 ? -2 : -1), "add TOS to the collection (d << 2 | t) below") \
    X(UNPACK_SEQUENCE, 0x30, 0x30, UINT, (int)arg - 1, "replace a sequence by its n items") \
    X(UNPACK_EX, 0x31, 0x31, UINT, (int)(arg & 0xff) + (int)((arg >> 8) & 0xff), "starred unpacking l | r << 8") \
    X(MAKE_FUNCTION, 0x32, 0x32, CHILD, +1, "push a function made from the child") \
    X(MAKE_FUNCTION_DEFARGS, 0x33, 0x33, CHILD, -1, "replace the defaults pair by a function") \
    X(CALL_FUNCTION, 0x34, 0x34, UINT, -(int)((arg & 0xff) + 2 * ((arg >> 8) & 0xff)), "call with p | k << 8 arguments") \
    X(CALL_FUNCTION_VAR_KW, 0x35, 0x35, UINT, -(int)((arg & 0xff) + 2 * ((arg >> 8) & 0xff)) - 1, "call with starred arguments") \
    X(CALL_METHOD, 0x36, 0x36, UINT, -(int)((arg & 0xff) + 2 * ((arg >> 8) & 0xff)) - 1, "call a loaded method") \
    X(CALL_METHOD_VAR_KW, 0x37, 0x37, UINT, -(int)((arg & 0xff) + 2 * ((arg >> 8) & 0xff)) - 2, "call a loaded method with starred arguments") \
    X(UNWIND_JUMP, 0x40, 0x40, SLABEL_BYTE, 0, "unwind handler entries (byte), then jump") \
    X(JUMP, 0x42, 0x42, SLABEL, 0, "jump") \
    X(POP_JUMP_IF_TRUE, 0x43, 0x43, SLABEL, -1, "pop; jump if true") \
    X(POP_JUMP_IF_FALSE, 0x44, 0x44, SLABEL, -1, "pop; jump if false") \
    X(JUMP_IF_TRUE_OR_POP, 0x45, 0x45, ULABEL, -1, "jump keeping TOS if true, else pop") \
    X(JUMP_IF_FALSE_OR_POP, 0x46, 0x46, ULABEL, -1, "jump keeping TOS if false, else pop") \
    X(SETUP_WITH, 0x47, 0x47, ULABEL, +2, "enter a context manager; push a handler entry") \
    X(SETUP_EXCEPT, 0x48, 0x48, ULABEL, 0, "push an exception-handler entry") \
    X(SETUP_FINALLY, 0x49, 0x49, ULABEL, 0, "push a finally handler entry") \
    X(POP_EXCEPT_JUMP, 0x4A, 0x4A, ULABEL, 0, "drop the innermost handler entry and jump") \
    X(FOR_ITER, 0x4B, 0x4B, ULABEL, +1, "push the next item, or drop the iterator and jump") \
    X(LOAD_CONST_FALSE, 0x50, 0x50, NONE, +1, "push False") \
    X(LOAD_CONST_NONE, 0x51, 0x51, NONE, +1, "push None") \
    X(LOAD_CONST_TRUE, 0x52, 0x52, NONE, +1, "push True") \
    X(LOAD_NULL, 0x53, 0x53, NONE, +1, "push NULL") \
    X(LOAD_BUILD_CLASS, 0x54, 0x54, NONE, +1, "push the class-building function") \
    X(LOAD_SUBSCR, 0x55, 0x55, NONE, -1, "replace object and index by the item") \
    X(STORE_SUBSCR, 0x56, 0x56, NONE, -3, "value, object, index: store (or delete on NULL)") \
    X(DUP_TOP, 0x57, 0x57, NONE, +1, "duplicate TOS") \
    X(DUP_TOP_TWO, 0x58, 0x58, NONE, +2, "duplicate the top two slots") \
    X(POP_TOP, 0x59, 0x59, NONE, -1, "pop") \
    X(ROT_TWO, 0x5A, 0x5A, NONE, 0, "swap the top two slots") \
    X(ROT_THREE, 0x5B, 0x5B, NONE, 0, "move TOS below the next two") \
    X(WITH_CLEANUP, 0x5C, 0x5C, NONE, +2, "call the saved __exit__") \
    X(END_FINALLY, 0x5D, 0x5D, NONE, -1, "end a finally or handler block") \
    X(GET_ITER, 0x5E, 0x5E, NONE, 0, "replace TOS by its iterator") \
    X(GET_ITER_STACK, 0x5F, 0x5F, NONE, +3, "replace TOS by an iterator in four slots") \
    X(STORE_MAP, 0x62, 0x62, NONE, -2, "dict, value, key: store the entry") \
    X(RETURN_VALUE, 0x63, 0x63, NONE, -1, "return TOS") \
    X(RAISE_LAST, 0x64, 0x64, NONE, 0, "re-raise the exception being handled") \
    X(RAISE_OBJ, 0x65, 0x65, NONE, -1, "raise TOS") \
    X(RAISE_FROM, 0x66, 0x66, NONE, -2, "raise the object below TOS from TOS") \
    X(YIELD_VALUE, 0x67, 0x67, NONE, 0, "yield TOS; resume with the sent value") \
    X(YIELD_FROM, 0x68, 0x68, NONE, -1, "delegate to the iterator below TOS") \
    X(IMPORT_STAR, 0x69, 0x69, NONE, -1, "import all public names of the module at TOS") \
    X(LOAD_CONST_SMALL_INT_MULTI, 0x70, 0xAF, NONE, +1, "push the small integer op - 0x80") \
    X(LOAD_FAST_MULTI, 0xB0, 0xBF, NONE, +1, "push local op - 0xB0") \
    X(STORE_FAST_MULTI, 0xC0, 0xCF, NONE, -1, "pop into local op - 0xC0") \
    X(UNARY_OP_MULTI, 0xD0, 0xD3, NONE, 0, "unary operator op - 0xD0") \
    X(BINARY_OP_MULTI, 0xD7, 0xF9, NONE, -1, "binary operator op - 0xD7")

// The opcode constants: KR_BC_<name> is the first byte of the row.
enum : uint8_t {
#define KR_BC_X_ENUM(name, first, last, operand, stack, synopsis) KR_BC_##name = (first),
    KR_BC_OPCODE_LIST(KR_BC_X_ENUM)
#undef KR_BC_X_ENUM
};

// Bytes of the operator-in-opcode runs.
#define KR_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS (16)  // 0x70 pushes -16
#define KR_BC_LOAD_CONST_SMALL_INT_MULTI_MIN (-16)
#define KR_BC_LOAD_CONST_SMALL_INT_MULTI_MAX (47)
#define KR_BC_MULTI_LOCALS (16)  // locals 0..15 have one-byte loads and stores

// The last opcode whose jump offset is signed (stored with a bias).
#define KR_BC_LAST_SIGNED_JUMP KR_BC_POP_JUMP_IF_FALSE
