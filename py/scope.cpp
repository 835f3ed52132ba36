// Scope analysis: identifier tables of the compiler's scopes, the close-over
// walk that turns captured names into cells and free variables, and the
// numbering of every scope's frame slots.
#include "py/scope.h"

#include <cassert>

#include "py/misc.h"
#include "py/objexcept.h"
#include "py/runtime.h"

namespace {

// Names of the unnamed scope kinds, indexed by kind (the class entry is unused:
// a class takes its name from its node).
constexpr qstr scope_simple_name_table[] = {
    KR_QSTR__lt_module_gt_, KR_QSTR_, KR_QSTR__lt_lambda_gt_, KR_QSTR__lt_listcomp_gt_,
    KR_QSTR__lt_dictcomp_gt_, KR_QSTR__lt_setcomp_gt_, KR_QSTR__lt_genexpr_gt_,
};

// Largest identifier table and frame the 16-bit counts can describe.
constexpr size_t SCOPE_MAX_IDS = 0xffff;
constexpr size_t SCOPE_MAX_LOCALS = 0xffff;

}  // namespace

// The record is zero-filled, so the parent link, flags and counts start out null or zero, and the
// identifier table starts empty with SCOPE_ID_INFO_ALLOC_INIT slots.
scope_t *scope_new(scope_kind_t kind, kr_parse_node_t pn, kr_uint_t emit_options) {
    scope_t *scope = m_new0(scope_t, 1);
    scope->kind = kind;
    scope->pn = pn;
    if (kind == SCOPE_FUNCTION || kind == SCOPE_CLASS) {
        assert(KR_PARSE_NODE_IS_STRUCT(pn));
        // Child 0 of a function or class node is the leaf holding its name.
        kr_parse_node_t name = KR_PARSE_NODE_TO_STRUCT(pn)->nodes[0];
        scope->simple_name = (uint16_t)KR_PARSE_NODE_LEAF_ARG(name);
    } else {
        scope->simple_name = (uint16_t)scope_simple_name_table[kind];
    }
    scope->raw_code = kr_emit_glue_new_raw_code();
    scope->emit_options = (uint16_t)emit_options;
    scope->id_info_alloc = SCOPE_ID_INFO_ALLOC_INIT;
    scope->id_info = m_new0(id_info_t, SCOPE_ID_INFO_ALLOC_INIT);
    return scope;
}

// Releases the identifier table and the record only; raw_code is not freed here.
void scope_free(scope_t *scope) {
    m_free(scope->id_info);
    m_free(scope);
}

// Linear search, null when the name is absent. The result points into the table, so it holds only
// until an addition makes the table grow and possibly move.
id_info_t *scope_find(scope_t *scope, qstr qst) {
    for (size_t i = 0; i < scope->id_info_len; i++) {
        if (scope->id_info[i].qst == qst) {
            return &scope->id_info[i];
        }
    }
    return nullptr;
}

// [kind] applies only to a new entry; an existing one comes back with its kind and flags
// untouched, so callers must look at the kind they get.
id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, uint8_t kind) {
    id_info_t *id = scope_find(scope, qst);
    if (id != nullptr) {
        return id;
    }
    if (scope->id_info_len >= scope->id_info_alloc) {
        size_t new_alloc = (size_t)scope->id_info_alloc + SCOPE_ID_INFO_ALLOC_STEP;
        // The last growth step is cut to the limit, so all 65535 entries can be used; the error
        // comes only when a full table of that size needs one more.
        if (new_alloc > SCOPE_MAX_IDS) {
            if (scope->id_info_alloc == SCOPE_MAX_IDS) {
                kr_raise_msg(&kr_type_RuntimeError, KR_ERROR_TEXT("too many names"));
            }
            new_alloc = SCOPE_MAX_IDS;
        }
        scope->id_info = m_renew(id_info_t, scope->id_info, scope->id_info_alloc, new_alloc);
        scope->id_info_alloc = (uint16_t)new_alloc;
    }
    id = &scope->id_info[scope->id_info_len++];
    id->kind = kind;
    id->flags = 0;
    id->local_num = 0;
    id->qst = qst;
    return id;
}

// Climbs to the outermost scope and searches only there; null when the module's table lacks the
// name.
id_info_t *scope_find_global(scope_t *scope, qstr qst) {
    while (scope->parent != nullptr) {
        scope = scope->parent;
    }
    return scope_find(scope, qst);
}

// Walks outward from the parent of [scope] and stops short of the module scope. With x local to f,
// g inside f, and h inside g using x, a call for h makes x free in g and a cell in f. The caller
// must know that some enclosing non-module scope binds the name, or the final assertion is
// reached.
void scope_close_over_in_parents(scope_t *scope, qstr qst) {
    for (scope_t *s = scope->parent; s->parent != nullptr; s = s->parent) {
        id_info_t *id = scope_find_or_add_id(s, qst, ID_INFO_KIND_UNDECIDED);
        if (id->kind == ID_INFO_KIND_UNDECIDED) {
            // The name only passes through this scope on its way in.
            id->kind = ID_INFO_KIND_FREE;
        } else {
            // The first scope that already knew the name ends the walk. A local becomes a cell so
            // that inner functions can share it; a free variable or cell needs no change, its
            // outer scopes having been handled when it got that kind.
            if (id->kind == ID_INFO_KIND_LOCAL) {
                id->kind = ID_INFO_KIND_CELL;
            } else {
                assert(id->kind == ID_INFO_KIND_FREE || id->kind == ID_INFO_KIND_CELL);
            }
            return;
        }
    }
    assert(!"close-over walk reached the module scope");
}

// The nearest enclosing non-module scope that lists the name decides. If the name is local, cell
// or free there, [id] becomes free; if it has another kind there, or no such scope lists it, [id]
// keeps its kind.
void scope_check_to_close_over(scope_t *scope, id_info_t *id) {
    if (scope->parent == nullptr) {
        return;
    }
    for (scope_t *s = scope->parent; s->parent != nullptr; s = s->parent) {
        id_info_t *id2 = scope_find(s, id->qst);
        if (id2 == nullptr) {
            continue;
        }
        if (id2->kind == ID_INFO_KIND_LOCAL || id2->kind == ID_INFO_KIND_CELL || id2->kind == ID_INFO_KIND_FREE) {
            id->kind = ID_INFO_KIND_FREE;
            // This adds entries to the parents' tables, not to that of [scope], so [id] stays
            // valid.
            scope_close_over_in_parents(scope, id->qst);
        }
        return;
    }
}

// Calls [f] with the outer entry, then the inner one, for each name that [outer] holds as cell or
// free and [inner] as free. The order is that of the outer table, and scope_compute_things numbers
// free variables by it, so code that lays out captured cells must follow the same order.
void scope_for_each_closed_over(scope_t *outer, scope_t *inner, void (*f)(void *ctx, id_info_t *, id_info_t *),
                                void *ctx) {
    for (size_t i = 0; i < outer->id_info_len; i++) {
        id_info_t *id = &outer->id_info[i];
        if (id->kind != ID_INFO_KIND_CELL && id->kind != ID_INFO_KIND_FREE) {
            continue;
        }
        for (size_t j = 0; j < inner->id_info_len; j++) {
            id_info_t *id2 = &inner->id_info[j];
            if (id2->kind == ID_INFO_KIND_FREE && id->qst == id2->qst) {
                f(ctx, id, id2);
            }
        }
    }
}

static void number_free_variable(void *ctx, id_info_t *, id_info_t *id) {
    size_t *num_free = static_cast<size_t *>(ctx);
    // A parameter has its own argument slot and so can't also be a captured name.
    assert(!(id->flags & ID_FLAG_IS_PARAM));
    id->local_num = (uint16_t)(*num_free)++;
}

// Needs final kinds, so the close-over walks must be done first. Call it once per scope: a second
// run would add the free variables to num_pos_args again. On false, num_locals and num_pos_args
// are left unset or unadjusted.
bool scope_compute_things(scope_t *scope) {
    // The starred parameter goes after every named one: swap it with the last
    // keyword-only parameter, if there is one.
    if (scope->scope_flags & SCOPE_FLAG_STAR_PARAM) {
        id_info_t *kwonly = nullptr;
        // Scanning backwards meets the last keyword-only parameter before the starred one. For
        // f(a, *args, b, c) the table a, args, b, c becomes a, c, b, args; for f(a, *args) the
        // starred entry comes first and nothing moves.
        for (size_t i = scope->id_info_len; i-- > 0;) {
            id_info_t *id = &scope->id_info[i];
            if (id->flags == ID_FLAG_IS_PARAM && kwonly == nullptr) {
                kwonly = id;
            } else if (id->flags & ID_FLAG_IS_STAR_PARAM) {
                if (kwonly != nullptr) {
                    id_info_t tmp = *id;
                    *id = *kwonly;
                    *kwonly = tmp;
                }
                break;
            }
        }
    }

    // Parameters and locals, then the cells that are not parameters.
    size_t num_locals = 0;
    for (size_t i = 0; i < scope->id_info_len; i++) {
        id_info_t *id = &scope->id_info[i];
        // In a class body __class__ gets no slot in this pass; if it has become a cell, the next
        // pass numbers it.
        if (scope->kind == SCOPE_CLASS && id->qst == KR_QSTR___class__) {
            continue;
        }
        // A function body has no namespace dict to search first, so an undeclared global is
        // handled like a declared one.
        if (scope_kind_is_function_like(scope->kind) && id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
        }
        // The flag test keeps a captured parameter, now a cell, in its argument slot.
        if (id->kind == ID_INFO_KIND_LOCAL || (id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = (uint16_t)num_locals++;
        }
    }
    for (size_t i = 0; i < scope->id_info_len; i++) {
        id_info_t *id = &scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL && !(id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = (uint16_t)num_locals++;
        }
    }

    // Free variables take the leading slots, in the order the enclosing
    // scope's table lists the cells it passes in.
    size_t num_free = 0;
    if (scope->parent != nullptr) {
        scope_for_each_closed_over(scope->parent, scope, number_free_variable, &num_free);
    }
    // The sums are taken in size_t, so slot numbers that wrapped when cast to 16 bits above are
    // rejected here.
    if (num_locals + num_free > SCOPE_MAX_LOCALS || scope->num_pos_args + num_free > SCOPE_MAX_LOCALS) {
        return false;
    }
    if (num_free > 0) {
        // Everything but the free variables moves up to make room: with 2 free variables and 3
        // locals, the locals go from 0, 1, 2 to 2, 3, 4 and the frame has 5 slots.
        for (size_t i = 0; i < scope->id_info_len; i++) {
            id_info_t *id = &scope->id_info[i];
            if (id->kind != ID_INFO_KIND_FREE) {
                id->local_num = (uint16_t)(id->local_num + num_free);
            }
        }
        // Free variables count as leading positional arguments: 1 parameter and 2 captured names
        // give 3.
        scope->num_pos_args = (uint16_t)(scope->num_pos_args + num_free);
    }
    scope->num_locals = (uint16_t)(num_locals + num_free);
    return true;
}
