// The bytecode machine: runs one frame until it returns, yields or lets an
// exception escape; calls from it to bytecode functions, and resumes of idle
// generators by for loops, yield from, next() and send(), switch frames inside
// the same run instead of recursing natively. Dispatch is threaded (computed goto through a table built
// from the opcode list) or, with KR_VM_SWITCH_DISPATCH, one switch for
// debugging. Blocks (try, with, finally, for loops) and the unwinding of
// break/continue/return through them live here too; frame set-up does not
// (bc_setup.cpp).
#include "py/vm.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "py/bc.h"
#include "py/cstack.h"
#include "py/emitglue.h"
#include "py/nlr.h"
#include "py/objint.h"
#include "py/objcell.h"
#include "py/objfun.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objgenerator.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objrange.h"
#include "py/objset.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "py/krport.h"
#include "supervisor/shared/background_callback.h"

#ifndef KR_VM_SWITCH_DISPATCH
#define KR_VM_SWITCH_DISPATCH (0)
#endif

// A for loop keeps its iterator in this many value-stack slots (the bytecode's
// fixed count). An iterator buffer of this build is wider than four words, so
// no iterator object is ever built inside the slots. Slot 0 tells the form:
// - null: an iterator object in slot 1 (the general form);
// - FOR_RANGE: a range of small ints stepped by the machine, slots 1-3 the
//   next value, stop and step (each a small int, stop + step one too);
// - FOR_LIST / FOR_TUPLE: an exact list or tuple in slot 1, the next index (a
//   small int) in slot 2, read as its iterator would (a list's current length).
// These give the values the type's own iterator gives, without allocating it.
#define FOR_ITER_SLOTS (4)
#define FOR_RANGE KR_OBJ_NEW_SMALL_INT(1)
#define FOR_LIST KR_OBJ_NEW_SMALL_INT(2)
#define FOR_TUPLE KR_OBJ_NEW_SMALL_INT(3)

// --- out-of-line helpers ------------------------------------------------------------------------

// The exception being handled at [exc_sp]: the first non-null prev_exc from
// there down to [exc_stack]; KR_OBJ_NULL when none (or the stack is empty).
static kr_obj_t get_active_exception(kr_exc_stack_t *exc_sp, kr_exc_stack_t *exc_stack) {
    for (kr_exc_stack_t *e = exc_sp; e >= exc_stack; --e) {
        if (e->prev_exc != nullptr) {
            return KR_OBJ_FROM_PTR(e->prev_exc);
        }
    }
    return KR_OBJ_NULL;
}

// Records [active] as the __context__ of [exc] (the native record's field, so
// it never raises). The static GeneratorExit is left alone: a record outside
// the heap must not keep heap objects that no collection root reaches.
static void set_exception_context(kr_obj_t exc, kr_obj_t active) {
    if (active == KR_OBJ_NULL || active == exc || exc == kr_static_GeneratorExit) {
        return;
    }
    kr_obj_exception_get_native(exc)->context = (kr_obj_exception_t *)KR_OBJ_TO_PTR(active);
}

// The traceback entries of the frames an unwinding exception has left, kept
// until it lands in a handler or leaves the handler loop, and then appended
// together: one allocation rather than one per frame. Nothing can read the
// traceback in between, as no Python code runs while frames unwind. Entries
// are numbers only, so the buffer is no collection root.
namespace {
constexpr size_t TB_PENDING_MAX = 16;  // entries; a longer unwinding appends in steps
struct tb_pending_t {
    size_t n;
    size_t words[TB_PENDING_MAX * 3];
};
tb_pending_t tb_pending;
}  // namespace

// Appends the pending entries to the traceback of [exc]. They are taken out
// of the buffer first: the allocation may run finalisers, whose Python code
// may unwind exceptions of its own through the buffer.
static KR_NOINLINE void tb_pending_append(kr_obj_t exc) {
    size_t n = tb_pending.n;
    tb_pending.n = 0;
    if (n == 1) {
        // The usual catch in the raising frame: the arguments are read first.
        const size_t *e = tb_pending.words;
        kr_obj_exception_add_traceback(exc, (qstr)e[0], e[1], (qstr)e[2]);
        return;
    }
    size_t words[TB_PENDING_MAX * 3];
    std::memcpy(words, tb_pending.words, n * 3 * sizeof(size_t));
    kr_obj_exception_add_traceback_entries(exc, words, n);
}
static inline void tb_pending_flush(kr_obj_t exc) {
    if (tb_pending.n != 0) {
        tb_pending_append(exc);
    }
}

// Notes this frame's (file, line, block) for the traceback of [exc]; the
// frame's ip holds the raising instruction's opcode.
static void add_traceback_entry(kr_code_state_t *code_state, kr_obj_t exc) {
    if (exc == kr_static_GeneratorExit) {
        return;  // see set_exception_context: no heap storage on a static record
    }
    if (tb_pending.n == TB_PENDING_MAX) {
        tb_pending_append(exc);
    }
    const kr_obj_fun_bc_t *fun = code_state->fun_bc;
    size_t line, name_index;
    kr_bc_source_position(fun->bytecode, code_state->ip, &line, &name_index);
    const qstr_short_t *qstr_table = fun->context->constants.qstr_table;
    size_t *entry = tb_pending.words + tb_pending.n * 3;
    entry[0] = qstr_table[0];
    entry[1] = line;
    entry[2] = qstr_table[name_index];
    tb_pending.n += 1;
}

static kr_obj_t new_unbound_local_error(void) {
    return kr_obj_new_exception_msg(&kr_type_NameError, KR_ERROR_TEXT("local variable referenced before assignment"));
}

// Whether a subscript of [base] by a slice may be given a record on this
// native frame: its type says its subscr slot keeps no reference to the
// record, or it is a str, list or tuple, whose slots resolve the bounds at
// once and keep nothing either. A heap record would be garbage at once.
static inline bool slice_on_stack(kr_obj_t base) {
    const kr_obj_type_t *type = kr_obj_get_type(base);
    return (type->flags & KR_TF_STACK_SLICE) || type == &kr_type_str || type == &kr_type_list ||
           type == &kr_type_tuple;
}

// Subscript of sp[0] by a slice record on this native frame, built from
// sp[1] (start), sp[2] (stop) and [step]; [op] is the subscript opcode that
// follows BUILD_SLICE. Returns the new stack pointer. Out of line: the record
// must not rest in the bytecode machine's long-lived frame.
static KR_NOINLINE kr_obj_t *build_slice_stack_allocated(uint8_t op, kr_obj_t *sp, kr_obj_t step) {
    kr_obj_slice_t slice = {{&kr_type_slice}, sp[1], sp[2], step};
    kr_obj_t slice_obj = KR_OBJ_FROM_PTR(&slice);
    if (op == KR_BC_LOAD_SUBSCR) {
        sp[0] = kr_obj_subscr(sp[0], slice_obj, KR_OBJ_MARKER);
        return sp;
    }
    kr_obj_subscr(sp[0], slice_obj, sp[-1]);
    return sp - 2;
}

// A small int or an interned string: equal to another such word only as the
// same word (distinct interned strings have distinct texts, no int equals a str).
static inline bool is_word_value(kr_obj_t o) { return kr_obj_is_small_int(o) || kr_obj_is_qstr(o); }

// Equality of two exact tuples whose items the words answer: 1 equal, 0
// unequal, -1 when an item needs the full comparison (then nothing has run
// that a program could see, and the caller compares from the start).
static inline int tuple_words_equal(const kr_obj_tuple_t *a, const kr_obj_tuple_t *b) {
    if (a->len != b->len) {
        return 0;
    }
    for (size_t i = 0; i < a->len; i++) {
        kr_obj_t x = a->items[i], y = b->items[i];
        if (!is_word_value(x) || !is_word_value(y)) {
            return -1;
        }
        if (x != y) {
            return 0;
        }
    }
    return 1;
}

// == and != of two exact tuples, and membership in an exact tuple, as
// kr_binary_op answers them, without its dispatch: each item is compared with
// the value by kr_obj_equal, the item on the left. Items that are words, and
// tuples of them, are answered here without a call. KR_OBJ_NULL for == or !=
// with another left operand.
static KR_NOINLINE kr_obj_t tuple_equal_or_in(kr_binary_op_t op, kr_obj_t lhs, kr_obj_t rhs) {
    if (op != KR_BINARY_OP_IN) {
        if (!kr_obj_is_exact_type(lhs, &kr_type_tuple)) {
            return KR_OBJ_NULL;
        }
        // As kr_obj_equal_not_equal compares two exact tuples.
        const kr_obj_tuple_t *a = KR_OBJ_TO_PTR(lhs), *b = KR_OBJ_TO_PTR(rhs);
        int same = lhs == rhs ? 1 : tuple_words_equal(a, b);
        if (same < 0) {
            kr_cstack_check();
            same = kr_seq_cmp_objs(KR_BINARY_OP_EQUAL, a->items, a->len, b->items, b->len);
        }
        return kr_obj_new_bool((same != 0) == (op == KR_BINARY_OP_EQUAL));
    }
    const kr_obj_tuple_t *t = KR_OBJ_TO_PTR(rhs);
    bool lhs_word = is_word_value(lhs);
    bool lhs_tuple = !lhs_word && kr_obj_is_exact_type(lhs, &kr_type_tuple);
    // A str of either form against another: their texts, as kr_obj_equal compares them.
    bool lhs_str = kr_obj_is_exact_str(lhs);
    for (size_t i = 0; i < t->len; i++) {
        kr_obj_t item = t->items[i];
        if (lhs_word && is_word_value(item)) {
            if (item == lhs) {
                return kr_const_true;
            }
            continue;
        }
        if (lhs_str && kr_obj_is_exact_str(item)) {
            if (kr_obj_str_equal(item, lhs)) {
                return kr_const_true;
            }
            continue;
        }
        if (lhs_tuple && item != lhs && kr_obj_is_exact_type(item, &kr_type_tuple)) {
            // As kr_obj_equal compares two distinct exact tuples.
            int same = tuple_words_equal(KR_OBJ_TO_PTR(item), KR_OBJ_TO_PTR(lhs));
            if (same == 0) {
                continue;
            }
            if (same > 0) {
                return kr_const_true;
            }
        }
        kr_cstack_check();
        if (kr_obj_equal(item, lhs)) {
            return kr_const_true;
        }
    }
    return kr_const_false;
}

// The cell in a local that the compiler made a cell (at frame set-up, or a
// closure's closed-over parameter); a compiled module's bad code may name
// another local, which is refused rather than read as a cell.
static kr_obj_t local_cell(kr_obj_t local) {
    if (local == KR_OBJ_NULL || !kr_obj_is_exact_type(local, &kr_type_cell)) {
        kr_raise_TypeError(nullptr);
    }
    return local;
}

// with statement exit: see KR_BC_WITH_CLEANUP below. [sp] points at the marker.
static kr_obj_t *with_cleanup(kr_obj_t *sp) {
    kr_obj_t marker = sp[0];
    if (marker == kr_const_none) {
        kr_obj_t *fn = sp - 2;
        fn[2] = kr_const_none;
        fn[3] = kr_const_none;
        fn[4] = kr_const_none;
        kr_call_method_n_kw(3, 0, fn);
        fn[0] = kr_const_none;
        return fn;
    }
    if (kr_obj_is_small_int(marker)) {
        kr_obj_t *fn = sp - 3;
        kr_obj_t data = fn[2];
        fn[2] = kr_const_none;
        fn[3] = kr_const_none;
        fn[4] = kr_const_none;
        kr_call_method_n_kw(3, 0, fn);
        fn[0] = data;
        fn[1] = marker;
        return fn + 1;
    }
    kr_obj_t *fn = sp - 2;
    fn[2] = KR_OBJ_FROM_PTR(kr_obj_get_type(marker));
    fn[3] = marker;
    fn[4] = kr_const_none;
    kr_obj_t ret = kr_call_method_n_kw(3, 0, fn);
    fn[0] = kr_obj_is_true(ret) ? kr_const_none : marker;
    return fn;
}

// Fills a for loop's four slots at [slots] for [iterable]: a form the machine
// steps itself where the type allows, else the iterator object.
static void for_iter_setup(kr_obj_t *slots, kr_obj_t iterable) {
    if (kr_obj_is_exact_type(iterable, &kr_type_range)) {
        const kr_obj_range_t *r = KR_OBJ_TO_PTR(iterable);
        int64_t after = (int64_t)r->stop + r->step;
        if (KR_SMALL_INT_FITS(r->start) && KR_SMALL_INT_FITS(r->stop) && KR_SMALL_INT_FITS(r->step) &&
            after >= KR_SMALL_INT_MIN && after <= KR_SMALL_INT_MAX) {
            slots[0] = FOR_RANGE;
            slots[1] = KR_OBJ_NEW_SMALL_INT(r->start);
            slots[2] = KR_OBJ_NEW_SMALL_INT(r->stop);
            slots[3] = KR_OBJ_NEW_SMALL_INT(r->step);
            return;
        }
    } else if (kr_obj_is_exact_type(iterable, &kr_type_list) || kr_obj_is_exact_type(iterable, &kr_type_tuple)) {
        slots[0] = kr_obj_is_exact_type(iterable, &kr_type_list) ? FOR_LIST : FOR_TUPLE;
        slots[1] = iterable;
        slots[2] = KR_OBJ_NEW_SMALL_INT(0);
        slots[3] = KR_OBJ_NULL;
        return;
    }
    kr_obj_t it = kr_getiter(iterable, nullptr);
    slots[0] = KR_OBJ_NULL;
    slots[1] = it;
    slots[2] = KR_OBJ_NULL;
    slots[3] = KR_OBJ_NULL;
}

// kr_obj_get_type with the heap object's test first: the attribute
// instructions' operand is mostly an instance.
static inline const kr_obj_type_t *type_heap_first(kr_obj_t o) {
    return kr_obj_is_obj(o) ? ((const kr_obj_base_t *)(uintptr_t)o)->type : kr_obj_get_type(o);
}

// Names that kr_load_method_maybe answers before a user instance's attr slot
// is asked: such a lookup takes the generic path.
static inline bool user_attr_is_generic(const kr_obj_type_t *type, qstr attr) {
    return attr == KR_QSTR___class__ || (attr == KR_QSTR___next__ && (type->flags & KR_TF_ITER_MASK) != 0);
}

// For each attribute or global instruction (by address), the slot of the map
// where its name was last found. A hit is proved by the key in that slot:
// names are interned, so one word compare shows the entry is the name's, and
// a stale or shared memo costs only the lookup that is made anyway. The maps
// and their layout are not touched.
#define LOOKUP_MEMO_BITS (10)
static uint32_t lookup_memo[1u << LOOKUP_MEMO_BITS];

static inline uint32_t *memo_for(const uint8_t *ip) {
    uintptr_t a = (uintptr_t)ip;
    return &lookup_memo[(a ^ (a >> LOOKUP_MEMO_BITS)) & ((1u << LOOKUP_MEMO_BITS) - 1)];
}

// A frame of a generator or coroutine (its function is not a plain one).
static inline bool frame_is_generator(const kr_code_state_t *cs) {
    return !kr_obj_is_exact_type(KR_OBJ_FROM_PTR(cs->fun_bc), &kr_type_fun_bc);
}
static inline kr_obj_gen_instance_t *generator_of_frame(kr_code_state_t *cs) {
    return (kr_obj_gen_instance_t *)((uint8_t *)cs - offsetof(kr_obj_gen_instance_t, code_state));
}

// The frame stack that a generator resumed inside the machine holds while it
// runs: what a call of its function would take, handler entries aside. Its
// frame stays in the generator object; the record makes a chain of generators
// resuming one another bounded by the frame stack, as a chain of calls is.
static inline size_t resume_record_size(const kr_code_state_t *gcs) {
    size_t n = sizeof(kr_code_state_t) + kr_code_state_state_bytes(gcs->n_state);
    return (n + KR_PYSTACK_ALIGN - 1) & ~(size_t)(KR_PYSTACK_ALIGN - 1);
}

// Whether the machine resumes [o] itself with [send] written over its last
// yielded value (KR_OBJ_NULL for a throw): a generator or coroutine that is
// idle, not finished, without a pending throw, and that takes the value. Every
// other case, the errors included, is left to kr_obj_gen_resume.
static inline bool gen_resumes_here(kr_obj_t o, kr_obj_t send) {
    if (!kr_obj_is_exact_type(o, &kr_type_gen_instance) && !kr_obj_is_exact_type(o, &kr_type_coro_instance)) {
        return false;
    }
    const kr_obj_gen_instance_t *gen = KR_OBJ_TO_PTR(o);
    const kr_code_state_t *gcs = &gen->code_state;
    if (gcs->ip == nullptr || gen->pend_exc != kr_const_none) {
        return false;
    }
    return send == kr_const_none || send == KR_OBJ_NULL || gcs->sp != &gcs->state[0] - 1;
}

// The address after the FOR_ITER at [op] and, in [*target], where its loop ends.
static inline const uint8_t *for_iter_next(const uint8_t *op, const uint8_t **target) {
    const uint8_t *p = op + 1;
    ptrdiff_t off = *p++;
    if (off & 0x80) {
        off = (off & 0x7f) | ((ptrdiff_t)*p++ << 7);
    }
    *target = p + off;
    return p;
}

// Tables of interned-string keys up to this size are scanned whole where the
// machine looks a name up itself: the name can be in no slot but its own, so
// the scan answers as the lookup would, and a miss costs a few compares.
#define SCAN_SLOTS_MAX (32)

// The entry of interned name [key] in [map] by a whole scan; false when the
// table is not one to scan.
static inline bool scan_lookup(kr_map_t *map, kr_obj_t key, kr_map_elem_t **found) {
    if (map->alloc > SCAN_SLOTS_MAX || !map->all_keys_are_qstrs) {
        return false;
    }
    *found = nullptr;
    kr_map_elem_t *table = map->table;
    size_t n = map->alloc, i = 0;
#if defined(__SSE2__)
    // Four slots at a time: the key words are the even lanes of two loads.
    // (A table of fewer slots, an instance's few members, takes the plain loop.)
    static_assert(sizeof(kr_map_elem_t) == 2 * sizeof(uint32_t), "a slot is a key word and a value word");
    for (const __m128i sought = _mm_set1_epi32((int)key); n >= 4 && i + 4 <= n; i += 4) {
        __m128i lo = _mm_cmpeq_epi32(_mm_loadu_si128((const __m128i *)(const void *)(table + i)), sought);
        __m128i hi = _mm_cmpeq_epi32(_mm_loadu_si128((const __m128i *)(const void *)(table + i + 2)), sought);
        unsigned hit = (unsigned)(_mm_movemask_ps(_mm_castsi128_ps(lo)) | (_mm_movemask_ps(_mm_castsi128_ps(hi)) << 4));
        hit &= 0x55;
        if (hit != 0) {
            *found = &table[i + (size_t)__builtin_ctz(hit) / 2];
            return true;
        }
    }
#endif
    for (; i < n; i++) {
        if (table[i].key == key) {
            *found = &table[i];
            break;
        }
    }
    return true;
}

// kr_map_lookup(map, key, KR_MAP_LOOKUP) for an interned name [key]: the
// memo's slot, else a scan of a small table, else the lookup.
static inline kr_map_elem_t *memo_lookup(kr_map_t *map, kr_obj_t key, uint32_t *memo) {
    uint32_t slot = *memo;
    if (slot < map->alloc && map->table[slot].key == key) {
        return &map->table[slot];
    }
    kr_map_elem_t *elem;
    if (!scan_lookup(map, key, &elem)) {
        elem = kr_map_lookup(map, key, KR_MAP_LOOKUP);
    }
    if (elem != nullptr) {
        *memo = (uint32_t)(elem - map->table);
    }
    return elem;
}

// A builtins name found by LOAD_GLOBAL leaves its slot of the builtins table
// in the instruction's memo with this bit set, so that the memo never passes
// for a slot of the globals (whose lookup comes first and takes the memo back
// once the name is defined there).
#define BUILTIN_MEMO (0x80000000u)

// The builtins entry of interned name [key] as kr_load_global finds it after
// the globals missed: none while an override dict is set (its lookup is left
// to kr_load_global), else the memo's slot or the lookup.
static inline kr_map_elem_t *builtin_lookup(kr_obj_t key, uint32_t *memo) {
    if (KR_STATE_VM(kr_module_builtins_override_dict) != nullptr) {
        return nullptr;
    }
    kr_map_t *map = const_cast<kr_map_t *>(&kr_module_builtins_globals.map);
    uint32_t slot = *memo ^ BUILTIN_MEMO;
    if (slot < map->alloc && map->table[slot].key == key) {
        return &map->table[slot];
    }
    kr_map_elem_t *elem = kr_map_lookup(map, key, KR_MAP_LOOKUP);
    if (elem != nullptr) {
        *memo = BUILTIN_MEMO | (uint32_t)(elem - map->table);
    }
    return elem;
}

// Binds the arguments of a call of [closure] (bytecode function, signature
// [sig]) into [frame]: the cells lead the positional arguments, in an array
// above the frame that is given back once they are bound.
static void setup_closure_frame(kr_code_state_t *frame, const kr_obj_closure_t *closure, const kr_bc_signature_t *sig,
                                const uint8_t *after_sig, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    size_t n_rest = n_args + 2 * n_kw;
    kr_obj_t *array = (kr_obj_t *)kr_pystack_alloc((closure->n_closed + n_rest) * sizeof(kr_obj_t));
    for (size_t i = 0; i < closure->n_closed; i++) {
        array[i] = closure->closed[i];
    }
    for (size_t i = 0; i < n_rest; i++) {
        array[closure->n_closed + i] = args[i];
    }
    kr_setup_code_state_sig(frame, sig, after_sig, closure->n_closed + n_args, n_kw, array);
    kr_pystack_free(array);
}

// The frame of a call of [fun] with exactly its positional parameters, when
// its prelude starts with a one-byte signature (at most 16 slots, one handler
// entry and three parameters, no defaults, star or keyword-only ones) and a
// one-byte size field without cells: taken and bound as
// kr_setup_code_state_simple would, without decoding the prelude into a
// record. Null, with nothing taken, for any other call.
static inline KR_ALWAYSINLINE kr_code_state_t *small_frame(kr_obj_fun_bc_t *fun, size_t n_args, size_t n_kw,
                                                          const kr_obj_t *args) {
    const uint8_t *data = fun->bytecode;
    const uint8_t z = data[0], size = data[1];
    if ((z & 0x80) != 0 || (size & 0x81) != 0 || n_kw != 0 || n_args != (z & 3u)) {
        return nullptr;
    }
    const size_t n_state = ((z >> 3) & 0xf) + 1;
    if (n_args > n_state) {
        return nullptr;
    }
    kr_code_state_t *frame = (kr_code_state_t *)kr_pystack_alloc(kr_code_state_size(n_state, (z >> 2) & 1));
    frame->fun_bc = fun;
    frame->n_state = (uint16_t)n_state;
    frame->ip = data + 2 + ((size >> 1) & 0x3f);
    frame->sp = &frame->state[0] - 1;
    frame->exc_sp_idx = 0;
    frame->caller = 0;
    kr_code_state_clear(frame->state, n_state - n_args);
    kr_obj_t *fastn = &frame->state[n_state - 1];
    for (size_t i = 0; i < n_args; i++) {
        fastn[-(ptrdiff_t)i] = args[i];
    }
    return frame;
}

// Whether setup_closure_frame's array of [n_words] fits on the frame stack.
static inline bool closure_array_fits(size_t n_words) {
    size_t n = (n_words * sizeof(kr_obj_t) + KR_PYSTACK_ALIGN - 1) & ~(size_t)(KR_PYSTACK_ALIGN - 1);
    return n <= (size_t)(KR_STATE_THREAD(pystack_end) - KR_STATE_THREAD(pystack_cur));
}

// A callable object's bytecode function and the object it is called on.
struct bc_callable_t {
    kr_obj_t meth;
    kr_obj_t self;  // KR_OBJ_NULL: not such an object
};

// [fun] (of [type]: a bound method or an instance of a user class) as a
// bound method of a bytecode function, or as an instance whose class's
// __call__ is one (finding __call__ reads the class only). Out of
// line and returned in registers: the parts never rest in the machine's own
// frame, where the collector's scan of the native stack would keep the
// object alive after the program dropped it.
__attribute__((noinline)) static bc_callable_t unwrap_callable_object(kr_obj_t fun, const kr_obj_type_t *type) {
    bc_callable_t r = {KR_OBJ_NULL, KR_OBJ_NULL};
    kr_obj_t meth;
    kr_obj_t self;
    if (type == &kr_type_bound_meth) {
        kr_obj_bound_meth_parts(fun, &meth, &self);
    } else {  // an instance of a user class
        kr_obj_t member[2] = {KR_OBJ_NULL, KR_OBJ_NULL};
        meth = kr_obj_instance_get_call(fun, member);
        self = member[1];
    }
    if (self != KR_OBJ_NULL &&
        (kr_obj_is_exact_type(meth, &kr_type_fun_bc) ||
         (kr_obj_is_exact_type(meth, &kr_type_closure) &&
          kr_obj_is_exact_type(((const kr_obj_closure_t *)KR_OBJ_TO_PTR(meth))->fun, &kr_type_fun_bc)))) {
        r.meth = meth;
        r.self = self;
    }
    return r;
}

// The same, with the type test inline: the native functions the machine
// calls most take no out-of-line step.
static inline bc_callable_t unwrap_bytecode_callable(kr_obj_t fun) {
    if (kr_obj_is_obj(fun)) {
        const kr_obj_type_t *type = kr_obj_get_type(fun);
        if (type == &kr_type_bound_meth ||
            (KR_OBJ_TYPE_HAS_SLOT(type, call) && KR_OBJ_TYPE_GET_SLOT(type, call) == kr_obj_instance_call)) {
            return unwrap_callable_object(fun, type);
        }
    }
    return bc_callable_t{KR_OBJ_NULL, KR_OBJ_NULL};
}

// What a name absent from a module's globals was found to be in the builtins,
// by globals map and name. An entry holds while its globals map is watched
// and the watch epoch is the one it was made in: every key added to a
// watched map moves the epoch, as do the watching of a map (a map made at a
// freed map's address starts unwatched) and the making of the builtins
// override dict (entries are only made while there is none, from the
// constant builtins table, whose values never change).
namespace {
struct builtin_memo_t {
    const kr_map_t *globals;
    uint32_t name;
    uint32_t epoch;
    kr_obj_t value;
};
}  // namespace
#define BUILTIN_MEMO_BITS (8)
static builtin_memo_t builtin_memo[1u << BUILTIN_MEMO_BITS];

void kr_map_watch_epoch_wrapped(void) {
    std::memset(builtin_memo, 0, sizeof(builtin_memo));
    kr_map_watch_epoch = 1;
}

static inline builtin_memo_t *builtin_memo_for(const kr_map_t *globals, qstr qst) {
    uint32_t h = ((uint32_t)((uintptr_t)globals >> 4) ^ ((uint32_t)qst * 0x9E3779B1u)) * 0x85EBCA6Bu;
    return &builtin_memo[h >> (32 - BUILTIN_MEMO_BITS)];
}

// load_global_memo's lookups once its remembered answers failed: the
// globals, then the builtins (remembered for these globals, which are
// watched from then on), else kr_load_global's answer or error.
static KR_NOINLINE kr_obj_t load_global_lookup(qstr qst, kr_map_t *globals, uint32_t *memo, builtin_memo_t *b) {
    kr_obj_t key = KR_OBJ_NEW_QSTR(qst);
    kr_map_elem_t *elem = memo_lookup(globals, key, memo);
    if (elem != nullptr) {
        return elem->value;
    }
    elem = builtin_lookup(key, memo);
    if (elem == nullptr) {
        return kr_load_global(qst);
    }
    if (!globals->is_fixed) {
        if (!globals->is_watched) {
            globals->is_watched = 1;
            kr_map_watch_epoch_move();
        }
        *b = builtin_memo_t{globals, (uint32_t)qst, kr_map_watch_epoch, elem->value};
    }
    return elem->value;
}

// The value of global name [qst] for the instruction before [ip], as
// kr_load_global answers it: the globals' entry by the instruction's memo,
// else a remembered builtin, else the lookups.
static inline KR_ALWAYSINLINE kr_obj_t load_global_memo(qstr qst, const uint8_t *ip) {
    kr_obj_t key = KR_OBJ_NEW_QSTR(qst);
    kr_map_t *globals = &kr_globals_get()->map;
    uint32_t *memo = memo_for(ip);
    uint32_t slot = *memo;
    if (slot < globals->alloc && globals->table[slot].key == key) {
        return globals->table[slot].value;
    }
    builtin_memo_t *b = builtin_memo_for(globals, qst);
    if (b->globals == globals && b->name == qst && b->epoch == kr_map_watch_epoch && globals->is_watched) {
        return b->value;
    }
    return load_global_lookup(qst, globals, memo, b);
}

// store_name_memo's store when the memo's slot is not the name's.
static KR_NOINLINE void store_name_lookup(kr_obj_dict_t *dict, kr_obj_t key, kr_obj_t value, uint32_t *memo) {
    kr_map_t *map = &dict->map;
    if (map->is_fixed) {
        kr_obj_dict_store(KR_OBJ_FROM_PTR(dict), key, value);  // raises
        return;
    }
    kr_map_elem_t *elem = kr_map_lookup(map, key, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    elem->value = value;
    *memo = (uint32_t)(elem - map->table);
}

// Stores [value] under name [qst] in [dict], as kr_obj_dict_store does, the
// slot of an existing entry found by the instruction's memo.
static inline KR_ALWAYSINLINE void store_name_memo(kr_obj_dict_t *dict, qstr qst, kr_obj_t value,
                                                   const uint8_t *ip) {
    kr_obj_t key = KR_OBJ_NEW_QSTR(qst);
    kr_map_t *map = &dict->map;
    uint32_t *memo = memo_for(ip);
    uint32_t slot = *memo;
    if (slot < map->alloc && map->table[slot].key == key && !map->is_fixed) {
        map->table[slot].value = value;
        return;
    }
    store_name_lookup(dict, key, value, memo);
}

// A native function of fixed arity given exactly that many positional
// arguments and no keywords: its C function called directly, as its call
// slot does once the count is checked. False for any other call, which goes
// through the call slot (and its errors).
static inline bool call_native_fixed(kr_obj_t fun, size_t n_args, size_t n_kw, const kr_obj_t *args,
                                     kr_obj_t *result) {
    if (n_kw != 0 || n_args == 0 || n_args > 3 || !kr_obj_is_obj(fun)) {
        return false;
    }
    const kr_obj_fun_builtin_fixed_t *f = (const kr_obj_fun_builtin_fixed_t *)KR_OBJ_TO_PTR(fun);
    const kr_obj_type_t *type = f->base.type;
    if (type == &kr_type_fun_builtin_1 && n_args == 1) {
        *result = f->fun._1(args[0]);
    } else if (type == &kr_type_fun_builtin_2 && n_args == 2) {
        *result = f->fun._2(args[0], args[1]);
    } else if (type == &kr_type_fun_builtin_3 && n_args == 3) {
        *result = f->fun._3(args[0], args[1], args[2]);
    } else {
        return false;
    }
    return true;
}

// The comparisons and containment test of two interned strings, as the str
// type answers them, without the operator dispatch: distinct interned
// strings have distinct texts, so equality is identity; containment is a
// search of the UTF-8 bytes and order compares them. KR_OBJ_NULL for any
// other operator.
static KR_NOINLINE kr_obj_t qstr_text_op(kr_binary_op_t op, kr_obj_t lhs, kr_obj_t rhs);
static inline kr_obj_t qstr_binary_op(kr_binary_op_t op, kr_obj_t lhs, kr_obj_t rhs) {
    if (op == KR_BINARY_OP_EQUAL) {
        return kr_obj_new_bool(lhs == rhs);
    }
    if (op == KR_BINARY_OP_NOT_EQUAL) {
        return kr_obj_new_bool(lhs != rhs);
    }
    return qstr_text_op(op, lhs, rhs);
}
// The operators of qstr_binary_op that read the texts.
static kr_obj_t qstr_text_op(kr_binary_op_t op, kr_obj_t lhs, kr_obj_t rhs) {
    switch (op) {
        case KR_BINARY_OP_IN:
        case KR_BINARY_OP_LESS:
        case KR_BINARY_OP_MORE:
        case KR_BINARY_OP_LESS_EQUAL:
        case KR_BINARY_OP_MORE_EQUAL: {
            size_t lhs_len, rhs_len;
            const uint8_t *lhs_data = qstr_data(KR_OBJ_QSTR_VALUE(lhs), &lhs_len);
            const uint8_t *rhs_data = qstr_data(KR_OBJ_QSTR_VALUE(rhs), &rhs_len);
            if (op == KR_BINARY_OP_IN) {
                return kr_obj_new_bool(find_subbytes(rhs_data, rhs_len, lhs_data, lhs_len, 1) != nullptr);
            }
            return kr_obj_new_bool(kr_seq_cmp_bytes(op, lhs_data, lhs_len, rhs_data, rhs_len));
        }
        default:
            return KR_OBJ_NULL;
    }
}

// The value of a float or small int operand, as the float type reads it.
static inline kr_float_t float_operand(kr_obj_t o) {
    return kr_obj_is_small_int(o) ? (kr_float_t)KR_OBJ_SMALL_INT_VALUE(o) : kr_obj_float_get(o);
}

// Arithmetic and ordering of two operands that are floats or small ints, at
// least one a float, as the float type answers them (a small int on the left
// is taken as a float the same way); KR_OBJ_NULL for any other operator and
// for a division by zero, whose error the general path raises.
static inline kr_obj_t float_binary_op(kr_binary_op_t op, kr_obj_t lhs, kr_obj_t rhs) {
    return kr_obj_float_simple_op(op, float_operand(lhs), float_operand(rhs));
}

// The except-clause test of an instance of a built-in exception class against
// a built-in exception class, as kr_binary_op answers it (both are exception
// types, so it cannot raise); KR_OBJ_NULL for any other pair.
static inline kr_obj_t native_exception_match(kr_obj_t exc, kr_obj_t cls) {
    if (!kr_obj_is_exact_type(cls, &kr_type_type) || !kr_obj_is_native_exception_instance(exc)) {
        return KR_OBJ_NULL;
    }
    const kr_obj_type_t *c = KR_OBJ_TO_PTR(cls);
    if (!KR_OBJ_TYPE_HAS_SLOT(c, make_new) || KR_OBJ_TYPE_GET_SLOT(c, make_new) != kr_obj_exception_make_new) {
        return KR_OBJ_NULL;
    }
    return kr_obj_new_bool(kr_obj_is_subclass_fast(KR_OBJ_FROM_PTR(kr_obj_get_type(exc)), cls));
}

// The member named [qst] in a chain of single bases of user classes from
// [type] (the instance's class), found the way the class lookup walks such a
// chain, from the class cache when it holds it. CHAIN_ABSENT when the chain
// ends (at object, or at a class without bases) with no such name, so that
// the class lookup finds none either; KR_OBJ_NULL when the chain leaves user
// classes with one base before the name is found (the instance's own path
// answers then). An answer found through private namespaces only goes into
// the cache.
#define CHAIN_ABSENT KR_OBJ_MARKER
static KR_NOINLINE kr_obj_t class_chain_walk(const kr_obj_type_t *type, qstr qst, kr_class_cache_entry_t *entry);
static inline kr_obj_t class_chain_lookup(const kr_obj_type_t *type, qstr qst) {
    kr_class_cache_entry_t *entry = kr_class_cache_slot(type, qst);
    if (entry->type == (uint32_t)(uintptr_t)type && entry->name == qst && entry->epoch == kr_class_cache_epoch) {
        return entry->member;
    }
    return class_chain_walk(type, qst, entry);
}
// class_chain_lookup's member, KR_OBJ_NULL when there is none or it is not known.
static inline kr_obj_t class_chain_member(const kr_obj_type_t *type, qstr qst) {
    kr_obj_t member = class_chain_lookup(type, qst);
    return member == CHAIN_ABSENT ? KR_OBJ_NULL : member;
}
// class_chain_lookup past the cache: the walk, whose answer goes into [entry].
static kr_obj_t class_chain_walk(const kr_obj_type_t *type, qstr qst, kr_class_cache_entry_t *entry) {
    kr_obj_t key = KR_OBJ_NEW_QSTR(qst);
    bool private_chain = true;
    const kr_obj_type_t *t = type;
    kr_obj_t answer = KR_OBJ_NULL;
    for (;;) {
        private_chain = private_chain && (t->flags & KR_TF_NS_PRIVATE) != 0;
        kr_map_t *map = &KR_OBJ_TYPE_GET_SLOT(t, locals_dict)->map;
        kr_map_elem_t *elem;
        if (!scan_lookup(map, key, &elem)) {
            elem = kr_map_lookup(map, key, KR_MAP_LOOKUP);
        }
        if (elem != nullptr) {
            answer = elem->value;
            break;
        }
        if (!KR_OBJ_TYPE_HAS_SLOT(t, parent)) {
            answer = CHAIN_ABSENT;  // a class without bases
            break;
        }
        kr_obj_t parent = KR_OBJ_FROM_PTR(KR_OBJ_TYPE_GET_SLOT(t, parent));
        if (parent == KR_OBJ_FROM_PTR(&kr_type_object)) {
            answer = CHAIN_ABSENT;  // the class lookup does not search object
            break;
        }
        if (!kr_obj_is_exact_type(parent, &kr_type_type)) {
            return KR_OBJ_NULL;  // a tuple of bases
        }
        t = KR_OBJ_TO_PTR(parent);
        if (!(t->flags & KR_TF_USER_CLASS)) {
            return KR_OBJ_NULL;  // a native base
        }
    }
    if (private_chain) {
        entry->type = (uint32_t)(uintptr_t)type;
        entry->name = qst;
        entry->epoch = kr_class_cache_epoch;
        entry->member = answer;
    }
    return answer;
}

// The rest of an instance's attr slot for a method, the class members not
// asked again; AttributeError when nothing answers. Out of line, as the
// next helper: the object words it holds die with its own frame.
static KR_NOINLINE void load_method_not_member(kr_obj_t base, qstr qst, kr_obj_t *sp) {
    sp[0] = KR_OBJ_NULL;
    sp[1] = KR_OBJ_NULL;
    kr_obj_instance_load_attr_not_member(base, qst, sp);
    if (sp[0] == KR_OBJ_NULL) {
        kr_raise_attribute_missing(base, qst);
    }
}

// The rest of an instance's attr slot for an attribute, the class members not
// asked again: the value, a bound method, or AttributeError.
static KR_NOINLINE kr_obj_t load_attr_not_member(kr_obj_t base, qstr qst) {
    kr_obj_t dest[2] = {KR_OBJ_NULL, KR_OBJ_NULL};
    kr_obj_instance_load_attr_not_member(base, qst, dest);
    if (dest[0] == KR_OBJ_NULL) {
        kr_raise_attribute_missing(base, qst);
    }
    return dest[1] == KR_OBJ_NULL ? dest[0] : kr_obj_new_bound_meth(dest[0], dest[1]);
}

// The class lookup for a method of an instance of user class [type] whose
// members lack it: sp[0] and sp[1] as the instance's attr slot sets them. A
// plain function found in the chain of single user bases is the method,
// bound to the instance. Anything else (accessors, several bases, a native
// base, another kind of value, no such name) takes the instance's own path
// (AttributeError when nothing answers).
static inline void load_method_from_class(kr_obj_t base, const kr_obj_type_t *type, qstr qst, kr_obj_t *sp) {
    if (!(type->flags & KR_TF_ACCESSORS)) {
        kr_obj_t member = class_chain_member(type, qst);
        if (member != KR_OBJ_NULL && kr_obj_is_exact_type(member, &kr_type_fun_bc)) {
            sp[0] = member;
            sp[1] = base;
            return;
        }
    }
    load_method_not_member(base, qst, sp);
}

// A class call that the machine runs itself, as kr_obj_instance_make_new
// makes the instance: a user class whose chain of single user bases ends
// with neither __new__ (so no native base and a plain new instance) nor
// anything but a plain bytecode function as __init__, which then runs in a
// frame of this run with the new instance as its first argument. The frame
// is marked in its caller link, and its return hands the caller the instance
// (TypeError for any result but None).
#define FRAME_CALLER_CONSTRUCT (1u)
static_assert(KR_PYSTACK_ALIGN > FRAME_CALLER_CONSTRUCT, "frame addresses leave the mark's bit clear");
static inline kr_code_state_t *frame_caller(const kr_code_state_t *cs) {
    return (kr_code_state_t *)(uintptr_t)(cs->caller & ~(uint32_t)FRAME_CALLER_CONSTRUCT);
}
static inline bool class_constructs_here(kr_obj_t fun) {
    if (!kr_obj_is_exact_type(fun, &kr_type_type)) {
        return false;
    }
    const kr_obj_type_t *cls = KR_OBJ_TO_PTR(fun);
    if (!(cls->flags & KR_TF_USER_CLASS) || KR_OBJ_TYPE_GET_SLOT(cls, make_new) != kr_obj_instance_make_new ||
        class_chain_lookup(cls, KR_QSTR___new__) != CHAIN_ABSENT) {
        return false;
    }
    kr_obj_t init = class_chain_lookup(cls, KR_QSTR___init__);
    return init != CHAIN_ABSENT && init != KR_OBJ_NULL && kr_obj_is_exact_type(init, &kr_type_fun_bc);
}
// The frame of __init__ for such a class called with the function's slot
// [fun_slot] and the arguments at [args], whose slot before them is free:
// the new instance goes in both slots (the caller reads the first after the
// call; the second is __init__'s first argument), __init__ is found again
// from the instance's class and its frame, set up and marked, is returned
// for the switch. Out of line, as the set-up of the machine's other calls is
// inline: the words it holds die with its own frame.
static KR_NOINLINE kr_code_state_t *construct_frame(kr_obj_t *fun_slot, kr_obj_t *args, size_t n_args, size_t n_kw) {
    const kr_obj_type_t *native_base = nullptr;
    kr_obj_t instance =
        KR_OBJ_FROM_PTR(kr_obj_new_instance((const kr_obj_type_t *)KR_OBJ_TO_PTR(*fun_slot), &native_base));
    *fun_slot = instance;
    args[-1] = instance;
    kr_obj_t init = class_chain_lookup(kr_obj_get_type(instance), KR_QSTR___init__);
    kr_code_state_t *frame = kr_fun_bc_new_frame(KR_OBJ_TO_PTR(init), n_args + 1, n_kw, args - 1);
    frame->caller = FRAME_CALLER_CONSTRUCT;
    return frame;
}
KR_NORETURN KR_NOINLINE static void raise_init_result(kr_obj_t result) {
    kr_raise_TypeError_varg(KR_ERROR_TEXT("__init__() should return None, not '%s'"), kr_obj_get_type_str(result));
}

// background_callback_run_all as a bytecode function's return makes it, the
// port's work inline and the drain called only when something is queued.
static inline void return_background_pass() {
    port_background_task();
    if (background_callback_pending()) {
        background_callback_drain();
    }
}

// --- the machine ---------------------------------------------------------------------------------

// The one place that records the running instruction: every dispatch saves ip
// before the next instruction can raise, so the handler and the traceback see
// the opcode that raised.
#define FRAME_SAVE_IP() (code_state->ip = ip)

#if KR_VM_SWITCH_DISPATCH
#define DISPATCH() goto dispatch_loop
#else
#define DISPATCH()                  \
    do {                            \
        FRAME_SAVE_IP();            \
        goto *entry_table[*ip++];   \
    } while (0)
#endif

#define PUSH(v) (*++sp = (v))
// The end of every jump and call: the background pass, and the next
// instruction's dispatch made here at each such place (no shared indirect
// jump), unless the pass reached a yield point.
#define PENDING_CHECK()                   \
    do {                                  \
        if (!port_vm_background_pass()) { \
            DISPATCH();                   \
        }                                 \
        goto background_pass_reached;     \
    } while (0)
// [obj_shared], True or False, is the result for the slot at the top. A
// conditional jump after it is run with it, as the two instructions would be:
// the jump's dispatch records its ip and it ends at the pending check.
#define BOOL_RESULT()                                                              \
    do {                                                                           \
        uint8_t next_op_ = *ip;                                                    \
        if (next_op_ == KR_BC_POP_JUMP_IF_FALSE || next_op_ == KR_BC_POP_JUMP_IF_TRUE) { \
            FRAME_SAVE_IP();                                                       \
            ip += 1;                                                               \
            DECODE_SLABEL;                                                         \
            sp -= 1;                                                               \
            if ((obj_shared == kr_const_true) == (next_op_ == KR_BC_POP_JUMP_IF_TRUE)) { \
                ip += off;                                                         \
            }                                                                      \
            PENDING_CHECK();                                                       \
        }                                                                          \
        TOP() = obj_shared;                                                        \
        DISPATCH();                                                                \
    } while (0)
#define POP() (*sp--)
#define TOP() (*sp)

// An operand of one byte (nearly all of them) is read without the loop.
#define DECODE_UINT                                    \
    kr_uint_t unum = *ip++;                            \
    if (unum & 0x80) {                                 \
        unum &= 0x7f;                                  \
        do {                                           \
            unum = (unum << 7) | (*ip & 0x7f);         \
        } while (*ip++ & 0x80);                        \
    }
#define DECODE_QSTR                                    \
    DECODE_UINT;                                       \
    qstr qst = qstr_table[unum]
#define DECODE_SLABEL                                                              \
    ptrdiff_t off = *ip++;                                                         \
    if (off & 0x80) {                                                              \
        off = ((off & 0x7f) | ((ptrdiff_t)*ip++ << 7)) - KR_BC_JUMP_SIGNED_BIAS_LONG; \
    } else {                                                                       \
        off -= KR_BC_JUMP_SIGNED_BIAS_SHORT;                                       \
    }
#define DECODE_ULABEL                                  \
    ptrdiff_t off = *ip++;                             \
    if (off & 0x80) {                                  \
        off = (off & 0x7f) | ((ptrdiff_t)*ip++ << 7);  \
    }
#define DECODE_CHILD                                   \
    DECODE_UINT;                                       \
    kr_proto_fun_t child = FRAME_FUN()->child_table[unum]

// Raises [o] from inside the machine: straight to the handler, no jump.
#define RAISE(o)                 \
    do {                         \
        nlr_pop();               \
        exc_obj = (o);           \
        goto exception_handler;  \
    } while (0)

#define EXC_BLOCK_IS_FINALLY(e) (((uintptr_t)(e)->val_sp & KR_EXC_STACK_FINALLY_TAG) != 0)
#define EXC_BLOCK_SP(e) ((kr_obj_t *)((uintptr_t)(e)->val_sp & ~(uintptr_t)3))
// Set on a finally entry whose code the machine runs for a jump or a return
// in progress: only then may its END_FINALLY find a small-int marker (a
// compiled module's bad code could leave one of its own).
#define EXC_BLOCK_UNWIND_TAG ((uintptr_t)1)
#define EXC_BLOCK_MARK_UNWIND(e) ((e)->val_sp = (kr_obj_t *)((uintptr_t)(e)->val_sp | EXC_BLOCK_UNWIND_TAG))

// STORE_MAP: the target is the dict BUILD_MAP made, or, in the OrderedDict({...})
// rewrite, whatever the name OrderedDict returned: only a dict (or the native
// dict of a user subclass) is written, anything else is a TypeError.
static KR_NOINLINE void vm_store_map(kr_obj_t target, kr_obj_t key, kr_obj_t value) {
    kr_obj_t dict = KR_OBJ_NULL;
    if (kr_obj_is_exact_type(target, &kr_type_dict) || kr_obj_is_exact_type(target, &kr_type_ordereddict)) {
        dict = target;
    } else if (kr_obj_is_obj(target) && kr_obj_is_instance_type(kr_obj_get_type(target))) {
        dict = kr_obj_cast_to_native_base(target, &kr_type_dict);
        if (dict == KR_OBJ_NULL) {
            dict = kr_obj_cast_to_native_base(target, &kr_type_ordereddict);
        }
        if (dict != KR_OBJ_NULL) {
            kr_obj_assert_native_inited(dict);
        }
    }
    if (dict == KR_OBJ_NULL) {
        kr_raise_TypeError_varg(KR_ERROR_TEXT("'%q' object doesn't support item assignment"),
                                kr_obj_get_type_qstr(target));
    }
    kr_obj_dict_store(dict, key, value);
}

// Operators with an entry of their own for two small-int operands (any other
// operands go on to the general operator entry): the commonest ones in loops
// and index arithmetic, each dispatched straight from its opcode.
#define SMALL_INT_OPS(X) \
    X(LESS)              \
    X(MORE)              \
    X(EQUAL)             \
    X(LESS_EQUAL)        \
    X(MORE_EQUAL)        \
    X(NOT_EQUAL)         \
    X(ADD)               \
    X(INPLACE_ADD)       \
    X(SUBTRACT)          \
    X(INPLACE_SUBTRACT)  \
    X(IS)                \
    FOLDED_SMALL_INT_OPS(X)
// Of those, the ones whose small-int result kr_small_int_binary_op_no_alloc
// gives (folded to the one operator here).
#define FOLDED_SMALL_INT_OPS(X) \
    X(AND)                      \
    X(INPLACE_AND)              \
    X(OR)                       \
    X(INPLACE_OR)               \
    X(XOR)                      \
    X(INPLACE_XOR)              \
    X(MULTIPLY)                 \
    X(INPLACE_MULTIPLY)         \
    X(FLOOR_DIVIDE)             \
    X(INPLACE_FLOOR_DIVIDE)     \
    X(MODULO)                   \
    X(INPLACE_MODULO)           \
    X(RSHIFT)                   \
    X(INPLACE_RSHIFT)

// kr_small_int_binary_op_no_alloc for one operator, its switch folded away
// at each place the machine dispatches to (the operators of FOLDED_SMALL_INT_OPS).
template <kr_binary_op_t OP> [[gnu::flatten]] static inline kr_obj_t small_int_folded(kr_obj_t lhs, kr_obj_t rhs) {
    return kr_small_int_binary_op_no_alloc(OP, lhs, rhs);
}

// The running frame's working copies change after the buffer is pushed; every
// landing reloads them from the volatile cur_frame before reading them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wclobbered"
kr_vm_return_kind_t kr_execute_bytecode(kr_code_state_t *code_state_in, kr_obj_t inject_exc_in) {
#if !KR_VM_SWITCH_DISPATCH
    // Built once from the opcode list; unassigned bytes go to the default entry.
    static const void *entry_table[256];
    static bool entry_table_ready = false;
    if (!entry_table_ready) {
        for (size_t b = 0; b < 256; b++) {
            entry_table[b] = &&entry_default;
        }
#define KR_VM_X_TABLE(name, first, last, operand, stack, synopsis) \
    for (size_t b = (first); b <= (last); b++) {                   \
        entry_table[b] = &&entry_##name;                           \
    }
        KR_BC_OPCODE_LIST(KR_VM_X_TABLE)
#undef KR_VM_X_TABLE
#define KR_VM_X_SMALL(name) entry_table[(size_t)KR_BC_BINARY_OP_MULTI + (size_t)KR_BINARY_OP_##name] = &&small_##name;
        SMALL_INT_OPS(KR_VM_X_SMALL)
#undef KR_VM_X_SMALL
        entry_table_ready = true;
    }
#endif

    // Locals a landing must see as they were: the handler-stack top changes
    // inside the protected region, the injected exception is cleared in it.
    volatile kr_obj_t inject_exc = inject_exc_in;
    kr_exc_stack_t *volatile exc_sp;

    // The running frame: it changes at calls and returns inside this run, and
    // a landing finds it here (the working copies below are reloaded from it).
    kr_code_state_t *volatile cur_frame = code_state_in;
    // The function and the handler stack are read from the frame where they
    // are needed: fewer working copies leave the locals' base in a register.
    kr_code_state_t *code_state;
    const qstr_short_t *qstr_table;
    kr_obj_t *fastn;
#define FRAME_FUN() (code_state->fun_bc)
#define EXC_STACK() kr_code_state_exc_stack(code_state)
#define LOAD_FRAME()                                                    \
    do {                                                                \
        code_state = cur_frame;                                         \
        qstr_table = code_state->fun_bc->context->constants.qstr_table; \
        fastn = &code_state->state[code_state->n_state - 1];            \
    } while (0)
    LOAD_FRAME();
    exc_sp = EXC_STACK() + (ptrdiff_t)code_state->exc_sp_idx - 1;
    // Ends the running frame, which a frame of this run called: the caller's
    // globals are current again, the frame is given back and the caller runs.
#define LEAVE_FRAME()                                                        \
    do {                                                                     \
        kr_code_state_t *done = code_state;                                  \
        kr_globals_set(done->old_globals);                                   \
        cur_frame = frame_caller(done);                                      \
        LOAD_FRAME();                                                        \
        kr_pystack_free(done);                                               \
        exc_sp = EXC_STACK() + (ptrdiff_t)code_state->exc_sp_idx - 1;          \
    } while (0)

    nlr_buf_t nlr;
    const uint8_t *ip;
    kr_obj_t *sp;
    kr_obj_t exc_obj;
    kr_obj_t obj_shared;
    // A call being made from bytecode to a bytecode function.
    kr_obj_t call_fun;
    size_t call_n_args;
    size_t call_n_kw;
    kr_obj_t *call_args;
    // The callee and its new frame, from the set-up to the switch.
    kr_obj_fun_bc_t *call_callee;
    kr_code_state_t *call_frame;
    // A call with * or ** arguments: whether its stack holds a self slot, and
    // its instruction's argument counts.
    bool call_star_self;
    kr_uint_t call_star_counts;
    // A generator being resumed in this run: the value written over its last
    // yielded one (KR_OBJ_NULL for a throw) and the thrown value or KR_OBJ_NULL.
    kr_obj_gen_instance_t *resume_gen;
    kr_obj_t resume_send;
    kr_obj_t resume_throw;

outer_dispatch_loop:
    if (nlr_push(&nlr) != 0) {
        // A function called from the running frame raised.
        exc_obj = (kr_obj_t)(uintptr_t)nlr.ret_val;
        // The buffer lives as long as this run: a handled exception left in
        // it would stay reachable through the stack scan.
        nlr.ret_val = nullptr;
        LOAD_FRAME();
        goto exception_handler;
    }
    // The frame's working copies are loaded after the buffer is pushed on
    // both paths, so none of them is live across nlr_push: the compiler keeps
    // a value live across a returns-twice call in memory, and these are read
    // by nearly every instruction.
    LOAD_FRAME();
    ip = code_state->ip;
    sp = code_state->sp;
    if (inject_exc != KR_OBJ_NULL && *ip != KR_BC_YIELD_FROM) {
        kr_obj_t t = inject_exc;
        inject_exc = KR_OBJ_NULL;
        RAISE(kr_make_raise_obj(t));
    }
    DISPATCH();

#if KR_VM_SWITCH_DISPATCH
dispatch_loop:
    FRAME_SAVE_IP();
    switch (*ip) {
#define KR_VM_X_SMALL(name)                                      \
    case (size_t)KR_BC_BINARY_OP_MULTI + (size_t)KR_BINARY_OP_##name: \
        ip += 1;                                                 \
        goto small_##name;
        SMALL_INT_OPS(KR_VM_X_SMALL)
#undef KR_VM_X_SMALL
        default:
            break;
    }
    switch (*ip++) {
#define KR_VM_X_CASE(name, first, last, operand, stack, synopsis) \
    case (first)...(last):                                         \
        goto entry_##name;
        KR_BC_OPCODE_LIST(KR_VM_X_CASE)
#undef KR_VM_X_CASE
        default:
            goto entry_default;
    }
#endif

    // The background pass of every jump and call (PENDING_CHECK): the port's
    // busy wait (it moves simulated time, so timers, the console and the host
    // are served while bytecode runs). Past its fast path the queue is drained
    // and a pending exception raised; scheduling either makes the next busy
    // wait take that path.
background_pass_reached:
    if (KR_STATE_THREAD(kr_pending_exception) != KR_OBJ_NULL) {
        // Raised by non-local return into this frame's buffer: attributed to
        // the instruction that just finished, whose opcode the record holds.
        kr_handle_pending(KR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
    }
    DISPATCH();

    // --- loads, stores, deletes ---
entry_LOAD_CONST_STRING: {
    DECODE_QSTR;
    PUSH(KR_OBJ_NEW_QSTR(qst));
    DISPATCH();
}
entry_LOAD_NAME: {
    DECODE_QSTR;
    // At module level (locals are the globals) the name is a global's; a
    // class body or exec with its own locals asks them first.
    PUSH(kr_locals_get() == kr_globals_get() ? load_global_memo(qst, ip) : kr_load_name(qst));
    DISPATCH();
}
entry_LOAD_GLOBAL: {
    DECODE_QSTR;
    PUSH(load_global_memo(qst, ip));
    DISPATCH();
}
entry_LOAD_ATTR: {
    DECODE_QSTR;
    kr_obj_t top = TOP();
    const kr_obj_type_t *type = type_heap_first(top);
    if (type->flags & KR_TF_USER_CLASS) {
        // An instance's own attribute, without the generic dispatch.
        kr_map_t *members = &((kr_obj_instance_t *)KR_OBJ_TO_PTR(top))->members;
        kr_map_elem_t *elem = memo_lookup(members, KR_OBJ_NEW_QSTR(qst), memo_for(ip));
        if (elem != nullptr) {
            TOP() = elem->value;
            DISPATCH();
        }
        // Past a call the object is read from its slot again (as at
        // BINARY_OP), not kept in this frame.
        if (!user_attr_is_generic(type, qst)) {
            if (!(type->flags & KR_TF_ACCESSORS) && qst != KR_QSTR___dict__) {
                // A member of the classes: a plain function bound to the
                // instance, an immediate value as it is.
                kr_obj_t member = class_chain_member(type, qst);
                if (member != KR_OBJ_NULL && !kr_obj_is_obj(member)) {
                    TOP() = member;
                    DISPATCH();
                }
                if (member != KR_OBJ_NULL && kr_obj_is_exact_type(member, &kr_type_fun_bc)) {
                    TOP() = kr_obj_new_bound_meth(member, TOP());
                    DISPATCH();
                }
            }
            TOP() = load_attr_not_member(TOP(), qst);
            DISPATCH();
        }
    }
    TOP() = kr_load_attr(TOP(), qst);
    DISPATCH();
}
entry_LOAD_METHOD: {
    DECODE_QSTR;
    kr_obj_t base = sp[0];
    const kr_obj_type_t *type = type_heap_first(base);
    if ((type->flags & KR_TF_USER_CLASS) && !user_attr_is_generic(type, qst) && qst != KR_QSTR___dict__) {
        // As the instance's attr slot answers kr_load_method: a member as it
        // is, else the class lookup's function and self (or a bound value).
        // A method is mostly the class's: the members of a small table are
        // scanned at once, with no memo, as their miss is the common answer.
        kr_map_t *members = &((kr_obj_instance_t *)KR_OBJ_TO_PTR(base))->members;
        kr_map_elem_t *elem;
        if (!scan_lookup(members, KR_OBJ_NEW_QSTR(qst), &elem)) {
            elem = memo_lookup(members, KR_OBJ_NEW_QSTR(qst), memo_for(ip));
        }
        if (elem != nullptr) {
            sp[0] = elem->value;
            sp[1] = KR_OBJ_NULL;
        } else {
            load_method_from_class(sp[0], type, qst, sp);
        }
        sp += 1;
        DISPATCH();
    }
    if (!(type->flags & KR_TF_USER_CLASS) && !KR_OBJ_TYPE_HAS_SLOT(type, attr) &&
        KR_OBJ_TYPE_HAS_SLOT(type, locals_dict) && !user_attr_is_generic(type, qst)) {
        // A native type's method from its namespace, as kr_load_method binds
        // it: a member that binds comes with the object as self.
        kr_map_t *map = &KR_OBJ_TYPE_GET_SLOT(type, locals_dict)->map;
        kr_map_elem_t *elem = memo_lookup(map, KR_OBJ_NEW_QSTR(qst), memo_for(ip));
        if (elem != nullptr && kr_obj_is_obj(elem->value) &&
            (kr_obj_get_type(elem->value)->flags & KR_TF_METHOD_BINDS)) {
            sp[1] = sp[0];
            sp[0] = elem->value;
            sp += 1;
            DISPATCH();
        }
    }
    kr_load_method(sp[0], qst, sp);
    sp += 1;
    DISPATCH();
}
entry_LOAD_SUPER_METHOD: {
    DECODE_QSTR;
    sp -= 1;
    kr_load_super_method(qst, sp - 1);
    DISPATCH();
}
entry_STORE_NAME: {
    DECODE_QSTR;
    store_name_memo(kr_locals_get(), qst, POP(), ip);
    DISPATCH();
}
entry_STORE_GLOBAL: {
    DECODE_QSTR;
    store_name_memo(kr_globals_get(), qst, POP(), ip);
    DISPATCH();
}
entry_STORE_ATTR: {
    DECODE_QSTR;
    kr_obj_t base = sp[0];
    kr_obj_t value = sp[-1];
    if ((type_heap_first(base)->flags & (KR_TF_USER_CLASS | KR_TF_ACCESSORS)) == KR_TF_USER_CLASS &&
        value != KR_OBJ_NULL) {
        // Into the instance's own members, as its attr slot stores when the
        // class has no property, descriptor or __setattr__.
        kr_map_t *members = &((kr_obj_instance_t *)KR_OBJ_TO_PTR(base))->members;
        uint32_t *memo = memo_for(ip);
        uint32_t slot = *memo;
        if (slot >= members->alloc || members->table[slot].key != KR_OBJ_NEW_QSTR(qst)) {
            kr_map_elem_t *elem = kr_map_lookup(members, KR_OBJ_NEW_QSTR(qst), KR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            slot = (uint32_t)(elem - members->table);
            *memo = slot;
        }
        members->table[slot].value = value;
    } else {
        kr_store_attr(base, qst, value);
    }
    sp -= 2;
    DISPATCH();
}
entry_DELETE_NAME: {
    DECODE_QSTR;
    kr_delete_name(qst);
    DISPATCH();
}
entry_DELETE_GLOBAL: {
    DECODE_QSTR;
    kr_delete_global(qst);
    DISPATCH();
}
entry_IMPORT_NAME: {
    DECODE_QSTR;
    kr_obj_t fromlist = POP();
    TOP() = kr_import_name(qst, fromlist, TOP());
    DISPATCH();
}
entry_IMPORT_FROM: {
    DECODE_QSTR;
    kr_obj_t v = kr_import_from(TOP(), qst);
    PUSH(v);
    DISPATCH();
}
entry_IMPORT_STAR: {
    kr_import_all(POP());
    DISPATCH();
}
entry_LOAD_CONST_SMALL_INT: {
    kr_int_t v = (*ip & 0x40) ? -1 : 0;
    do {
        v = (kr_int_t)(((kr_uint_t)v << 7) | (*ip & 0x7f));
    } while (*ip++ & 0x80);
    PUSH(KR_OBJ_NEW_SMALL_INT(v));
    DISPATCH();
}
entry_LOAD_CONST_OBJ: {
    DECODE_UINT;
    PUSH(FRAME_FUN()->context->constants.obj_table[unum]);
    DISPATCH();
}
entry_LOAD_FAST_N: {
    DECODE_UINT;
    obj_shared = fastn[-(ptrdiff_t)unum];
    goto load_check;
}
entry_LOAD_DEREF: {
    DECODE_UINT;
    obj_shared = kr_obj_cell_get(local_cell(fastn[-(ptrdiff_t)unum]));
    goto load_check;
}
entry_LOAD_FAST_MULTI:
    // The commonest instruction, with a dispatch of its own.
    obj_shared = (fastn + KR_BC_LOAD_FAST_MULTI)[-(ptrdiff_t)ip[-1]];
    if (obj_shared == KR_OBJ_NULL) {
        RAISE(new_unbound_local_error());
    }
    PUSH(obj_shared);
    DISPATCH();
load_check:
    if (obj_shared == KR_OBJ_NULL) {
        RAISE(new_unbound_local_error());
    }
    PUSH(obj_shared);
    DISPATCH();
entry_STORE_FAST_N: {
    DECODE_UINT;
    fastn[-(ptrdiff_t)unum] = POP();
    DISPATCH();
}
entry_STORE_FAST_MULTI:
    (fastn + KR_BC_STORE_FAST_MULTI)[-(ptrdiff_t)ip[-1]] = POP();
    DISPATCH();
entry_STORE_DEREF: {
    DECODE_UINT;
    kr_obj_cell_set(local_cell(fastn[-(ptrdiff_t)unum]), POP());
    DISPATCH();
}
entry_DELETE_FAST: {
    DECODE_UINT;
    if (fastn[-(ptrdiff_t)unum] == KR_OBJ_NULL) {
        RAISE(new_unbound_local_error());
    }
    fastn[-(ptrdiff_t)unum] = KR_OBJ_NULL;
    DISPATCH();
}
entry_DELETE_DEREF: {
    DECODE_UINT;
    kr_obj_t cell = local_cell(fastn[-(ptrdiff_t)unum]);
    if (kr_obj_cell_get(cell) == KR_OBJ_NULL) {
        RAISE(new_unbound_local_error());
    }
    kr_obj_cell_set(cell, KR_OBJ_NULL);
    DISPATCH();
}
entry_LOAD_CONST_FALSE:
    PUSH(kr_const_false);
    DISPATCH();
entry_LOAD_CONST_NONE:
    PUSH(kr_const_none);
    DISPATCH();
entry_LOAD_CONST_TRUE:
    PUSH(kr_const_true);
    DISPATCH();
entry_LOAD_NULL:
    PUSH(KR_OBJ_NULL);
    DISPATCH();
entry_LOAD_BUILD_CLASS:
    PUSH(kr_load_build_class());
    DISPATCH();
entry_LOAD_CONST_SMALL_INT_MULTI:
    PUSH(KR_OBJ_NEW_SMALL_INT((kr_int_t)ip[-1] - 0x80));
    DISPATCH();

    // --- stack shuffles, subscripts ---
entry_LOAD_SUBSCR: {
    // The operands are read from their slots, as at BINARY_OP.
    sp -= 1;
#define BASE() (sp[0])
#define INDEX() (sp[1])
    if (kr_obj_is_small_int(INDEX())) {
        // An item of a list or tuple at an index in range, as their slots give it.
        kr_int_t i = KR_OBJ_SMALL_INT_VALUE(INDEX());
        if (kr_obj_is_exact_type(BASE(), &kr_type_list)) {
            const kr_obj_list_t *l = KR_OBJ_TO_PTR(BASE());
            size_t u = (size_t)(i < 0 ? i + (kr_int_t)l->len : i);
            if (u < l->len) {
                obj_shared = l->items[u];
                goto subscr_result;
            }
        } else if (kr_obj_is_exact_type(BASE(), &kr_type_tuple)) {
            const kr_obj_tuple_t *t = KR_OBJ_TO_PTR(BASE());
            size_t u = (size_t)(i < 0 ? i + (kr_int_t)t->len : i);
            if (u < t->len) {
                obj_shared = t->items[u];
                goto subscr_result;
            }
        }
    }
    if (kr_obj_is_exact_type(BASE(), &kr_type_dict)) {
        // As the dict's slot answers it: the value, or KeyError.
        kr_map_elem_t *elem = kr_map_lookup(&((kr_obj_dict_t *)KR_OBJ_TO_PTR(BASE()))->map, INDEX(), KR_MAP_LOOKUP);
        if (elem == nullptr) {
            kr_raise_type_arg(&kr_type_KeyError, INDEX());
        }
        TOP() = elem->value;
        DISPATCH();
    }
    TOP() = kr_obj_subscr(BASE(), INDEX(), KR_OBJ_MARKER);
#undef BASE
#undef INDEX
    DISPATCH();
subscr_result:
    // An item of a list or tuple: a bool goes straight to a conditional jump after it.
    if (obj_shared == kr_const_true || obj_shared == kr_const_false) {
        BOOL_RESULT();
    }
    TOP() = obj_shared;
    DISPATCH();
}
entry_STORE_SUBSCR: {
    kr_obj_t value = sp[-2];
    if (kr_obj_is_small_int(sp[0]) && value != KR_OBJ_NULL && kr_obj_is_exact_type(sp[-1], &kr_type_list)) {
        // A store into a list at an index in range, as its slot does it.
        kr_obj_list_t *l = KR_OBJ_TO_PTR(sp[-1]);
        kr_int_t i = KR_OBJ_SMALL_INT_VALUE(sp[0]);
        size_t u = (size_t)(i < 0 ? i + (kr_int_t)l->len : i);
        if (u < l->len) {
            l->items[u] = value;
            sp -= 3;
            DISPATCH();
        }
    }
    if (value != KR_OBJ_NULL && kr_obj_is_exact_type(sp[-1], &kr_type_dict)) {
        // A store into a dict that may change (a fixed one raises in its slot).
        kr_map_t *map = &((kr_obj_dict_t *)KR_OBJ_TO_PTR(sp[-1]))->map;
        if (!map->is_fixed) {
            kr_map_lookup(map, sp[0], KR_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
            sp -= 3;
            DISPATCH();
        }
    }
    kr_obj_subscr(sp[-1], sp[0], value);
    sp -= 3;
    DISPATCH();
}
entry_DUP_TOP:
    sp[1] = sp[0];
    sp += 1;
    DISPATCH();
entry_DUP_TOP_TWO:
    sp[1] = sp[-1];
    sp[2] = sp[0];
    sp += 2;
    DISPATCH();
entry_POP_TOP:
    sp -= 1;
    DISPATCH();
entry_ROT_TWO: {
    kr_obj_t top = sp[0];
    sp[0] = sp[-1];
    sp[-1] = top;
    DISPATCH();
}
entry_ROT_THREE: {
    kr_obj_t top = sp[0];
    sp[0] = sp[-1];
    sp[-1] = sp[-2];
    sp[-2] = top;
    DISPATCH();
}

    // --- building ---
entry_BUILD_TUPLE: {
    DECODE_UINT;
    sp -= (ptrdiff_t)unum - 1;
    *sp = kr_obj_new_tuple(unum, sp);
    DISPATCH();
}
entry_BUILD_LIST: {
    DECODE_UINT;
    sp -= (ptrdiff_t)unum - 1;
    *sp = kr_obj_new_list(unum, sp);
    DISPATCH();
}
entry_BUILD_MAP: {
    DECODE_UINT;
    PUSH(kr_obj_new_dict(unum));
    DISPATCH();
}
entry_BUILD_SET: {
    DECODE_UINT;
    sp -= (ptrdiff_t)unum - 1;
    *sp = kr_obj_new_set(unum, sp);
    DISPATCH();
}
entry_STORE_MAP:
    vm_store_map(sp[-2], sp[0], sp[-1]);
    sp -= 2;
    DISPATCH();
entry_BUILD_SLICE: {
    uint8_t n = *ip++;
    kr_obj_t step = kr_const_none;
    if (n == 3) {
        step = POP();
    }
    uint8_t next_op = *ip;
    if ((next_op == KR_BC_LOAD_SUBSCR || next_op == KR_BC_STORE_SUBSCR) && slice_on_stack(sp[-2])) {
        ip += 1;
        sp = build_slice_stack_allocated(next_op, sp - 2, step);
        DISPATCH();
    }
    kr_obj_t stop = POP();
    TOP() = kr_obj_new_slice(TOP(), stop, step);
    DISPATCH();
}
entry_STORE_COMP: {
    DECODE_UINT;
    kr_obj_t collection = sp[-(ptrdiff_t)(unum >> 2)];
    // The compiler's comprehension built this collection; a compiled module's
    // bad code may point at anything else, which is refused.
    const kr_obj_type_t *want = (unum & 3) == 0 ? &kr_type_list : (unum & 3) == 1 ? &kr_type_dict : &kr_type_set;
    if (!kr_obj_is_exact_type(collection, want)) {
        RAISE(kr_obj_new_exception(&kr_type_TypeError));
    }
    switch (unum & 3) {
        case 0: {
            kr_obj_list_t *l = KR_OBJ_TO_PTR(collection);
            if (l->len < l->alloc) {
                l->items[l->len++] = sp[0];  // room left: no growth
            } else {
                kr_obj_list_append(collection, sp[0]);
            }
            sp -= 1;
            break;
        }
        case 1:
            kr_obj_dict_store(collection, sp[0], sp[-1]);
            sp -= 2;
            break;
        default:
            kr_obj_set_store(collection, sp[0]);
            sp -= 1;
            break;
    }
    DISPATCH();
}
entry_UNPACK_SEQUENCE: {
    DECODE_UINT;
    kr_unpack_sequence(sp[0], unum, sp);
    sp += (ptrdiff_t)unum - 1;
    DISPATCH();
}
entry_UNPACK_EX: {
    DECODE_UINT;
    kr_unpack_ex(sp[0], unum, sp);
    sp += (ptrdiff_t)(unum & 0xff) + (ptrdiff_t)((unum >> 8) & 0xff);
    DISPATCH();
}

    // --- functions and calls ---
entry_MAKE_FUNCTION: {
    DECODE_CHILD;
    PUSH(kr_make_function_from_proto_fun(child, FRAME_FUN()->context, nullptr));
    DISPATCH();
}
entry_MAKE_FUNCTION_DEFARGS: {
    DECODE_CHILD;
    sp -= 1;
    *sp = kr_make_function_from_proto_fun(child, FRAME_FUN()->context, sp);
    DISPATCH();
}
entry_MAKE_CLOSURE: {
    DECODE_CHILD;
    kr_uint_t n_closed = *ip++;
    sp -= (ptrdiff_t)n_closed - 1;
    *sp = kr_make_closure_from_proto_fun(child, FRAME_FUN()->context, n_closed, sp);
    DISPATCH();
}
entry_MAKE_CLOSURE_DEFARGS: {
    DECODE_CHILD;
    kr_uint_t n_closed = *ip++;
    sp -= (ptrdiff_t)n_closed + 1;
    *sp = kr_make_closure_from_proto_fun(child, FRAME_FUN()->context, n_closed | KR_CLOSURE_HAS_DEFARGS, sp);
    DISPATCH();
}
entry_CALL_FUNCTION: {
    DECODE_UINT;
    sp -= (ptrdiff_t)(unum & 0xff) + 2 * (ptrdiff_t)((unum >> 8) & 0xff);
    call_fun = *sp;
    if (kr_obj_is_exact_type(call_fun, &kr_type_fun_bc) || kr_obj_is_exact_type(call_fun, &kr_type_closure)) {
        call_n_args = unum & 0xff;
        call_n_kw = (unum >> 8) & 0xff;
        call_args = sp + 1;
        goto call_bytecode;
    }
    if (call_fun == KR_OBJ_FROM_PTR(&kr_builtin_next_obj) && unum == 1 && gen_resumes_here(sp[1], kr_const_none)) {
        resume_gen = KR_OBJ_TO_PTR(sp[1]);
        resume_send = kr_const_none;
        resume_throw = KR_OBJ_NULL;
        goto resume_generator;
    }
    if (call_native_fixed(call_fun, unum & 0xff, (unum >> 8) & 0xff, sp + 1, sp)) {
        DISPATCH();
    }
    call_n_args = unum & 0xff;
    call_n_kw = (unum >> 8) & 0xff;
    call_args = sp + 1;
    goto call_object;
}
call_object: {
    // [call_fun] with the arguments at [call_args], whose slot before them is
    // free. A bound method or an instance with __call__ whose function is
    // bytecode runs in this machine too, its object put in that slot as the
    // first argument: recursion through a decorator object or a stored
    // method needs no native stack.
    if (class_constructs_here(call_fun)) {
        call_frame = construct_frame(sp, call_args, call_n_args, call_n_kw);
        call_callee = call_frame->fun_bc;
        goto call_switch;
    }
    bc_callable_t parts = unwrap_bytecode_callable(call_fun);
    if (parts.self == KR_OBJ_NULL) {
        // The function is read again from its slot (sp[0]): kept across the
        // call above, its word could rest in this frame and keep the object
        // alive for the collector's scan of the native stack.
        *sp = kr_call_function_n_kw(*sp, call_n_args, call_n_kw, call_args);
        goto call_done;
    }
    call_args -= 1;
    call_args[0] = parts.self;
    call_fun = parts.meth;
    call_n_args += 1;
    goto call_bytecode;
}
entry_CALL_FUNCTION_VAR_KW: {
    DECODE_UINT;
    sp -= (ptrdiff_t)(unum & 0xff) + 2 * (ptrdiff_t)((unum >> 8) & 0xff) + 1;
    call_star_self = false;
    call_star_counts = unum;
    goto call_star;
}
entry_CALL_METHOD: {
    DECODE_UINT;
    sp -= (ptrdiff_t)(unum & 0xff) + 2 * (ptrdiff_t)((unum >> 8) & 0xff) + 1;
    call_fun = sp[0];
    if (kr_obj_is_exact_type(call_fun, &kr_type_fun_bc) || kr_obj_is_exact_type(call_fun, &kr_type_closure)) {
        // As kr_call_method_n_kw passes it: the self slot counts when set.
        size_t with_self = sp[1] == KR_OBJ_NULL ? 0 : 1;
        call_n_args = (unum & 0xff) + with_self;
        call_n_kw = (unum >> 8) & 0xff;
        call_args = sp + 2 - with_self;
        goto call_bytecode;
    }
    if (call_fun == KR_OBJ_FROM_PTR(&kr_gen_instance_send_obj) && unum == 1 && sp[1] != KR_OBJ_NULL &&
        gen_resumes_here(sp[1], sp[2])) {
        resume_gen = KR_OBJ_TO_PTR(sp[1]);
        resume_send = sp[2];
        resume_throw = KR_OBJ_NULL;
        goto resume_generator;
    }
    {
        size_t with_self = sp[1] == KR_OBJ_NULL ? 0 : 1;
        if (call_native_fixed(call_fun, (unum & 0xff) + with_self, (unum >> 8) & 0xff, sp + 2 - with_self, sp)) {
            PENDING_CHECK();
        }
        if (with_self == 0) {
            // A callable object from an attribute: its self slot is free.
            call_n_args = unum & 0xff;
            call_n_kw = (unum >> 8) & 0xff;
            call_args = sp + 2;
            goto call_object;
        }
        *sp = kr_call_method_n_kw(unum & 0xff, (unum >> 8) & 0xff, sp);
    }
    PENDING_CHECK();
}
call_bytecode: {
    // The callee's frame goes on the frame stack above this one and the
    // machine switches to it: the steps of the bytecode function's call slot
    // but the native stack check, as nothing recurses natively. A raise
    // before the switch (frame stack full, arguments that do not fit) is this
    // frame's, at the call instruction, and the landing releases what was taken.
    const kr_obj_closure_t *closure = nullptr;
    if (kr_obj_is_exact_type(call_fun, &kr_type_fun_bc)) {
        call_callee = KR_OBJ_TO_PTR(call_fun);
        call_frame = small_frame(call_callee, call_n_args, call_n_kw, call_args);
        if (call_frame != nullptr) {
            goto call_switch;
        }
    } else {
        closure = KR_OBJ_TO_PTR(call_fun);
        if (!kr_obj_is_exact_type(closure->fun, &kr_type_fun_bc)) {
            *sp = kr_call_function_n_kw(call_fun, call_n_args, call_n_kw, call_args);
            goto call_done;
        }
        call_callee = KR_OBJ_TO_PTR(closure->fun);
    }
    kr_bc_signature_t sig;
    const uint8_t *after_sig = kr_bc_decode_signature_memo(call_callee->bytecode, &sig);
    call_frame = (kr_code_state_t *)kr_pystack_alloc(kr_code_state_size(sig.n_state, sig.n_exc_stack));
    call_frame->fun_bc = call_callee;
    call_frame->n_state = (uint16_t)sig.n_state;
    // A closure's cells lead its arguments. Bound from where they are, they
    // need no array above the frame, but the frame stack must have had room
    // for it, so that deep recursion runs out of frame stack where it did.
    // (Two copies of the binding: a plain function's has no cells to handle.)
    bool bound;
    if (closure == nullptr) {
        bound = kr_setup_code_state_simple(call_frame, &sig, after_sig, 0, nullptr, call_n_args, call_n_kw, call_args);
    } else {
        bound = closure_array_fits(closure->n_closed + call_n_args) &&
                kr_setup_code_state_simple(call_frame, &sig, after_sig, closure->n_closed, closure->closed,
                                           call_n_args, call_n_kw, call_args);
    }
    if (!bound) {
        // A copy for the general binding: the decoded counts stay in registers.
        const kr_bc_signature_t general_sig = sig;
        if (closure == nullptr) {
            kr_setup_code_state_sig(call_frame, &general_sig, after_sig, call_n_args, call_n_kw, call_args);
        } else {
            setup_closure_frame(call_frame, closure, &general_sig, after_sig, call_n_args, call_n_kw, call_args);
        }
    }
    goto call_switch;
}
call_star: {
    // A call with * or ** arguments, the function at sp[0] (then the self
    // slot when call_star_self). A bytecode callee gets its frame first and
    // the spread arguments in an array above it, given back once they are
    // bound, so it runs in this machine like any other call.
    call_fun = sp[0];
    kr_obj_t star_self = call_star_self ? sp[1] : KR_OBJ_NULL;
    if (star_self == KR_OBJ_NULL) {
        // A bound method or an instance with a bytecode __call__, as call_object takes them.
        bc_callable_t parts = unwrap_bytecode_callable(call_fun);
        if (parts.self != KR_OBJ_NULL) {
            call_fun = parts.meth;
            star_self = parts.self;
        } else {
            call_fun = sp[0];  // read again, as at call_object
        }
    }
    const kr_obj_closure_t *closure = nullptr;
    if (kr_obj_is_exact_type(call_fun, &kr_type_fun_bc)) {
        call_callee = KR_OBJ_TO_PTR(call_fun);
    } else if (kr_obj_is_exact_type(call_fun, &kr_type_closure) &&
               kr_obj_is_exact_type(((const kr_obj_closure_t *)KR_OBJ_TO_PTR(call_fun))->fun, &kr_type_fun_bc)) {
        closure = KR_OBJ_TO_PTR(call_fun);
        call_callee = KR_OBJ_TO_PTR(closure->fun);
    } else {
        *sp = kr_call_method_n_kw_var(call_star_self, call_star_counts, sp);
        DISPATCH();
    }
    kr_bc_signature_t sig;
    const uint8_t *after_sig = kr_bc_decode_signature_memo(call_callee->bytecode, &sig);
    call_frame = (kr_code_state_t *)kr_pystack_alloc(kr_code_state_size(sig.n_state, sig.n_exc_stack));
    // The frame's words are not read before its set-up: the collector scans
    // the frame stack as plain words, and a raise while the arguments are
    // spread (an iterator's or a mapping's) releases the frame with them.
    uint8_t *spread_mark = KR_STATE_THREAD(pystack_cur);
    kr_call_args_t spread;
    kr_call_prepare_args_self_var(star_self, call_star_counts, sp + (call_star_self ? 2 : 1), &spread);
    call_frame->fun_bc = call_callee;
    call_frame->n_state = (uint16_t)sig.n_state;
    if (closure == nullptr) {
        kr_setup_code_state_sig(call_frame, &sig, after_sig, spread.n_args, spread.n_kw, spread.args);
    } else {
        setup_closure_frame(call_frame, closure, &sig, after_sig, spread.n_args, spread.n_kw, spread.args);
    }
    kr_pystack_free(spread_mark);
    goto call_switch;
}
call_switch: {
    kr_code_state_t *frame = call_frame;
    kr_obj_fun_bc_t *callee = call_callee;
    // The caller waits on its call instruction: ip on the opcode (for its
    // traceback entry and handler search), sp on the function's slot.
    code_state->sp = sp;
    code_state->exc_sp_idx = (uint16_t)(exc_sp - EXC_STACK() + 1);
    assert((uintptr_t)code_state <= UINT32_MAX);
    // Frame set-up cleared the link; a construction's frame has its mark set.
    frame->caller |= (uint32_t)(uintptr_t)code_state;
    frame->old_globals = kr_globals_get();
    kr_globals_set(callee->context->module.globals);
    // A landing from here on releases the frame stack down to the callee's top.
    nlr.pystack = KR_STATE_THREAD(pystack_cur);
    cur_frame = frame;
    LOAD_FRAME();
    exc_sp = EXC_STACK() - 1;
    ip = code_state->ip;
    sp = code_state->sp;
    DISPATCH();
}
call_done:
    // After a call from CALL_FUNCTION or CALL_METHOD; the latter ends at the
    // pending check, as its native call did.
    if (*code_state->ip == KR_BC_CALL_METHOD) {
        PENDING_CHECK();
    }
    DISPATCH();
resume_generator: {
    // [resume_gen] goes on from where it stopped, in this run, as
    // kr_obj_gen_resume would run it (without the native stack check, as
    // nothing recurses natively): its frame becomes the running one, linked to
    // this frame, which waits on its instruction (FOR_ITER, YIELD_FROM, or the
    // call of next() or send()) until resume_done hands it the outcome. The
    // frame stack record is taken first: a raise there is this frame's, at its
    // instruction, with nothing changed.
    kr_code_state_t *gcs = &resume_gen->code_state;
    size_t record = resume_record_size(gcs);
    if ((size_t)(KR_STATE_THREAD(pystack_end) - KR_STATE_THREAD(pystack_cur)) < record) {
        kr_pystack_alloc(record);  // raises: the frame stack is full
    }
    KR_STATE_THREAD(pystack_cur) += record;
    if (gcs->sp != &gcs->state[0] - 1) {
        *gcs->sp = resume_send;
    }
    resume_gen->pend_exc = KR_OBJ_NULL;
    code_state->sp = sp;
    code_state->exc_sp_idx = (uint16_t)(exc_sp - EXC_STACK() + 1);
    assert((uintptr_t)code_state <= UINT32_MAX);
    gcs->caller = (uint32_t)(uintptr_t)code_state;
    gcs->old_globals = kr_globals_get();
    kr_globals_set(gcs->fun_bc->context->module.globals);
    nlr.pystack = KR_STATE_THREAD(pystack_cur);
    cur_frame = gcs;
    LOAD_FRAME();
    exc_sp = EXC_STACK() + (ptrdiff_t)code_state->exc_sp_idx - 1;
    ip = code_state->ip;
    sp = code_state->sp;
    if (resume_throw != KR_OBJ_NULL) {
        // As at the machine's entry: raised at the resume point, or handed to
        // the generator's own delegate.
        if (*ip != KR_BC_YIELD_FROM) {
            RAISE(kr_make_raise_obj(resume_throw));
        }
        inject_exc = resume_throw;
    }
    DISPATCH();
}
entry_CALL_METHOD_VAR_KW: {
    DECODE_UINT;
    sp -= (ptrdiff_t)(unum & 0xff) + 2 * (ptrdiff_t)((unum >> 8) & 0xff) + 2;
    call_star_self = true;
    call_star_counts = unum;
    goto call_star;
}

    // --- operators ---
entry_UNARY_OP_MULTI:
    if (ip[-1] - KR_BC_UNARY_OP_MULTI == KR_UNARY_OP_NOT) {
        // As kr_unary_op answers it: the negated truth value.
        TOP() = kr_obj_new_bool(!kr_obj_is_true(TOP()));
        DISPATCH();
    }
    TOP() = kr_unary_op((kr_unary_op_t)(ip[-1] - KR_BC_UNARY_OP_MULTI), TOP());
    DISPATCH();
    // Two small ints compared as their words: the tag bit is the same in both.
#define SMALL_INT_COMPARE(name, cmp)                                                \
    small_##name:                                                                   \
    if (!kr_obj_is_small_int(sp[0]) || !kr_obj_is_small_int(sp[-1])) {             \
        goto entry_BINARY_OP_MULTI;                                                 \
    }                                                                               \
    obj_shared = kr_obj_new_bool((kr_int_t)sp[-1] cmp (kr_int_t)sp[0]);            \
    sp -= 1;                                                                        \
    BOOL_RESULT();
    SMALL_INT_COMPARE(LESS, <)
    SMALL_INT_COMPARE(MORE, >)
    SMALL_INT_COMPARE(EQUAL, ==)
    SMALL_INT_COMPARE(LESS_EQUAL, <=)
    SMALL_INT_COMPARE(MORE_EQUAL, >=)
    SMALL_INT_COMPARE(NOT_EQUAL, !=)
#undef SMALL_INT_COMPARE
#define SMALL_INT_ARITH(name, arith)                                                \
    small_##name:                                                                   \
    if (kr_obj_is_small_int(sp[0]) && kr_obj_is_small_int(sp[-1])) {               \
        /* both within 31 bits: no machine overflow */                              \
        kr_int_t r = KR_OBJ_SMALL_INT_VALUE(sp[-1]) arith KR_OBJ_SMALL_INT_VALUE(sp[0]); \
        if (KR_SMALL_INT_FITS(r)) {                                                 \
            sp -= 1;                                                                \
            TOP() = KR_OBJ_NEW_SMALL_INT(r);                                        \
            DISPATCH();                                                             \
        }                                                                           \
    }                                                                               \
    goto entry_BINARY_OP_MULTI;
    SMALL_INT_ARITH(ADD, +)
small_INPLACE_ADD:
    if (kr_obj_is_small_int(sp[0]) && kr_obj_is_small_int(sp[-1])) {
        kr_int_t r = KR_OBJ_SMALL_INT_VALUE(sp[-1]) + KR_OBJ_SMALL_INT_VALUE(sp[0]);
        if (KR_SMALL_INT_FITS(r)) {
            sp -= 1;
            TOP() = KR_OBJ_NEW_SMALL_INT(r);
            goto counter_step;
        }
    }
    goto entry_BINARY_OP_MULTI;
counter_step: {
    // After the step of a counter loop over range(): its test, the end on the
    // stack below the counter (DUP_TOP_TWO, ROT_TWO) or a small-int constant
    // (DUP_TOP, LOAD_CONST_SMALL_INT), then LESS or MORE and POP_JUMP_IF_TRUE,
    // run as those instructions would be when the end is a small int (no
    // comparison can raise): the jump's ip is recorded and it ends at the
    // pending check. Any other code after the step goes on as it is.
    const uint8_t *p = ip;
    kr_obj_t end;
    if (p[0] == KR_BC_DUP_TOP_TWO && p[1] == KR_BC_ROT_TWO) {
        end = sp[-1];
        p += 2;
    } else if (p[0] == KR_BC_DUP_TOP && p[1] >= KR_BC_LOAD_CONST_SMALL_INT_MULTI &&
               p[1] < KR_BC_LOAD_CONST_SMALL_INT_MULTI + 64) {
        end = KR_OBJ_NEW_SMALL_INT((kr_int_t)p[1] - 0x80);
        p += 2;
    } else if (p[0] == KR_BC_DUP_TOP && p[1] == KR_BC_LOAD_CONST_SMALL_INT) {
        p += 2;
        kr_int_t v = (*p & 0x40) ? -1 : 0;
        do {
            v = (kr_int_t)(((kr_uint_t)v << 7) | (*p & 0x7f));
        } while (*p++ & 0x80);
        if (!KR_SMALL_INT_FITS(v)) {
            DISPATCH();
        }
        end = KR_OBJ_NEW_SMALL_INT(v);
    } else {
        DISPATCH();
    }
    const uint8_t less = (size_t)KR_BC_BINARY_OP_MULTI + (size_t)KR_BINARY_OP_LESS;
    const uint8_t more = (size_t)KR_BC_BINARY_OP_MULTI + (size_t)KR_BINARY_OP_MORE;
    if ((p[0] != less && p[0] != more) || p[1] != KR_BC_POP_JUMP_IF_TRUE || !kr_obj_is_small_int(end)) {
        DISPATCH();
    }
    bool again = p[0] == less ? (kr_int_t)TOP() < (kr_int_t)end : (kr_int_t)TOP() > (kr_int_t)end;
    ip = p + 1;
    FRAME_SAVE_IP();
    ip += 1;
    DECODE_SLABEL;
    if (!again) {
        PENDING_CHECK();
    }
    ip += off;
    if (port_vm_background_pass()) {
        goto background_pass_reached;
    }
    // With nothing due, the loop's head too: the counter copied into a local.
    if (ip[0] == KR_BC_DUP_TOP && ip[1] >= KR_BC_STORE_FAST_MULTI && ip[1] < KR_BC_STORE_FAST_MULTI + 16) {
        fastn[-(ptrdiff_t)(ip[1] - KR_BC_STORE_FAST_MULTI)] = TOP();
        ip += 2;
    }
    DISPATCH();
}
    SMALL_INT_ARITH(SUBTRACT, -)
    SMALL_INT_ARITH(INPLACE_SUBTRACT, -)
#undef SMALL_INT_ARITH
#define SMALL_INT_FOLDED(name)                                                                  \
    small_##name:                                                                               \
    if (kr_obj_is_small_int(sp[0]) && kr_obj_is_small_int(sp[-1])) {                           \
        kr_obj_t r = small_int_folded<KR_BINARY_OP_##name>(sp[-1], sp[0]);                      \
        if (r != KR_OBJ_NULL) {                                                                 \
            sp -= 1;                                                                            \
            TOP() = r;                                                                          \
            DISPATCH();                                                                         \
        }                                                                                       \
    }                                                                                           \
    goto entry_BINARY_OP_MULTI;
    FOLDED_SMALL_INT_OPS(SMALL_INT_FOLDED)
#undef SMALL_INT_FOLDED
small_IS:
    // Identity, whatever the operands: as kr_binary_op answers it.
    obj_shared = kr_obj_new_bool(sp[-1] == sp[0]);
    sp -= 1;
    BOOL_RESULT();
entry_BINARY_OP_MULTI: {
    // The operands stay in their slots (the right one just above sp) and are
    // read from there after every call that may fail or collect: a copy kept
    // across a call would rest in this long-lived native frame, where the
    // collector's scan of the stack finds it after the value has died.
    sp -= 1;
#define LHS() (sp[0])
#define RHS() (sp[1])
    kr_uint_t op = ip[-1] - KR_BC_BINARY_OP_MULTI;
    kr_obj_t r = KR_OBJ_NULL;
    if (kr_obj_is_small_int(LHS()) && kr_obj_is_small_int(RHS())) {
        r = kr_small_int_binary_op_no_alloc((kr_binary_op_t)op, LHS(), RHS());
    } else if (kr_obj_is_qstr(LHS()) && kr_obj_is_qstr(RHS())) {
        r = qstr_binary_op((kr_binary_op_t)op, LHS(), RHS());
    } else if ((kr_obj_is_float(LHS()) || kr_obj_is_float(RHS())) &&
               (kr_obj_is_float(LHS()) || kr_obj_is_small_int(LHS())) && (kr_obj_is_float(RHS()) || kr_obj_is_small_int(RHS()))) {
        r = float_binary_op((kr_binary_op_t)op, LHS(), RHS());
    }
    if (r == kr_const_true || r == kr_const_false) {
        obj_shared = r;
        BOOL_RESULT();
    }
    if (r != KR_OBJ_NULL) {
        TOP() = r;
        DISPATCH();
    }
    if (op == KR_BINARY_OP_EXCEPTION_MATCH) {
        kr_obj_t r = native_exception_match(LHS(), RHS());
        if (r != KR_OBJ_NULL) {
            TOP() = r;
            DISPATCH();
        }
    }
    if ((op == KR_BINARY_OP_EQUAL || op == KR_BINARY_OP_NOT_EQUAL || op == KR_BINARY_OP_IN) &&
        kr_obj_is_exact_type(RHS(), &kr_type_tuple)) {
        obj_shared = tuple_equal_or_in((kr_binary_op_t)op, LHS(), RHS());
        if (obj_shared != KR_OBJ_NULL) {
            BOOL_RESULT();
        }
    }
    TOP() = kr_binary_op((kr_binary_op_t)op, LHS(), RHS());
#undef LHS
#undef RHS
    DISPATCH();
}

    // --- jumps (each ends at the pending check) ---
entry_JUMP: {
    DECODE_SLABEL;
    ip += off;
    PENDING_CHECK();
}
entry_POP_JUMP_IF_TRUE: {
    DECODE_SLABEL;
    if (kr_obj_is_true(POP())) {
        ip += off;
    }
    PENDING_CHECK();
}
entry_POP_JUMP_IF_FALSE: {
    DECODE_SLABEL;
    if (!kr_obj_is_true(POP())) {
        ip += off;
    }
    PENDING_CHECK();
}
entry_JUMP_IF_TRUE_OR_POP: {
    DECODE_ULABEL;
    if (kr_obj_is_true(TOP())) {
        ip += off;
    } else {
        sp -= 1;
    }
    PENDING_CHECK();
}
entry_JUMP_IF_FALSE_OR_POP: {
    DECODE_ULABEL;
    if (kr_obj_is_true(TOP())) {
        sp -= 1;
    } else {
        ip += off;
    }
    PENDING_CHECK();
}

    // --- blocks ---
entry_SETUP_EXCEPT:
entry_SETUP_FINALLY: {
    uintptr_t tag = code_state->ip[0] == KR_BC_SETUP_FINALLY ? KR_EXC_STACK_FINALLY_TAG : 0;
    DECODE_ULABEL;
    kr_exc_stack_t *e = exc_sp + 1;
    e->handler = ip + off;
    e->val_sp = (kr_obj_t *)((uintptr_t)sp | tag);
    e->prev_exc = nullptr;
    exc_sp = e;
    DISPATCH();
}
entry_SETUP_WITH: {
    DECODE_ULABEL;
    kr_obj_t manager = TOP();
    kr_load_method(manager, KR_QSTR___exit__, sp);
    kr_load_method(manager, KR_QSTR___enter__, sp + 2);
    kr_obj_t entered = kr_call_method_n_kw(0, 0, sp + 2);
    sp += 1;
    kr_exc_stack_t *e = exc_sp + 1;
    e->handler = ip + off;
    e->val_sp = (kr_obj_t *)((uintptr_t)sp | KR_EXC_STACK_FINALLY_TAG);
    e->prev_exc = nullptr;
    exc_sp = e;
    PUSH(entered);
    DISPATCH();
}
entry_WITH_CLEANUP:
    sp = with_cleanup(sp);
    DISPATCH();
entry_POP_EXCEPT_JUMP: {
    DECODE_ULABEL;
    exc_sp = exc_sp - 1;
    ip += off;
    PENDING_CHECK();
}
entry_END_FINALLY: {
    exc_sp = exc_sp - 1;
    kr_obj_t marker = TOP();
    if (marker == kr_const_none) {
        sp -= 1;
        DISPATCH();
    }
    if (kr_obj_is_small_int(marker) && exc_sp + 1 >= EXC_STACK() &&
        ((uintptr_t)exc_sp[1].val_sp & EXC_BLOCK_UNWIND_TAG) != 0) {
        kr_int_t n = KR_OBJ_SMALL_INT_VALUE(marker);
        if (n < 0) {
            sp -= 1;
            goto unwind_return;
        }
        // Back to a raw unwind state for the jump in progress.
        TOP() = (kr_obj_t)n;
        goto unwind_jump;
    }
    // An exception: raised again, with no new traceback entry for this frame.
    // Only a compiled module's bad code can leave anything else here.
    RAISE(kr_obj_is_exception_instance(marker) ? marker : kr_make_raise_obj(marker));
}
entry_UNWIND_JUMP: {
    DECODE_SLABEL;
    // The destination as an offset from the function data (a raw word, never
    // an object), then the raw unwind state; ip stays on the unwind byte.
    PUSH((kr_obj_t)(ip + off - FRAME_FUN()->bytecode));
    PUSH((kr_obj_t)*ip);
    goto unwind_jump;
}
unwind_jump: {
    kr_uint_t u = POP();
    while (u & 0x7f) {
        u -= 1;
        kr_exc_stack_t *e = exc_sp;
        if (e < EXC_STACK()) {
            break;  // more entries than are active: a compiled module's bad code
        }
        if (!EXC_BLOCK_IS_FINALLY(e)) {
            exc_sp = e - 1;
        } else if (e->handler >= ip) {
            // An inactive finally: run it; its END_FINALLY resumes here.
            EXC_BLOCK_MARK_UNWIND(e);
            PUSH(KR_OBJ_NEW_SMALL_INT((kr_int_t)u));
            ip = e->handler;
            DISPATCH();
        } else {
            // Leaving running finally code: drop its marker (one word, or
            // the two of a jump or return in progress) from under the destination.
            kr_obj_t dest = POP();
            sp -= kr_obj_is_small_int(TOP()) ? 2 : 1;
            PUSH(dest);
            exc_sp = e - 1;
        }
    }
    ip = FRAME_FUN()->bytecode + POP();
    if (u != 0) {
        sp -= FOR_ITER_SLOTS;
    }
    PENDING_CHECK();
}
entry_RETURN_VALUE:
unwind_return:
    while (exc_sp >= EXC_STACK()) {
        kr_exc_stack_t *e = exc_sp;
        if (!EXC_BLOCK_IS_FINALLY(e)) {
            exc_sp = e - 1;
        } else if (e->handler >= ip) {
            // Run the finally code with the value just above the block's
            // level and the return marker on top.
            kr_obj_t *saved = EXC_BLOCK_SP(e);
            saved[1] = TOP();
            sp = saved + 1;
            EXC_BLOCK_MARK_UNWIND(e);
            PUSH(KR_OBJ_NEW_SMALL_INT(-1));
            ip = e->handler;
            DISPATCH();
        } else {
            kr_obj_t ret = POP();
            sp -= kr_obj_is_small_int(TOP()) ? 2 : 1;
            PUSH(ret);
            exc_sp = e - 1;
        }
    }
    if (code_state->caller != 0 && frame_is_generator(code_state)) {
        // A generator resumed by a loop of this run has finished: the loop ends.
        code_state->sp = sp;
        code_state->ip = nullptr;
        exc_obj = KR_OBJ_NULL;
        goto resume_done;
    }
    if (code_state->caller != 0) {
        // Back to the calling frame of this run: the result replaces the
        // function in its slot and it carries on after the call instruction.
        kr_obj_t result = TOP();
        uint32_t link = code_state->caller;
        LEAVE_FRAME();
        nlr.pystack = KR_STATE_THREAD(pystack_cur);
        ip = kr_decode_uint_skip(code_state->ip + 1);
        sp = code_state->sp;
        if (link & FRAME_CALLER_CONSTRUCT) {
            // After __init__ the slot keeps the new instance; any result but
            // None is refused once the return's pass is made.
            if (result == kr_const_none) {
                return_background_pass();
                goto call_done;
            }
            *sp = result;
            return_background_pass();
            raise_init_result(*sp);
        }
        *sp = result;
        return_background_pass();
        goto call_done;
    }
    nlr_pop();
    code_state->sp = sp;
    return_background_pass();
    return KR_VM_RETURN_NORMAL;

    // --- for loops ---
entry_GET_ITER:
    TOP() = kr_getiter(TOP(), nullptr);
    DISPATCH();
entry_GET_ITER_STACK:
    for_iter_setup(sp, TOP());
    sp += FOR_ITER_SLOTS - 1;
    DISPATCH();
entry_FOR_ITER: {
    DECODE_ULABEL;
    kr_obj_t *slots = sp - (FOR_ITER_SLOTS - 1);
    kr_obj_t form = slots[0];
    if (form == FOR_RANGE) {
        kr_int_t cur = KR_OBJ_SMALL_INT_VALUE(slots[1]);
        kr_int_t stop = KR_OBJ_SMALL_INT_VALUE(slots[2]);
        kr_int_t step = KR_OBJ_SMALL_INT_VALUE(slots[3]);
        if (step > 0 ? cur < stop : cur > stop) {
            slots[1] = KR_OBJ_NEW_SMALL_INT(cur + step);
            obj_shared = KR_OBJ_NEW_SMALL_INT(cur);
            goto for_iter_item;
        }
        sp = slots - 1;
        ip += off;
        DISPATCH();
    }
    // The type test keeps a compiled module's bad code from passing another
    // object off as the loop's list or tuple.
    if ((form == FOR_LIST && kr_obj_is_exact_type(slots[1], &kr_type_list)) ||
        (form == FOR_TUPLE && kr_obj_is_exact_type(slots[1], &kr_type_tuple))) {
        size_t i = (size_t)KR_OBJ_SMALL_INT_VALUE(slots[2]);
        size_t len;
        const kr_obj_t *items;
        if (form == FOR_LIST) {
            const kr_obj_list_t *l = KR_OBJ_TO_PTR(slots[1]);
            len = l->len;
            items = l->items;
        } else {
            const kr_obj_tuple_t *t = KR_OBJ_TO_PTR(slots[1]);
            len = t->len;
            items = t->items;
        }
        if (i < len) {
            slots[2] = KR_OBJ_NEW_SMALL_INT((kr_int_t)(i + 1));
            obj_shared = items[i];
            goto for_iter_item;
        }
        sp = slots - 1;
        ip += off;
        DISPATCH();
    }
    kr_obj_t it = sp[-(FOR_ITER_SLOTS - 2)];
    if (gen_resumes_here(it, kr_const_none)) {
        // An idle generator resumes in this run with None sent.
        resume_gen = KR_OBJ_TO_PTR(it);
        resume_send = kr_const_none;
        resume_throw = KR_OBJ_NULL;
        goto resume_generator;
    }
    code_state->sp = sp;  // read by the StopIteration shortcut
    kr_obj_t v;
    if (kr_obj_is_exact_type(it, &kr_type_range_it)) {
        // A range's iterator handed over as such (a generator expression's).
        v = kr_obj_range_it_next((kr_obj_range_it_t *)KR_OBJ_TO_PTR(it));
    } else if (kr_obj_is_exact_type(it, &kr_type_polymorph_iter)) {
        // A native sequence's iterator: its own next-item function, as kr_iternext calls it.
        KR_STATE_THREAD(stop_iteration_arg) = KR_OBJ_NULL;
        v = ((kr_obj_polymorph_iter_t *)KR_OBJ_TO_PTR(it))->iternext(it);
    } else if (const kr_obj_type_t *it_type = kr_obj_get_type(it);
               (it_type->flags & KR_TF_ITER_MASK) == KR_TF_ITER_NEXT) {
        // Another native iterator (enumerate, zip, map, reversed, ...): its slot, as kr_iternext calls it.
        KR_STATE_THREAD(stop_iteration_arg) = KR_OBJ_NULL;
        v = it_type->slots[it_type->slot_index_iter - 1].iternext(it);
    } else {
        v = kr_iternext_allow_raise(it);
    }
    if (v == KR_OBJ_NULL) {
        sp -= FOR_ITER_SLOTS;
        ip += off;
        DISPATCH();
    }
    obj_shared = v;
}
for_iter_item:
    // The loop's next item: stored at once when the loop's next instruction
    // puts it in a local (the store cannot raise), else pushed.
    if (*ip >= KR_BC_STORE_FAST_MULTI && *ip < KR_BC_STORE_FAST_MULTI + 16) {
        fastn[-(ptrdiff_t)(*ip - KR_BC_STORE_FAST_MULTI)] = obj_shared;
        ip += 1;
        DISPATCH();
    }
    PUSH(obj_shared);
    DISPATCH();

    // --- raise and yield ---
entry_RAISE_LAST: {
    kr_obj_t active = get_active_exception(exc_sp, EXC_STACK());
    if (active == KR_OBJ_NULL) {
        active = kr_obj_new_exception_msg(&kr_type_RuntimeError, KR_ERROR_TEXT("no active exception to reraise"));
    }
    RAISE(active);
}
entry_RAISE_OBJ: {
    kr_obj_t o = kr_make_raise_obj(TOP());
    set_exception_context(o, get_active_exception(exc_sp, EXC_STACK()));
    RAISE(o);
}
entry_RAISE_FROM: {
    kr_obj_t cause = POP();
    kr_obj_t o = kr_make_raise_obj(TOP());
    set_exception_context(o, get_active_exception(exc_sp, EXC_STACK()));
    kr_store_attr(o, KR_QSTR___cause__, cause);
    RAISE(o);
}
entry_YIELD_VALUE:
yield_step:
    if (code_state->caller != 0) {
        if (!frame_is_generator(code_state)) {
            goto entry_default;  // only a compiled module's bad code yields from a plain function
        }
        // A generator resumed by a loop of this run yields to it.
        code_state->ip = ip;
        code_state->sp = sp;
        code_state->exc_sp_idx = (uint16_t)(exc_sp - EXC_STACK() + 1);
        exc_obj = KR_OBJ_NULL;
        goto resume_done;
    }
    nlr_pop();
    code_state->ip = ip;
    code_state->sp = sp;
    code_state->exc_sp_idx = (uint16_t)(exc_sp - EXC_STACK() + 1);
    return KR_VM_RETURN_YIELD;
entry_YIELD_FROM: {
    if (code_state->caller != 0 && !frame_is_generator(code_state)) {
        goto entry_default;
    }
    kr_obj_t send_value = POP();
    code_state->sp = sp;  // the delegate on top, for the StopIteration shortcut
    kr_obj_t t = inject_exc;
    kr_obj_t sent = t != KR_OBJ_NULL ? KR_OBJ_NULL : send_value;
    if (gen_resumes_here(TOP(), sent)) {
        // A generator delegate resumes in this run. The slot of the sent value
        // keeps what is thrown in, for resume_done to raise a GeneratorExit
        // again after the delegate returned.
        inject_exc = KR_OBJ_NULL;
        sp[1] = t;
        resume_gen = KR_OBJ_TO_PTR(TOP());
        resume_send = sent;
        resume_throw = t;
        goto resume_generator;
    }
    // The outcome lands in the sent value's slot, not in this native frame.
    kr_obj_t *outcome = sp + 1;
    kr_vm_return_kind_t kind;
    if (t != KR_OBJ_NULL) {
        inject_exc = KR_OBJ_NULL;
        kind = kr_resume(TOP(), KR_OBJ_NULL, t, outcome);
    } else {
        kind = kr_resume(TOP(), send_value, KR_OBJ_NULL, outcome);
    }
    if (kind == KR_VM_RETURN_YIELD) {
        ip -= 1;  // resume on this instruction
        sp += 1;  // the yielded value, already in its slot
        goto yield_step;
    }
    if (kind == KR_VM_RETURN_NORMAL) {
        TOP() = sp[1];
        if (t != KR_OBJ_NULL && kr_obj_exception_match(t, KR_OBJ_FROM_PTR(&kr_type_GeneratorExit))) {
            RAISE(kr_make_raise_obj(t));
        }
        DISPATCH();
    }
    sp -= 1;
    RAISE(sp[2]);
}

entry_default:
    // An unassigned opcode: the frame ends at once, no handler runs.
    nlr_pop();
    exc_obj = kr_obj_new_exception_msg(&kr_type_NotImplementedError, KR_ERROR_TEXT("opcode"));
    goto frame_exception_exit;

exception_handler: {
    // Entered with [exc_obj] and no buffer linked; the record's ip holds the
    // opcode of the raising instruction.
    const uint8_t *raising = code_state->ip;
    kr_obj_t exc = exc_obj;
    if ((*raising == KR_BC_FOR_ITER || *raising == KR_BC_YIELD_FROM) &&
        kr_obj_is_subclass_fast(KR_OBJ_FROM_PTR(kr_obj_get_type(exc)), KR_OBJ_FROM_PTR(&kr_type_StopIteration))) {
        // These instructions run no frame in this run but a generator's,
        // whose end has appended its entries already.
        assert(tb_pending.n == 0);
        if (*raising == KR_BC_FOR_ITER) {
            // The loop's iterator ended by raising: leave the loop.
            const uint8_t *p = raising + 1;
            ptrdiff_t off = *p++;
            if (off & 0x80) {
                off = (off & 0x7f) | ((ptrdiff_t)*p++ << 7);
            }
            code_state->ip = p + off;
            code_state->sp -= FOR_ITER_SLOTS;
            goto outer_dispatch_loop;
        }
        if (*raising == KR_BC_YIELD_FROM) {
            // The delegate ended: its value is the expression's value.
            *code_state->sp = kr_obj_exception_get_value(exc);
            code_state->ip = raising + 1;
            goto outer_dispatch_loop;
        }
    }
    if (*raising != KR_BC_END_FINALLY && *raising != KR_BC_RAISE_LAST) {
        add_traceback_entry(code_state, exc);
    }
    // Blocks whose handler code is already running cannot catch it.
    kr_exc_stack_t *e = exc_sp;
    while (e >= EXC_STACK() && e->handler <= raising) {
        e -= 1;
    }
    exc_sp = e;
    if (e >= EXC_STACK()) {
        tb_pending_flush(exc);
        code_state->ip = e->handler;
        kr_obj_t *hsp = EXC_BLOCK_SP(e);
        kr_obj_t active = get_active_exception(e, EXC_STACK());
        e->prev_exc = (kr_obj_base_t *)KR_OBJ_TO_PTR(exc);
        set_exception_context(exc, active);
        *++hsp = exc;
        code_state->sp = hsp;
        goto outer_dispatch_loop;
    }
    exc_obj = exc;
}
frame_exception_exit:
    // [exc_obj] leaves the running frame (no buffer linked). A frame called
    // inside this run hands it to its caller, whose call instruction raised it.
    if (code_state->caller != 0 && !frame_is_generator(code_state)) {
        LEAVE_FRAME();
        goto exception_handler;
    }
    tb_pending_flush(exc_obj);
    if (code_state->caller != 0) {
        code_state->ip = nullptr;
        goto resume_done;
    }
    code_state->state[0] = exc_obj;
    return KR_VM_RETURN_EXCEPTION;

resume_done: {
    // The generator resumed by resume_generator stops, as at the end of
    // kr_obj_gen_resume: its frame keeps ip (null once finished), sp and
    // handler depth; the waiting frame's globals are current again, the
    // record is given back and the generator is idle. An escaping exception
    // ([exc_obj], a StopIteration made RuntimeError) is raised by the waiting
    // instruction; a yield or a return is taken as the instruction's native
    // step would take it.
    kr_code_state_t *gcs = code_state;
    kr_obj_gen_instance_t *gen = generator_of_frame(gcs);
    kr_globals_set(gcs->old_globals);
    gen->pend_exc = kr_const_none;
    cur_frame = (kr_code_state_t *)(uintptr_t)gcs->caller;
    gcs->caller = 0;
    kr_pystack_free(KR_STATE_THREAD(pystack_cur) - resume_record_size(gcs));
    LOAD_FRAME();
    exc_sp = EXC_STACK() + (ptrdiff_t)code_state->exc_sp_idx - 1;
    if (exc_obj != KR_OBJ_NULL) {
        if (kr_obj_is_subclass_fast(KR_OBJ_FROM_PTR(kr_obj_get_type(exc_obj)),
                                    KR_OBJ_FROM_PTR(&kr_type_StopIteration))) {
            exc_obj = kr_obj_new_exception_msg(&kr_type_RuntimeError, KR_ERROR_TEXT("generator raised StopIteration"));
        }
        goto exception_handler;
    }
    nlr.pystack = KR_STATE_THREAD(pystack_cur);
    const uint8_t *wait = code_state->ip;
    sp = code_state->sp;
    bool yielded = gcs->ip != nullptr;
    kr_obj_t value = *gcs->sp;
    if (yielded) {
        *gcs->sp = kr_const_none;
    }
    if (*wait == KR_BC_FOR_ITER) {
        // A yield gives the loop its value; a return ends the loop.
        const uint8_t *loop_end;
        const uint8_t *after = for_iter_next(wait, &loop_end);
        if (yielded) {
            ip = after;
            PUSH(value);
            DISPATCH();
        }
        ip = loop_end;
        sp -= FOR_ITER_SLOTS;
        return_background_pass();
        DISPATCH();
    }
    if (*wait == KR_BC_YIELD_FROM) {
        // A yield is yielded on by the delegating generator, which resumes on
        // this instruction; a return value is the expression's value, but a
        // GeneratorExit thrown in is raised again.
        if (yielded) {
            ip = wait;
            PUSH(value);
            goto yield_step;
        }
        kr_obj_t thrown = sp[1];
        TOP() = value;
        ip = wait + 1;
        return_background_pass();
        if (thrown != KR_OBJ_NULL && kr_obj_exception_match(thrown, KR_OBJ_FROM_PTR(&kr_type_GeneratorExit))) {
            RAISE(kr_make_raise_obj(thrown));
        }
        DISPATCH();
    }
    // next() or send(): a yield is the call's result; a return raises
    // StopIteration with the returned value (none for None).
    ip = kr_decode_uint_skip(wait + 1);
    if (yielded) {
        *sp = value;
        goto call_done;
    }
    return_background_pass();
    RAISE(value == kr_const_none ? kr_obj_new_exception(&kr_type_StopIteration)
                                 : kr_obj_new_exception_arg1(&kr_type_StopIteration, value));
}
}
#pragma GCC diagnostic pop
