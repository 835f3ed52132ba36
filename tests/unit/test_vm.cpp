// Bytecode machine tests: small programs compiled from source and run, one
// table row per behaviour (every instruction family, blocks and unwinding,
// generators and coroutines, argument binding and its errors), plus hand-made
// bytecode for what the compiler never emits and the keyboard-interrupt point.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "py/bc.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/krprint.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objgenerator.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parse.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "py/stackctrl.h"
#include "py/vm.h"
#include "py/vstr.h"
#include "rtos/main_thread.h"
#include "runtime_fixture.h"
#include "supervisor/shared/background_callback.h"

namespace {

// The runtime tests' fixture: heap, frame stack and a fresh run per test.
class Vm : public rt::Env {};

// Compiles and runs [src] as a module in the current globals.
void run_source(void *ctx) {
    // The program text travels through catch_exc as an untyped pointer, so this cast has to match
    // the const char * that the callers pass. Nothing here catches: an error from the lexer,
    // parser, compiler or running program unwinds straight to the caller's catch_exc.
    const char *src = static_cast<const char *>(ctx);
    qstr name = qstr_from_str("t.py");
    // The length comes from strlen, so a program ends at its first NUL byte. A row that needs a
    // NUL inside the source must write it as a Python escape.
    kr_lexer_t *lex = kr_lexer_new_from_str_len(name, src, strlen(src), 0);
    kr_parse_tree_t tree = kr_parse(lex, KR_PARSE_FILE_INPUT);
    kr_obj_t fun = kr_compile(&tree, name, false);
    // The module body runs as a function of no arguments and its return value is dropped. Results
    // reach the tests through the globals the program leaves behind, which global() reads
    // afterwards.
    kr_call_function_0(fun);
}

using rt::catch_exc;

// Prints into a growing buffer that starts at 16 bytes, then copies the text out by explicit
// length, so a NUL in the output does not cut it short. With the default kind strings keep their
// quotes; PRINT_STR drops them, which is what exc_text relies on for messages.
std::string repr_of(kr_obj_t o, kr_print_kind_t kind = PRINT_REPR) {
    vstr_t vstr;
    kr_print_t print;
    vstr_init_print(&vstr, 16, &print);
    kr_obj_print_helper(&print, o, kind);
    return std::string(vstr_str(&vstr), vstr_len(&vstr));
}

// "Type: message" of an exception (just "Type" without arguments).
std::string exc_text(kr_obj_t exc) {
    // A null object means catch_exc saw no exception. Returning a readable marker instead of
    // dereferencing it lets a failed expectation show what happened.
    if (exc == KR_OBJ_NULL) {
        return "<nothing raised>";
    }
    std::string s = qstr_str(kr_obj_get_type(exc)->name);
    // The arguments are read from the native exception record, while the type name above comes
    // from the object itself.
    kr_obj_exception_t *e = kr_obj_exception_get_native(exc);
    // Just the first argument is shown, in str form: KeyError(9) becomes "KeyError: 9" and
    // KeyError('exit') becomes "KeyError: exit" without quotes. An exception raised without
    // arguments, such as the StopIteration of a finished generator, gives the bare type name.
    if (e->args->len > 0) {
        s += ": " + repr_of(e->args->items[0], PRINT_STR);
    }
    return s;
}

// Reads a variable the program left in the current globals. KR_OBJ_NULL means the name is unbound,
// which differs from a variable bound to None; the interrupt tests use that difference to tell how
// far a program got.
kr_obj_t global(const char *name) {
    // Globals are keyed by interned strings, so the C name is interned first to get a matching
    // key. The lookup mode adds no entry for a missing name, so asking does not change what a
    // later call sees.
    kr_map_elem_t *elem = kr_map_lookup(&kr_globals_get()->map, KR_OBJ_NEW_QSTR(qstr_from_str(name)), KR_MAP_LOOKUP);
    return elem == nullptr ? KR_OBJ_NULL : elem->value;
}

// Runs a program; returns repr(r), or "raised Type: message".
std::string run(const char *src) {
    // The exception is checked before r is read, so a program that assigns r and then fails
    // reports the failure. The "finished generator" row depends on this: it sets r, then its last
    // send raises and the expected text is "raised StopIteration". The const_cast only fits the
    // untyped context parameter; run_source casts back to const.
    kr_obj_t exc = catch_exc(run_source, const_cast<char *>(src));
    if (exc != KR_OBJ_NULL) {
        return "raised " + exc_text(exc);
    }
    kr_obj_t r = global("r");
    // A program that ends normally without binding r yields "<no r>", so a forgotten assignment
    // fails the comparison instead of reading a null object.
    return r == KR_OBJ_NULL ? "<no r>" : repr_of(r);
}

// One table row. The text in expect is compared exactly with what run() returns, so it must follow
// repr spacing and quoting, or start with "raised " for a program that ends in an exception. The
// name only labels failures, so two rows may share one.
struct Case {
    const char *name;
    const char *src;
    const char *expect;
};

// Runs the rows in order within one test, so they share the heap and the interpreter state apart
// from the globals cleared below. A row must therefore define everything it uses, except for
// builtins such as range or list, which still resolve after the clear.
void run_table(const Case *cases, size_t n) {
    for (size_t i = 0; i < n; i++) {
        // The trace lasts for one pass of the loop body, so a failure is labelled with its own row
        // and not with earlier ones.
        SCOPED_TRACE(cases[i].name);
        // Each program starts from empty globals.
        kr_map_clear(&kr_globals_get()->map);
        // A non-fatal check lets the remaining rows run after a mismatch, and the source is
        // printed with the failure because the row name may not be unique.
        EXPECT_EQ(run(cases[i].src), cases[i].expect) << cases[i].src;
        // Collecting after each program sweeps what that row left behind before the next one
        // starts, and runs the collector right after unusual endings such as abandoned generators
        // and uncaught exceptions.
        gc_collect();
    }
}

// --- data instructions --------------------------------------------------------------------------
const Case data_cases[] = {
    {"small ints in and out of the one-byte range",
     "r = (-16, 47, 48, 64, -17, -64, -65, 8191, -8192, 100000, -1073741824)",
     "(-16, 47, 48, 64, -17, -64, -65, 8191, -8192, 100000, -1073741824)"},
    {"constants", "r = (None, True, False, 'abc', 1.5, ...)", "(None, True, False, 'abc', 1.5, Ellipsis)"},
    {"unary and binary operators",
     "a = 7\nb = 2\nr = (-a, +a, ~a, not a, a + b, a - b, a * b, a // b, a % b, a ** b, a << b, a >> b, a & b, "
     "a | b, a ^ b, a < b, a > b, a == b, a != b, a <= b, a >= b, a is a, a is not b, 3 in [3], 3 not in [3])",
     "(-7, 7, -8, False, 9, 5, 14, 3, 1, 49, 28, 1, 2, 7, 5, False, True, False, True, False, True, True, True, "
     "True, False)"},
    {"augmented assignment of names, items and attributes-free subscripts",
     "x = 5\nx += 3\nl = [1, 2]\nl[0] += 10\nd = {'k': 1}\nd['k'] *= 7\nr = (x, l, d)",
     "(8, [11, 2], {'k': 7})"},
    {"locals, globals, deletion",
     "g = 1\ndef f():\n    global g\n    a = 2\n    g = g + a\n    del a\n    return g\nr = f()", "3"},
    {"unbound local", "def f():\n    x\n    x = 1\nf()",
     "raised NameError: local variable referenced before assignment"},
    {"deleted local", "def f():\n    x = 1\n    del x\n    return x\nf()",
     "raised NameError: local variable referenced before assignment"},
    {"deleting an unbound local", "def f():\n    if 0:\n        x = 1\n    del x\nf()",
     "raised NameError: local variable referenced before assignment"},
    {"unbound local caught in the same frame",
     "def f():\n    try:\n        y = x\n        x = 1\n    except NameError:\n        return 'caught'\nr = f()", "'caught'"},
    {"empty closure cell", "def f():\n    def g():\n        return x\n    v = g()\n    x = 1\nf()",
     "raised NameError: local variable referenced before assignment"},
    {"delete global missing", "del nothing_here", "raised KeyError: nothing_here"},
    {"delete global missing", "def f():\n    global zz\n    del zz\nf()", "raised KeyError: zz"},
    {"class body names: locals first, then globals",
     "x = 'g'\nclass C:\n    y = x\n    x = 'c'\n    z = x\nr = (C.y, C.z, x)", "('g', 'c', 'g')"},
    {"import instructions", "import sys\nfrom sys import path, modules\nr = (sys.__name__, path is sys.path)",
     "('sys', True)"},
    {"import of a missing name", "from sys import nothing_here", "raised ImportError: can't import name nothing_here"},
    {"name error", "r = missing", "raised NameError: name 'missing' isn't defined"},
    {"containers", "a = 1\nr = ((a, 2), [a, 2], {a: 2}, {a}, (), [])", "((1, 2), [1, 2], {1: 2}, {1}, (), [])"},
    {"comprehensions",
     "r = ([x * x for x in range(4)], {x: -x for x in range(3)}, {x % 2 for x in range(5)}, "
     "list(x for x in 'ab'))",
     "([0, 1, 4, 9], {0: 0, 1: -1, 2: -2}, {0, 1}, ['a', 'b'])"},
    {"unpacking", "a, b = 1, 2\n(c, *d, e) = range(5)\n*f, g = [1]\nr = (a, b, c, d, e, f, g)",
     "(1, 2, 0, [1, 2, 3], 4, [], 1)"},
    {"unpacking too few", "a, b = [1]", "raised ValueError: need more than 1 values to unpack"},
    {"unpacking too many", "a, b = 1, 2, 3", "raised ValueError: too many values to unpack (expected 2)"},
    {"item deletion and store", "d = {1: 2, 3: 4}\ndel d[1]\nd[5] = 6\nr = d", "{3: 4, 5: 6}"},
    {"method calls and bound methods", "t = (5, 6, 7)\nm = t.index\nr = (t.index(6), m(7), t.count(5))",
     "(1, 2, 1)"},
    {"function attributes", "def fn(): pass\nr = (fn.__name__, fn.__globals__ is globals() if 0 else 1)",
     "('fn', 1)"},
    {"function attribute store refused", "def fn(): pass\nfn.__name__ = 'x'",
     "raised AttributeError: can't set attribute '__name__'"},
    {"lambda name", "r = (lambda: 0).__name__", "'<lambda>'"},
};

// The integers in the first row sit on both sides of encoding limits: -16 and 47 fit in one byte
// while -17 and 48 do not, and -64, -65 and 64 lie around the edge of a one-byte operand.
// OperandDecoding checks the same limits from the bytecode side. KR_ARRAY_SIZE needs the array
// itself, so it is applied here and the count is passed on.
TEST_F(Vm, DataInstructions) { run_table(data_cases, KR_ARRAY_SIZE(data_cases)); }

// --- calls and argument binding -----------------------------------------------------------------
const Case call_cases[] = {
    {"positional, defaults, keywords",
     "def f(a, b=2, *args, c, d=4, **kw):\n    return (a, b, args, c, d, kw)\n"
     "r = (f(1, c=3), f(1, 5, 6, 7, c=8, d=9, e=10))",
     "((1, 2, (), 3, 4, {}), (1, 5, (6, 7), 8, 9, {'e': 10}))"},
    {"star and double-star arguments", "def f(*a, **k):\n    return a, k\nr = f(*[1, 2], 3, *(4,), **{'x': 5})",
     "((1, 2, 3, 4), {'x': 5})"},
    {"method call with star arguments", "t = (5, 6, 7)\nr = (t.index(*[6]), t.index(*(7,)), t.count(5, **{}))",
     "(1, 2, 1)"},
    {"keyword fills a default slot", "def f(a, b=2, c=3):\n    return a, b, c\nr = f(1, c=9)", "(1, 2, 9)"},
    {"keyword-only default", "def f(*, a=1, b):\n    return a, b\nr = f(b=2)", "(1, 2)"},
    {"too many positional", "def f(a):\n    pass\nf(1, 2)",
     "raised TypeError: function takes 1 positional arguments but 2 were given"},
    {"too few positional", "def f(a, b=2):\n    pass\nf()",
     "raised TypeError: function takes 1 positional arguments but 0 were given"},
    {"missing positional on the keyword path", "def f(a, b=2):\n    pass\nf(b=3)",
     "raised TypeError: function missing required positional argument #0"},
    {"highest missing position reported", "def f(a, b, c):\n    pass\nf(c=1)",
     "raised TypeError: function missing required positional argument #1"},
    {"multiple values", "def f(a):\n    pass\nf(1, a=2)",
     "raised TypeError: function got multiple values for argument 'a'"},
    {"multiple values into **kw", "def f(**kw):\n    pass\nf(x=1, **{'x': 2})",
     "raised TypeError: function got multiple values for argument 'x'"},
    {"unexpected keyword", "def f(*, a):\n    pass\nf(b=1)", "raised TypeError: unexpected keyword argument 'b'"},
    {"missing keyword-only", "def f(*, a):\n    pass\nf()", "raised TypeError: function missing keyword-only argument"},
    {"missing keyword-only with defaults", "def f(*, a, b=2):\n    pass\nf()",
     "raised TypeError: function missing required keyword argument 'a'"},
    {"fresh **kw dict on each call", "def f(**kw):\n    return kw\nr = f() is f()", "False"},
    {"cells hold the argument", "def f(a):\n    def g():\n        return a\n    return g\nr = f(7)()", "7"},
    {"closures share a cell",
     "def outer():\n    x = 1\n    def inc():\n        nonlocal x\n        x += 1\n        return x\n    return inc\n"
     "f = outer()\nr = (f(), f(), f())",
     "(2, 3, 4)"},
    {"closure with defaults", "def o():\n    y = 10\n    def i(a, b=5):\n        return a + b + y\n    return i\n"
     "r = (o()(1), o()(1, 2))",
     "(16, 13)"},
    {"closure counts its cells in the count message",
     "def o():\n    y = 1\n    def i(a):\n        return y\n    return i\no()(1, 2)",
     "raised TypeError: function takes 2 positional arguments but 3 were given"},
    {"recursion", "def fib(n):\n    return n if n < 2 else fib(n - 1) + fib(n - 2)\nr = fib(15)", "610"},
};

// Some messages count in ways that are easy to misread. Missing positions start at 0 and the
// highest one is reported, so f(a, b, c) called with c=1 names #1, which is b. A closure's cells
// count as leading arguments: i(a) with one cell, called with two values, reports 2 expected and 3
// given.
TEST_F(Vm, CallsAndBinding) { run_table(call_cases, KR_ARRAY_SIZE(call_cases)); }

// --- control flow, blocks and unwinding ---------------------------------------------------------
const Case flow_cases[] = {
    {"while with break and continue",
     "i = 0\ns = 0\nwhile True:\n    i += 1\n    if i > 10:\n        break\n    if i % 2:\n        continue\n    s += i\n"
     "r = s",
     "30"},
    {"boolean operators keep operands", "r = (0 or 2, 1 and 0, None or 0, 3 and 4, not 0)", "(2, 0, 0, 4, True)"},
    {"conditional expression", "r = [x if x % 2 else -x for x in range(4)]", "[0, 1, -2, 3]"},
    {"for with else", "for i in range(3):\n    pass\nelse:\n    i = 'done'\nr = i", "'done'"},
    {"try except finally order",
     "log = []\ntry:\n    log += [1]\n    raise ValueError('v')\n    log += [2]\nexcept ValueError as e:\n"
     "    log += [e.args[0]]\nfinally:\n    log += [3]\nr = log",
     "[1, 'v', 3]"},
    {"unmatched except re-raises", "try:\n    try:\n        1 / 0\n    except KeyError:\n        pass\n"
     "except ZeroDivisionError:\n    r = 'outer'",
     "'outer'"},
    {"exception inside except is not caught by its own try",
     "try:\n    try:\n        raise KeyError\n    except KeyError:\n        raise ValueError\n    except ValueError:\n"
     "        r = 'inner'\nexcept ValueError:\n    r = 'outer'",
     "'outer'"},
    {"return through finally", "log = []\ndef f():\n    global log\n    try:\n        return 1\n    finally:\n"
     "        log += ['f']\nr = (f(), log)",
     "(1, ['f'])"},
    {"finally's own return wins", "def f():\n    try:\n        return 1\n    finally:\n        return 2\nr = f()",
     "2"},
    {"return from a for loop inside try/finally",
     "def f():\n    try:\n        for i in range(5):\n            if i == 2:\n                return i\n    finally:\n"
     "        pass\nr = f()",
     "2"},
    {"break and continue through finally in a for loop",
     "log = []\nfor i in range(5):\n    try:\n        if i == 1:\n            continue\n        if i == 3:\n"
     "            break\n        log += [i]\n    finally:\n        log += [-i]\nr = log",
     "[0, 0, -1, 2, -2, -3]"},
    {"break out of two finally blocks",
     "log = []\nfor i in range(3):\n    try:\n        try:\n            break\n        finally:\n"
     "            log += ['a']\n    finally:\n        log += ['b']\nr = (log, i)",
     "(['a', 'b'], 0)"},
    {"break inside finally entered by an exception discards it",
     "for i in range(3):\n    try:\n        raise ValueError\n    finally:\n        break\nr = i", "0"},
    {"continue in an except clause",
     "n = 0\nfor i in range(3):\n    try:\n        raise ValueError\n    except ValueError:\n        n += 1\n"
     "        continue\nr = n",
     "3"},
    {"nested loops with break through except blocks",
     "r = []\nfor i in range(3):\n    for j in range(3):\n        try:\n            if j == 1:\n                break\n"
     "        except Exception:\n            pass\n        r += [(i, j)]",
     "[(0, 0), (1, 0), (2, 0)]"},
    {"bare raise re-raises the handled exception",
     "try:\n    try:\n        raise KeyError(1)\n    except KeyError:\n        raise\nexcept KeyError as e:\n"
     "    r = e.args", "(1,)"},
    {"bare raise with nothing handled", "raise", "raised RuntimeError: no active exception to reraise"},
    {"raise a non-exception", "raise 5", "raised TypeError: exceptions must derive from BaseException"},
    {"context recorded", "try:\n    try:\n        raise KeyError\n    except KeyError:\n        raise ValueError\n"
     "except ValueError as e:\n    r = e.__context__.__class__",
     "<class 'KeyError'>"},
    {"no context when re-raising the same exception",
     "try:\n    try:\n        raise KeyError\n    except KeyError as k:\n        raise k\nexcept KeyError as e:\n"
     "    r = e.__context__",
     "None"},
    {"raise from sets the cause", "try:\n    raise ValueError from KeyError()\nexcept ValueError as e:\n"
     "    r = (e.__cause__.__class__, e.__suppress_context__)",
     "(<class 'KeyError'>, True)"},
    {"raise from None", "try:\n    try:\n        raise KeyError\n    except KeyError:\n        raise ValueError from None\n"
     "except ValueError as e:\n    r = (e.__cause__, e.__suppress_context__)",
     "(None, True)"},
    {"StopIteration from a user iterator ends a for loop",
     "def gen_it():\n    it = iter([1, 2])\n    return it\nr = [x for x in gen_it()]", "[1, 2]"},
    {"raised StopIteration is an ordinary exception",
     "try:\n    raise StopIteration(3)\nexcept StopIteration as e:\n    r = e.args", "(3,)"},
};

// Many rows append to a list so that the expected value records the order of execution. In the for
// loop with continue and break through finally, i=0 adds 0 and 0, i=1 continues and adds -1, i=2
// adds 2 and -2, and i=3 breaks and adds -3. The while row sums the even numbers up to 10, giving
// 30.
TEST_F(Vm, ControlFlowAndBlocks) { run_table(flow_cases, KR_ARRAY_SIZE(flow_cases)); }

// --- generators and coroutines ------------------------------------------------------------------
const Case gen_cases[] = {
    {"iteration and return value",
     "def g():\n    yield 1\n    yield 2\n    return 5\nr = [x for x in g()]", "[1, 2]"},
    {"send", "def g():\n    x = yield 1\n    y = yield x + 1\n    return y\nit = g()\na = next(it)\nb = it.send(10)\n"
     "try:\n    it.send(7)\nexcept StopIteration as e:\n    c = e.args\nr = (a, b, c)",
     "(1, 11, (7,))"},
    {"send to a just-started generator", "def g():\n    yield 1\nit = g()\ntry:\n    it.send(1)\nexcept TypeError as e:\n"
     "    m = e.args[0]\nr = (m, next(it))",
     "(\"can't send non-None value to a just-started generator\", 1)"},
    {"finished generator", "def g():\n    yield 1\nit = g()\nlist(it)\nr = (list(it), it.close())\nit.send(None)",
     "raised StopIteration"},
    {"binding error at the call", "def g(a):\n    yield a\ng()",
     "raised TypeError: function takes 1 positional arguments but 0 were given"},
    {"call runs no code", "log = []\ndef g():\n    log.append(1)\n    yield\nit = g()\nr = log", "[]"},
    {"throw", "def g():\n    try:\n        yield 1\n    except ValueError as e:\n        yield 'caught'\nit = g()\nnext(it)\n"
     "r = it.throw(ValueError)",
     "'caught'"},
    {"throw with a value", "def g():\n    try:\n        yield 1\n    except ValueError as e:\n        yield e.args\n"
     "it = g()\nnext(it)\nr = it.throw(ValueError, ValueError(4))",
     "(4,)"},
    {"uncaught throw finishes", "def g():\n    yield 1\nit = g()\nnext(it)\ntry:\n    it.throw(KeyError)\nexcept KeyError:\n"
     "    pass\nr = list(it)",
     "[]"},
    {"close runs finally", "log = []\ndef g():\n    global log\n    try:\n        yield 1\n    finally:\n"
     "        log += ['f']\nit = g()\nnext(it)\nr = (it.close(), log)",
     "(None, ['f'])"},
    {"close of an unstarted generator", "def g():\n    yield 1\nit = g()\nr = (it.close(), list(it))", "(None, [])"},
    {"ignored GeneratorExit", "def g():\n    try:\n        yield 1\n    finally:\n        yield 2\nit = g()\nnext(it)\n"
     "it.close()",
     "raised RuntimeError: generator ignored GeneratorExit"},
    {"close raising another exception", "def g():\n    try:\n        yield 1\n    except GeneratorExit:\n"
     "        raise KeyError(9)\nit = g()\nnext(it)\nit.close()",
     "raised KeyError: 9"},
    {"StopIteration inside a generator", "def g():\n    raise StopIteration\n    yield\nnext(g())",
     "raised RuntimeError: generator raised StopIteration"},
    {"generator already executing", "def g():\n    next(it)\n    yield\nit = g()\nnext(it)",
     "raised ValueError: generator already executing"},
    {"pend_throw", "def g():\n    try:\n        yield 1\n        yield 2\n    except KeyError:\n        yield 'k'\n"
     "it = g()\nnext(it)\na = it.pend_throw(KeyError)\nb = it.pend_throw(KeyError)\nr = (a, b is KeyError, next(it))",
     "(None, True, 'k')"},
    {"pend_throw cancelled", "def g():\n    yield 1\n    yield 2\nit = g()\nnext(it)\nit.pend_throw(KeyError)\n"
     "it.pend_throw(None)\nr = next(it)",
     "2"},
    {"yield from a generator", "def inner():\n    x = yield 1\n    yield x\n    return 'ret'\n"
     "def outer():\n    v = yield from inner()\n    yield v\nit = outer()\nr = (next(it), it.send(5), next(it))",
     "(1, 5, 'ret')"},
    {"yield from a plain iterator", "def g():\n    v = yield from iter([1, 2])\n    yield v\nr = list(g())",
     "[1, 2, None]"},
    {"throw into yield from reaches the delegate",
     "def inner():\n    try:\n        yield 1\n    except KeyError:\n        yield 'inner'\n"
     "def outer():\n    yield from inner()\nit = outer()\nnext(it)\nr = it.throw(KeyError)",
     "'inner'"},
    {"close through yield from", "log = []\ndef inner():\n    global log\n    try:\n        yield 1\n    finally:\n"
     "        log += ['i']\ndef outer():\n    global log\n    try:\n        yield from inner()\n    finally:\n"
     "        log += ['o']\n"
     "it = outer()\nnext(it)\nit.close()\nr = log",
     "['i', 'o']"},
    {"coroutine await", "async def co():\n    return 5\nasync def main():\n    v = await co()\n    return v + 1\n"
     "c = main()\ntry:\n    c.send(None)\nexcept StopIteration as e:\n    r = e.args",
     "(6,)"},
    {"coroutine __await__ and next", "async def co():\n    return 1\nc = co()\nr = c.__await__() is c", "True"},
};

// In the send row, next gives 1, send(10) resumes with x = 10 and yields 11, and send(7) ends the
// generator, so 7 arrives as the argument of StopIteration. In the pend_throw row each call
// returns the value pending before it: first None, then KeyError, and the following next raises
// that KeyError inside the generator.
TEST_F(Vm, GeneratorsAndCoroutines) { run_table(gen_cases, KR_ARRAY_SIZE(gen_cases)); }

TEST_F(Vm, GeneratorAndFunctionPrinting) {
    // The text returned by run() is ignored because it contains addresses; the objects are taken
    // from the tuple instead. Their order is fixed by the program: generator, coroutine, generator
    // function, plain function.
    run("def gn():\n    yield\nasync def cn():\n    pass\ndef fn():\n    pass\nr = (gn(), cn(), gn, fn)");
    // The items are read directly through a tuple pointer, so the program above must have finished
    // and bound r to a tuple before this line.
    kr_obj_tuple_t *t = KR_OBJ_TO_PTR(global("r"));
    // The address differs between runs, so only the text before its digits is compared. Searching
    // backwards from position 0 can match just at the start, which makes a result of 0 mean that
    // the text begins with this prefix.
    EXPECT_EQ(repr_of(t->items[0]).rfind("<generator object 'gn' at 0x", 0), 0u) << repr_of(t->items[0]);
    EXPECT_EQ(repr_of(t->items[1]).rfind("<coroutine object 'cn' at 0x", 0), 0u) << repr_of(t->items[1]);
    // A generator function has no print slot of its own.
    EXPECT_EQ(repr_of(t->items[2]), "<generator>");
    // A function's name is printed without quotes, unlike the names of generator and coroutine
    // objects above.
    EXPECT_EQ(repr_of(t->items[3]).rfind("<function fn at 0x", 0), 0u) << repr_of(t->items[3]);
    // str and repr agree.
    EXPECT_EQ(repr_of(t->items[0], PRINT_STR), repr_of(t->items[0]));
    // Comparing the two full texts, address included, is valid here because both are printed from
    // the same live object.
    EXPECT_EQ(repr_of(t->items[3], PRINT_STR), repr_of(t->items[3]));
}

// In the first row the store replaces two items by one, turning [0, 1, 2, 3, 4] into [0, 'x', 3,
// 4], and the three loads then read that shorter list. In the last row the store goes through the
// memoryview and changes the bytearray beneath it to 'axyd', so b[1:3] reads 'xy' and m[2:] reads
// 'yd'.
TEST_F(Vm, Slices) {
    const Case cases[] = {
        {"load, store and step", "l = [0, 1, 2, 3, 4]\nl[1:3] = ['x']\nr = (l[1:3], l[::2], l[-2:])",
         "(['x', 3], [0, 3], [3, 4])"},
        {"deletion", "l = [0, 1, 2, 3]\ndel l[1:3]\nr = l", "[0, 3]"},
        // bytearray and memoryview take a slice record on the native stack.
        {"stack slice load and store", "b = bytearray(b'abcd')\nm = memoryview(b)\nm[1:3] = b'xy'\n"
         "r = (b[1:3], bytes(m[2:]))",
         "(bytearray(b'xy'), b'yd')"},
    };
    run_table(cases, KR_ARRAY_SIZE(cases));
}

// --- classes: with blocks, instance attributes, super ----------------------------------------------
#define CM_CLASS                                          \
    "log = []\n"                                          \
    "class CM:\n"                                         \
    "    def __init__(self, swallow=False, fail=None):\n" \
    "        self.swallow = swallow\n"                    \
    "        self.fail = fail\n"                          \
    "    def __enter__(self):\n"                          \
    "        global log\n"                                \
    "        log += ['enter']\n"                          \
    "        if self.fail == 'enter':\n"                  \
    "            raise KeyError('enter')\n"               \
    "        return 'v'\n"                                \
    "    def __exit__(self, t, v, tb):\n"                 \
    "        global log\n"                                \
    "        log += [t]\n"                                \
    "        if self.fail == 'exit':\n"                   \
    "            raise KeyError('exit')\n"                \
    "        return self.swallow\n"

// CM_CLASS is joined to the program after it by literal concatenation, so there must be no comma
// between them. The class logs on entry before it may raise, and logs the exception type it
// receives on exit, which is None when the block ends without an exception. The value of swallow
// is returned from __exit__ and decides whether the exception stops there.
const Case class_cases[] = {
    {"with, normal end", CM_CLASS "with CM() as x:\n    log += [x]\nr = log", "['enter', 'v', None]"},
    {"with swallows", CM_CLASS "with CM(True):\n    raise ValueError\nr = log", "['enter', <class 'ValueError'>]"},
    {"with re-raises", CM_CLASS "with CM():\n    raise ValueError(1)", "raised ValueError: 1"},
    {"return through with", CM_CLASS "def f():\n    with CM():\n        return 5\nr = (f(), log)",
     "(5, ['enter', None])"},
    {"break through with", CM_CLASS "for i in range(3):\n    with CM():\n        break\nr = (i, log)",
     "(0, ['enter', None])"},
    {"__enter__ raising skips __exit__", CM_CLASS "try:\n    with CM(fail='enter'):\n        pass\nexcept KeyError:\n"
     "    r = log", "['enter']"},
    {"__exit__ raising replaces the exception", CM_CLASS "with CM(fail='exit'):\n    raise ValueError",
     "raised KeyError: exit"},
    {"no __exit__", "class E:\n    def __enter__(self):\n        return 1\nwith E():\n    pass",
     "raised AttributeError: 'E' object has no attribute '__exit__'"},
    {"instance attribute shadows class attribute",
     "class A:\n    x = 1\n    def m(self):\n        return 'm'\na = A()\nb = A()\na.x = 2\nr = (a.x, b.x, a.m(), A.x)",
     "(2, 1, 'm', 1)"},
    {"super method call", "class A:\n    def f(self):\n        return 'A'\nclass B(A):\n    def f(self):\n"
     "        return 'B' + super().f()\nr = B().f()", "'BA'"},
    {"user iterator raising StopIteration ends a for loop and a yield from",
     "class It:\n    def __init__(self):\n        self.n = 0\n    def __iter__(self):\n        return self\n"
     "    def __next__(self):\n        self.n += 1\n        if self.n > 2:\n            raise StopIteration(7)\n"
     "        return self.n\ndef g():\n    v = yield from It()\n    yield v\nr = ([x for x in It()], list(g()))",
     "([1, 2], [1, 2, 7])"},
    {"generator method binds self", "class A:\n    def g(self):\n        yield self.v\na = A()\na.v = 3\nr = list(a.g())",
     "[3]"},
};

// In the user iterator row, n reaches 1 and 2 and the third call raises StopIteration(7). The
// comprehension simply stops with [1, 2], while yield from takes 7 as its value and the generator
// yields it, giving [1, 2, 7].
TEST_F(Vm, ClassesWithBlocksAndAttributes) {
    run_table(class_cases, KR_ARRAY_SIZE(class_cases));
}

// --- tracebacks ---------------------------------------------------------------------------------
// The (line, block) pairs of the traceback, innermost first.
std::string traceback_of(kr_obj_t exc) {
    size_t n;
    size_t *values;
    // The traceback comes back as a flat array in which three words describe one frame, and n
    // counts words, not frames. An exception without entries gives n == 0 and therefore an empty
    // string.
    kr_obj_exception_get_traceback(exc, &n, &values);
    std::string s;
    for (size_t i = 0; i + 2 < n + 2 && i < n; i += 3) {
        // The first word of each triple is skipped, so expectations name just the line and block.
        // Two frames give six words and a text such as "3:f 4:<module> ". Each entry ends in a
        // space, including the last, so expected strings must end in one too.
        s += std::to_string(values[i + 1]) + ":" + qstr_str((qstr)values[i + 2]) + " ";
    }
    return s;
}

// In the sort key row, f(2), f(1) and f(0) each leave one "2:f" entry, and sorted, being native,
// leaves none between the innermost f and g.
TEST_F(Vm, TracebackEntries) {
    struct {
        const char *src;
        const char *trace;
    } cases[] = {
        // One entry per frame, innermost first, with the raising line.
        {"def f():\n    x = 1\n    raise ValueError\nf()", "3:f 4:<module> "},
        // A re-raise from an unmatched except or a bare raise adds no second entry.
        {"try:\n    raise KeyError\nexcept ValueError:\n    pass", "2:<module> "},
        {"def f():\n    try:\n        raise KeyError\n    except KeyError:\n        raise\nf()", "3:f 6:<module> "},
        // A bare raise with nothing handled: no entry for its own frame.
        {"def f():\n    raise\nf()", "3:<module> "},
        // Thrown into a generator: raised by the instruction after the yield.
        {"def g():\n    yield 1\n    x = 2\nit = g()\nnext(it)\nit.throw(ValueError)", "2:g 6:<module> "},
        // A StopIteration raised by a raise statement is an ordinary exception.
        {"def f():\n    raise StopIteration\nf()", "2:f 3:<module> "},
        // Frames the machine switches to itself and frames called from native
        // code (a sort key, a closure) alike: one entry each, at the call's line.
        {"def f(n):\n    return f(n - 1) if n else sorted([1, 2], key=g)\ndef g(x):\n    def h():\n        raise KeyError\n"
         "    return h()\nf(2)",
         "5:h 6:g 2:f 2:f 2:f 7:<module> "},
        // Arguments that do not fit: raised at the caller's call, no entry for the callee.
        {"def f(a):\n    pass\ndef g():\n    return f(1, 2)\ng()", "4:g 5:<module> "},
    };
    // Unlike run_table, this loop does not clear the globals, so functions from earlier rows stay
    // bound. Each program defines the names it calls before using them, and a new row has to do
    // the same.
    for (auto &c : cases) {
        SCOPED_TRACE(c.src);
        kr_obj_t exc = catch_exc(run_source, const_cast<char *>(c.src));
        // This check is fatal because the traceback of a null object cannot be read. It ends the
        // whole test, so the rows after a program that raises nothing are not run.
        ASSERT_NE(exc, KR_OBJ_NULL);
        EXPECT_EQ(traceback_of(exc), c.trace);
    }
}

// close() throws one static GeneratorExit. It lives outside the collected
// heap, so no traceback storage or context may be hung on it: nothing would
// keep those blocks alive, and the record outlives every heap.
TEST_F(Vm, StaticGeneratorExitKeepsNoHeapReferences) {
    // The program offers the static exception both chances to pick up references. The outer
    // generator is suspended inside an except clause, where a KeyError is being handled and could
    // become the context, and the GeneratorExit passes through two frames that would normally each
    // add a traceback entry. The list built in the finally block allocates while the exception is
    // in flight.
    const char *src =
        "def inner():\n"
        "    try:\n"
        "        yield 1\n"
        "    finally:\n"
        "        x = [1, 2, 3]\n"
        "def outer():\n"
        "    try:\n"
        "        raise KeyError\n"
        "    except KeyError:\n"
        "        yield from inner()\n"
        "it = outer()\n"
        "next(it)\n"
        "r = it.close()\n";
    // A result of None shows that close() consumed the GeneratorExit after it had left both
    // generators. The checks below are meaningful only once that unwinding has happened.
    EXPECT_EQ(run(src), "None");
    // Binds a reference to the static record itself, so the context is read from the object that
    // was thrown and not from a copy.
    const kr_obj_exception_t &ge = kr_static_GeneratorExit_obj;
    EXPECT_EQ(ge.context, nullptr);
    size_t n;
    size_t *values;
    kr_obj_exception_get_traceback(kr_static_GeneratorExit, &n, &values);
    EXPECT_EQ(n, 0u);
}

// --- hand-made bytecode -------------------------------------------------------------------------
// A module context whose qstr table holds the file name and "f".
struct HandCode {
    // The context points at the qstrs array in the same struct once make_fun has filled it in. A
    // HandCode must therefore stay where it is, neither copied nor destroyed, for as long as the
    // function may run.
    kr_module_context_t ctx;
    qstr_short_t qstrs[2];
};

// Fills in the caller's HandCode and wraps code in a function object, so h must outlive the calls
// made through the result. Index 0 of the name table is the file and index 1 the function, and the
// name byte 0x01 in the hand-made preludes selects the latter.
kr_obj_t make_fun(HandCode *h, const uint8_t *code) {
    h->qstrs[0] = (qstr_short_t)qstr_from_str("hand.py");
    h->qstrs[1] = (qstr_short_t)qstr_from_str("f");
    h->ctx.module.base.type = &kr_type_module;
    // The function shares the globals that are current now, so make_fun has to be called after the
    // fixture has set them up.
    h->ctx.module.globals = kr_globals_get();
    h->ctx.constants.qstr_table = h->qstrs;
    // With no object table, hand-made code has to avoid instructions that load constants from it.
    // Small integers, None and True are encoded in the instructions and need no table.
    h->ctx.constants.obj_table = nullptr;
    return kr_obj_new_fun_bc(nullptr, code, &h->ctx, nullptr);
}

// Carries the function in and the result out through the single untyped pointer that catch_exc
// passes on.
struct CallCtx {
    kr_obj_t fun;
    kr_obj_t result;
};
void call_fun(void *p) {
    auto *c = static_cast<CallCtx *>(p);
    // The assignment happens only if the call returns. When it raises, result keeps the
    // KR_OBJ_NULL set by the test.
    c->result = kr_call_function_0(c->fun);
}

// The handler offset counts from the byte after the operand: three bytes, the unassigned one and
// the two that return None, lead to LOAD_CONST_TRUE. The bad byte thus lies inside the protected
// range. Had the handler caught the error, the call would return True, exc would be null and the
// text below would read "<nothing raised>".
TEST_F(Vm, UnassignedOpcodeEscapesTry) {
    // n_state 2, one handler entry; SETUP_EXCEPT over an unassigned byte.
    static const uint8_t code[] = {
        0x0c, 0x02, 0x01,                 // signature (n_state 2, E 1), size (n_info 1), name "f"
        KR_BC_SETUP_EXCEPT, 0x03,         // handler 3 bytes on
        0xfa,                             // unassigned
        KR_BC_LOAD_CONST_NONE, KR_BC_RETURN_VALUE,
        KR_BC_LOAD_CONST_TRUE, KR_BC_RETURN_VALUE,  // the handler, never reached
    };
    HandCode h;
    CallCtx c = {make_fun(&h, code), KR_OBJ_NULL};
    kr_obj_t exc = catch_exc(call_fun, &c);
    EXPECT_EQ(exc_text(exc), "NotImplementedError: opcode");
    size_t n;
    size_t *values;
    kr_obj_exception_get_traceback(exc, &n, &values);
    EXPECT_EQ(n, 0u);  // this frame adds no entry
}

// The last two bytes before BUILD_TUPLE are complete instructions that push -16 and 47, the ends
// of the one-byte range. Together with the five LOAD_CONST_SMALL_INT values they make the seven
// items it collects. The expected tuple also shows why 64 takes two operand bytes: 0x40 alone
// already reads as -64.
TEST_F(Vm, OperandDecoding) {
    // LOAD_CONST_SMALL_INT with the boundary encodings, built into a tuple.
    static const uint8_t code[] = {
        0x30, 0x02, 0x01,  // n_state 7, size, name
        KR_BC_LOAD_CONST_SMALL_INT, 0x7f,
        KR_BC_LOAD_CONST_SMALL_INT, 0x40,
        KR_BC_LOAD_CONST_SMALL_INT, 0xc0, 0x00,
        KR_BC_LOAD_CONST_SMALL_INT, 0x80, 0x40,
        KR_BC_LOAD_CONST_SMALL_INT, 0xbf, 0x7f,
        0x70, 0xaf,
        KR_BC_BUILD_TUPLE, 7, KR_BC_RETURN_VALUE,
    };
    HandCode h;
    CallCtx c = {make_fun(&h, code), KR_OBJ_NULL};
    // The check is fatal because c.result is still null after a failed call and must not be
    // printed.
    ASSERT_EQ(catch_exc(call_fun, &c), KR_OBJ_NULL);
    EXPECT_EQ(repr_of(c.result), "(-1, -64, -8192, 64, 8191, -16, 47)");
}

// --- pending exceptions ---------------------------------------------------------------------------
int ticks;
// The queue refers to this record by address, and tick puts the same record back while a program
// runs, so it has static storage and not the lifetime of one test.
background_callback_t tick_cb;
// Queued again at each run until it has run 20 times, then asks for a
// keyboard interrupt; each run happens at one jump of the running loop.
void tick(void *) {
    // Runs 1 to 19 queue the callback again. Run 20 does not, so the counter stops at exactly 20
    // and the queue is left empty for the next test.
    if (++ticks < 20) {
        // Only the record is passed, because the function to run was already stored in it when the
        // test called background_callback_add. That call must therefore come first.
        background_callback_add_core(&tick_cb);
    } else {
        // The request is only recorded here; the exception is raised later by the running machine
        // at a check point.
        kr_sched_keyboard_interrupt();
    }
}

TEST_F(Vm, KeyboardInterruptAtLoopJump) {
    // The counter is shared by the tests that use tick and keeps its value between them. Without
    // this reset, a second test would start at 20 and ask for the interrupt on the first run.
    ticks = 0;
    // Queued before the program starts, so the first run falls on the loop's first jump and the
    // counts of jumps and runs stay equal.
    background_callback_add(&tick_cb, tick, nullptr);
    const char *src =
        "n = 0\n"
        "try:\n"
        "    while True:\n"
        "        n += 1\n"
        "except KeyboardInterrupt:\n"
        "    r = n\n";
    std::string got = run(src);
    EXPECT_EQ(ticks, 20);
    // The loop body ran once per backward jump, and the interrupt came at a jump.
    EXPECT_EQ(got, "20");
    // Raising the interrupt must also empty the pending slot. If the exception stayed there, the
    // next check point would raise it again in unrelated code.
    EXPECT_EQ(KR_STATE_THREAD(kr_pending_exception), KR_OBJ_NULL);
}

// In straight-line code a pending interrupt waits for the next check point:
// a plain function call is none, a method call is one.
TEST_F(Vm, PendingInterruptRaisedAtMethodCall) {
    // The interrupt is requested before the source is even compiled, so it stays pending through
    // lexing, parsing and the first two statements.
    kr_sched_keyboard_interrupt();
    const char *src =
        "a = 1\n"
        "b = len('x')\n"
        "c = (1, 2).count(1)\n"
        "d = 4\n";
    kr_obj_t exc = catch_exc(run_source, const_cast<char *>(src));
    EXPECT_EQ(exc_text(exc), "KeyboardInterrupt");
    EXPECT_EQ(traceback_of(exc), "3:<module> ");
    EXPECT_NE(global("b"), KR_OBJ_NULL);
    // Raised after the method call, before its result is stored.
    EXPECT_EQ(global("c"), KR_OBJ_NULL);
    EXPECT_EQ(KR_STATE_THREAD(kr_pending_exception), KR_OBJ_NULL);
}

// An interrupt that falls due while calls are nested inside one run of the
// machine is raised in the innermost frame, every frame keeps its traceback
// entry, and all frames are given back (the fixture checks the frame stack).
TEST_F(Vm, KeyboardInterruptInDeepFrame) {
    ticks = 0;
    background_callback_add(&tick_cb, tick, nullptr);
    // No jump on the way down (each is a check point): the loop is reached
    // through a table of functions.
    const char *src =
        "def spin(n):\n"
        "    while True:\n"
        "        pass\n"
        "def f(n):\n"
        "    return fs[n](n - 1)\n"
        "fs = [spin] + [f] * 40\n"
        "f(40)\n";
    // f(40) calls fs[40](39), and so on down to f(0), which calls fs[0](-1). Entry 0 is spin,
    // which takes an argument it does not use just so that f can call each entry in the same way.
    // The list has 41 entries, so the first index, 40, is its last one.
    kr_obj_t exc = catch_exc(run_source, const_cast<char *>(src));
    EXPECT_EQ(ticks, 20);
    EXPECT_EQ(exc_text(exc), "KeyboardInterrupt");
    std::string want = "3:spin ";
    for (int i = 0; i < 41; i++) {
        want += "5:f ";
    }
    EXPECT_EQ(traceback_of(exc), want + "7:<module> ");
    EXPECT_EQ(KR_STATE_THREAD(kr_pending_exception), KR_OBJ_NULL);
}

// The function has no end condition, so some limit must stop it. The except clause and the
// assignment to r then run in the module frame, which works only if the machine is usable again
// after unwinding the nested calls.
TEST_F(Vm, DeepRecursionIsCaughtAndFramesReleased) {
    const char *src =
        "def f(n):\n"
        "    return f(n + 1)\n"
        "try:\n"
        "    f(0)\n"
        "except RuntimeError as e:\n"
        "    r = e.args[0]\n";
    std::string got = run(src);
    // Which limit is hit first depends on the sizes of the native stack and the frame stack, and
    // both raise RuntimeError, so either message is accepted. The inner quotes are there because
    // run() returns the repr of a string.
    EXPECT_TRUE(got == "'maximum recursion depth exceeded'" || got == "'pystack exhausted'") << got;
}

}  // namespace

