#!/usr/bin/env python3
"""Generates the compressed message store from the sources.

Every KR_ERROR_TEXT("...") in a scanned source is a message. The store holds,
per message, its expanded length and a bit stream coded with a canonical
Huffman code chosen by the class of the byte before each symbol (three code
tables), plus escapes to built-in interned strings and an n-gram dictionary.
The output header defines the store, its tables and a sorted index from source
text to message object, which KR_ERROR_TEXT searches while compiling.
"""
import argparse
import hashlib
import heapq
import math
from collections import Counter
import os
import re
import subprocess
import sys
import tempfile

from genutil import write_if_changed

LANGUAGE = "en_US"          # the build's language; its name is itself a message
MAX_CODE_LEN = 13           # the decoder's lengths rows have 13 entries
QSTR_BITS = 11              # width of an interned-string number in an escape
QSTR_ESCAPE = 1             # symbol value of the interned-string escape
WORD_FIRST = 128            # symbol value of dictionary entry 0
WORD_LIMIT = 113            # values 128..240
WORD_MIN_LEN, WORD_MAX_LEN = 2, 11

# Class of a byte -> code table.
CLASS_START_OR_SPACE, CLASS_LOWER, CLASS_UPPER, CLASS_DIGIT = 0, 1, 2, 3
CLASS_OTHER, CLASS_PERCENT, CLASS_NON_ASCII = 4, 5, 6
CLASS_MAP = [0, 1, 1, 2, 2, 2, 1]
NUM_TABLES = 3

QSTR_TEXTS = {}  # enumerator name -> text, for the build-time check

# A message is one string literal; adjacent literals are joined as C joins them.
MSG_RE = re.compile(r'\bKR_ERROR_TEXT\(\s*((?:"(?:[^"\\\n]|\\.)*"\s*)+)\)')
LITERAL_RE = re.compile(r'"((?:[^"\\\n]|\\.)*)"')

SIMPLE_ESCAPES = {"n": 10, "r": 13, "t": 9, "\\": 92, '"': 34, "'": 39, "?": 63,
                  "a": 7, "b": 8, "f": 12, "v": 11}


class GenError(Exception):
    pass


def unescape_c(lit):
    """Bytes of a C string literal's contents (source is UTF-8)."""
    out = bytearray()
    i = 0
    while i < len(lit):
        c = lit[i]
        if c != "\\":
            out += c.encode("utf-8")
            i += 1
            continue
        e = lit[i + 1]
        if e == "x":
            j = i + 2
            while j < len(lit) and lit[j] in "0123456789abcdefABCDEF":
                j += 1
            out.append(int(lit[i + 2:j], 16) & 0xFF)
            i = j
        elif e in "01234567":
            j = i + 1
            while j < len(lit) and j < i + 4 and lit[j] in "01234567":
                j += 1
            out.append(int(lit[i + 1:j], 8) & 0xFF)
            i = j
        elif e in SIMPLE_ESCAPES:
            out.append(SIMPLE_ESCAPES[e])
            i += 2
        elif e in "uU":
            n = 4 if e == "u" else 8
            out += chr(int(lit[i + 2:i + 2 + n], 16)).encode("utf-8")
            i += 2 + n
        else:
            raise GenError("unknown escape \\%s in %r" % (e, lit))
    return bytes(out)


def c_literal(b):
    """A C string literal for bytes [b] (octal escapes are never ambiguous)."""
    parts = []
    for x in b:
        ch = chr(x)
        if 32 <= x < 127 and ch not in '"\\?':
            parts.append(ch)
        else:
            parts.append("\\%03o" % x)
    return '"' + "".join(parts) + '"'


def stored_text(key):
    """The expanded text of a message: line ends become CR LF."""
    out = bytearray()
    for i, x in enumerate(key):
        if x == 10 and (i == 0 or key[i - 1] != 13):
            out.append(13)
        out.append(x)
    return bytes(out)


def byte_class(b):
    if b == 0x20:
        return CLASS_START_OR_SPACE
    if 0x61 <= b <= 0x7A:
        return CLASS_LOWER
    if 0x41 <= b <= 0x5A:
        return CLASS_UPPER
    if 0x30 <= b <= 0x39:
        return CLASS_DIGIT
    if b == 0x25:
        return CLASS_PERCENT
    if b >= 0x80:
        return CLASS_NON_ASCII
    return CLASS_OTHER


def table_at(text_bytes, byte_pos):
    """Code table for the symbol that starts at byte [byte_pos] of the text."""
    last = text_bytes[byte_pos - 1] if byte_pos > 0 else 0x20
    return CLASS_MAP[byte_class(last)]


# --- interned strings --------------------------------------------------------------

def builtin_qstrs(sources):
    """{text: enumerator name} of the built-in interned strings usable in escapes.

    The enumeration comes from the interned-string generator itself, run on the
    same sources. Only enumerators whose text (given in the comment beside
    each) is the identifier itself are used, so no naming scheme needs to be
    decoded here. The numbers are left to the compiler (stream bytes are
    constant expressions over the enumerators); here they only bound the set.
    """
    here = os.path.dirname(os.path.abspath(__file__))
    gen = os.path.join(here, "makeqstrdata.py")
    if not os.path.exists(gen):
        return {}
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "q.h")
        done = subprocess.run([sys.executable, gen, "--out", out] + sources,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if done.returncode != 0 or not os.path.exists(out):
            return {}  # no escapes rather than a store that may not match
        with open(out, encoding="utf-8") as f:
            header = f.read()
    m = re.search(r"enum\s*:\s*qstr\s*\{(.*?)\n\};", header, re.S)
    if not m:
        return {}
    result = {}
    known = {}
    value = -1
    for line in m.group(1).splitlines():
        code, _, comment = line.partition("//")
        e = re.match(r"\s*(KR_QSTR\w*)\s*(?:=\s*([^,]+?))?\s*,?\s*$", code)
        if not e:
            continue
        name, expr = e.group(1), e.group(2)
        if expr is None:
            value += 1
        else:
            expr = re.sub(r"KR_QSTR\w*", lambda n: str(known.get(n.group(0), "x")), expr)
            if not re.fullmatch(r"[0-9+\- ()]+", expr):
                return {}  # an enumeration this script cannot follow: no escapes
            value = eval(expr)
        known[name] = value
        c = re.fullmatch(r'\s*"([A-Za-z0-9_]+)"\s*', comment)
        # The header asserts the limit too; a margin keeps small edits safe.
        if c and name == "KR_QSTR_" + c.group(1) and value < (1 << QSTR_BITS) - 64:
            result[c.group(1)] = name
    return result


# --- Huffman codes -----------------------------------------------------------------

def huffman_lengths(freqs):
    """Code lengths (<= MAX_CODE_LEN) of a complete prefix code for {symbol: freq}."""
    syms = sorted(freqs)
    assert len(syms) >= 2
    weights = {s: max(freqs[s], 1) for s in syms}
    while True:
        heap = [(w, i, [s]) for i, (s, w) in enumerate(sorted(weights.items()))]
        heapq.heapify(heap)
        depth = {s: 0 for s in syms}
        counter = len(heap)
        while len(heap) > 1:
            w1, _, a = heapq.heappop(heap)
            w2, _, b = heapq.heappop(heap)
            for s in a + b:
                depth[s] += 1
            heapq.heappush(heap, (w1 + w2, counter, a + b))
            counter += 1
        if max(depth.values()) <= MAX_CODE_LEN:
            return depth
        # Flatten the distribution and retry until the code fits.
        weights = {s: (w + 1) // 2 + 1 for s, w in weights.items()}


def canonical(depth):
    """(counts per length 1..13, values in canonical order, {sym: (code, len)})."""
    order = sorted(depth, key=lambda s: (depth[s], s))
    counts = [0] * MAX_CODE_LEN
    for s in order:
        counts[depth[s] - 1] += 1
    codes = {}
    code = 0
    first = 0
    idx = 0
    for length in range(1, MAX_CODE_LEN + 1):
        if length > 1:
            first = (first + counts[length - 2]) * 2
        code = first
        for _ in range(counts[length - 1]):
            codes[order[idx]] = (code, length)
            code += 1
            idx += 1
    return counts, order, codes


# --- parsing messages into symbols ----------------------------------------------------

def char_symbol(cp):
    if cp < 128 and cp != QSTR_ESCAPE:
        return cp
    if 241 <= cp <= 255:
        return cp
    raise GenError("character U+%04X cannot be stored in a message" % cp)


def parse(text, words, qstrs, cost):
    """Cheapest symbol sequence for [text] (bytes) under [cost](table, symbol).

    Items are ("c", value, nbytes), ("w", index, nbytes) or ("q", name, nbytes).
    The table of each symbol depends only on the byte position, so a shortest
    path over positions is exact.
    """
    s = text.decode("utf-8")
    # Byte offset of each character boundary.
    offs = [0]
    for ch in s:
        offs.append(offs[-1] + len(ch.encode("utf-8")))
    n = len(text)
    best = {0: (0.0, None, None)}
    pos_of_char = {o: i for i, o in enumerate(offs)}
    for ci in range(len(s) + 1):
        p = offs[ci]
        if p not in best:
            continue
        if p == n:
            break
        base = best[p][0]
        t = table_at(text, p)
        cands = []
        cp = ord(s[ci])
        cands.append((("c", char_symbol(cp), len(s[ci].encode("utf-8"))), cost(t, cp)))
        for wi, w in words.get(text[p:p + WORD_MIN_LEN], ()):
            if text.startswith(w, p):
                cands.append((("w", wi, len(w)), cost(t, WORD_FIRST + wi)))
        for qt, name in qstrs.get(text[p:p + 1], ()):
            if text.startswith(qt, p):
                cands.append((("q", name, len(qt)), cost(t, QSTR_ESCAPE) + QSTR_BITS))
        for item, c in cands:
            q = p + item[2]
            if q in pos_of_char and (q not in best or best[q][0] > base + c):
                best[q] = (base + c, p, item)
    items = []
    p = n
    while p > 0:
        _, prev, item = best[p]
        items.append(item)
        p = prev
    items.reverse()
    return items


def symbols_with_tables(text, items):
    pos = 0
    for item in items:
        yield table_at(text, pos), item
        pos += item[2]


# --- dictionary ------------------------------------------------------------------------

def substrings(piece):
    """Every candidate entry inside [piece]: lengths 2..11 of single-byte characters."""
    for L in range(WORD_MIN_LEN, WORD_MAX_LEN + 1):
        for i in range(len(piece) - L + 1):
            sub = piece[i:i + L]
            if max(sub) < 128 and QSTR_ESCAPE not in sub:
                yield sub


def choose_words(texts, char_bits):
    """Greedy n-gram dictionary: repeatedly take the substring that saves most.

    A use of an entry saves its characters (at [char_bits](sub), their cost under
    the code tables built without a dictionary) and costs a reference, whose code length is estimated from the entry's share of all
    symbols; the entry itself costs 8 bits a byte. After each choice its uses
    are cut out of the texts, so overlapping candidates are counted again fairly.
    """
    words = []
    pieces = Counter(texts)
    counts = Counter()
    for piece, n in pieces.items():
        for sub in substrings(piece):
            counts[sub] += n
    total_symbols = sum(len(t) for t in texts)

    def gain(sub):
        c = counts.get(sub, 0)
        if c == 0:
            return 0.0
        ref_bits = max(2.0, math.log2(total_symbols / c) + 1.0)
        return c * (char_bits(sub) - ref_bits) - len(sub) * 8

    # Cutting out a chosen entry only lowers the counts of the others, so every
    # gain only falls: a lazily re-checked heap gives the same choices as a
    # full search each round.
    heap = [(-g, sub) for sub in counts for g in (gain(sub),) if g > 0]
    heapq.heapify(heap)
    while heap and len(words) < WORD_LIMIT:
        _, best = heapq.heappop(heap)
        g = gain(best)
        if g <= 0:
            continue
        if heap and g < -heap[0][0]:
            heapq.heappush(heap, (-g, best))
            continue
        words.append(best)
        uses = 0
        for piece in [p for p in pieces if best in p]:
            n = pieces.pop(piece)
            for sub in substrings(piece):
                counts[sub] -= n
                if counts[sub] == 0:
                    del counts[sub]
            parts = piece.split(best)
            uses += (len(parts) - 1) * n
            for part in parts:
                if part:
                    pieces[part] += n
                    for sub in substrings(part):
                        counts[sub] += n
        total_symbols -= uses * (len(best) - 1)
    return words


# --- output -----------------------------------------------------------------------------

def pack(bits):
    """Bytes as C expressions from [(value, nbits) | (name, QSTR_BITS)], MSB first."""
    flat = []  # (const_bit or None, name, bit index from MSB)
    for v, nb in bits:
        if isinstance(v, str):
            for j in range(nb):
                flat.append((None, v, j))
        else:
            for j in range(nb - 1, -1, -1):
                flat.append(((v >> j) & 1, None, None))
    out = []
    for start in range(0, len(flat), 8):
        chunk = flat[start:start + 8]
        const = 0
        terms = []
        k = 0
        while k < len(chunk):
            bit, name, j = chunk[k]
            shift = 7 - k
            if name is None:
                const |= bit << shift
                k += 1
                continue
            # A run of bits of one enumerator inside this byte.
            e = k
            while e + 1 < len(chunk) and chunk[e + 1][1] == name and chunk[e + 1][2] == chunk[e][2] + 1:
                e += 1
            nbits = e - k + 1
            last_j = chunk[e][2]
            low_shift = 7 - e
            terms.append("(((%s >> %d) & 0x%x) << %d)" % (name, QSTR_BITS - 1 - last_j,
                                                          (1 << nbits) - 1, low_shift))
            k = e + 1
        if terms:
            out.append("(uint8_t)(0x%02x | %s)" % (const, " | ".join(terms)))
        else:
            out.append("0x%02x" % const)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("sources", nargs="*")
    args = ap.parse_args()

    keys = {LANGUAGE.encode("utf-8")}
    for src in args.sources:
        try:
            with open(src, encoding="utf-8", errors="replace") as f:
                data = f.read()
        except OSError:
            continue
        for m in MSG_RE.finditer(data):
            keys.add(b"".join(unescape_c(lit) for lit in LITERAL_RE.findall(m.group(1))))
    keys = sorted(keys)
    texts = {}
    for k in keys:
        t = stored_text(k)
        if len(t) > 255:
            raise GenError("message longer than 255 bytes: %r" % k)
        for ch in t.decode("utf-8"):
            if not (ord(ch) < 128 and ord(ch) != QSTR_ESCAPE or 241 <= ord(ch) <= 255):
                raise GenError("character U+%04X cannot be stored in a message (only"
                               " U+0000..U+007F except U+0001, and U+00F1..U+00FF): %r"
                               % (ord(ch), k.decode("utf-8")))
        texts[k] = t
    distinct = sorted(set(texts.values()))

    qstr_map = builtin_qstrs(args.sources)
    for qt, name in qstr_map.items():
        QSTR_TEXTS[name] = qt.encode("utf-8")
    # Escapes only pay for strings longer than about three characters.
    qstrs = {}
    for qt, name in qstr_map.items():
        b = qt.encode("utf-8")
        if len(b) >= 4:
            qstrs.setdefault(b[:1], []).append((b, name))

    # The store depends only on the messages, the usable interned strings and this
    # script; when none changed since the last run, the output stands as it is.
    digest = hashlib.sha1()
    with open(os.path.abspath(__file__), "rb") as f:
        digest.update(f.read())
    for k in keys:
        digest.update(k + b"\0")
    for qt, name in sorted(qstr_map.items()):
        digest.update(("%s=%s;" % (qt, name)).encode("utf-8"))
    stamp = "// inputs %s" % digest.hexdigest()
    if os.path.exists(args.out):
        with open(args.out, encoding="utf-8") as f:
            if stamp in f.read(400):
                return 0

    # Code lengths without a dictionary price the characters an entry replaces.
    _, plain = build(distinct, [], qstrs, rounds=2)
    words = choose_words(distinct, sub_cost(plain))
    words.sort(key=lambda w: (len(w), w))

    parsed, tables = build(distinct, words, qstrs)
    # Only words that some message uses are kept; the rest are dropped and the
    # store is rebuilt with the remaining ones renumbered.
    used = sorted({item[1] for items in parsed.values() for item in items if item[0] == "w"})
    if len(used) != len(words):
        words = [words[i] for i in used]
        parsed, tables = build(distinct, words, qstrs)

    check_tables(tables)
    write_header(args.out, stamp, keys, texts, distinct, parsed, tables, words)


def symbol_of(item):
    kind, v, _ = item
    if kind == "c":
        return v
    if kind == "w":
        return WORD_FIRST + v
    return QSTR_ESCAPE


def sub_cost(tables):
    """Bits that the characters of a byte string cost under [tables]; the first
    character is priced in the table of a lower-case letter before it."""
    memo = {}

    def bits(sub):
        if sub not in memo:
            total = 0
            prev = ord("a")
            for b in sub:
                codes = tables[CLASS_MAP[byte_class(prev)]][2]
                total += codes[b][1] if b in codes else 12
                prev = b
            memo[sub] = total
        return memo[sub]
    return bits


def make_cost(tables):
    def cost(t, sym):
        codes = tables[t][2]
        return codes[sym][1] if sym in codes else 16.0
    return cost


def build(distinct, words, qstrs, rounds=3):
    """Parses every text and builds the code tables, a few rounds so that parse
    choices and code lengths agree."""
    by_prefix = {}
    for wi, w in enumerate(words):
        by_prefix.setdefault(w[:WORD_MIN_LEN], []).append((wi, w))
    words = by_prefix
    cost = lambda t, s: 8.0
    for _ in range(rounds):
        parsed = {t: parse(t, words, qstrs, cost) for t in distinct}
        freqs = [dict() for _ in range(NUM_TABLES)]
        for t, items in parsed.items():
            for tab, item in symbols_with_tables(t, items):
                sym = symbol_of(item)
                freqs[tab][sym] = freqs[tab].get(sym, 0) + 1
        tables = []
        for tab in range(NUM_TABLES):
            f = dict(freqs[tab])
            filler = 2
            while len(f) < 2:
                while filler in f:
                    filler += 1
                f[filler] = 0
            tables.append(canonical(huffman_lengths(f)))
        cost = make_cost(tables)
    return parsed, tables


def decode(stream, length, tables, words, qstr_text):
    """Expands a stream the way the program's decoder does (a build-time check)."""
    lengths = [b for counts, _, _ in tables for b in counts]
    values = [v for _, order, _ in tables for v in order]
    offsets = [0]
    for _, order, _ in tables:
        offsets.append(offsets[-1] + len(order))
    pos = [0, 0x80]

    def bit():
        r = 1 if stream[pos[0]] & pos[1] else 0
        pos[1] >>= 1
        if pos[1] == 0:
            pos[1] = 0x80
            pos[0] += 1
        return r

    def emit(v, out):
        if WORD_FIRST <= v < WORD_FIRST + WORD_LIMIT:
            for b in words[v - WORD_FIRST]:
                emit(b, out)
        else:
            out += chr(v).encode("utf-8")

    out = bytearray()
    while len(out) < length:
        t = CLASS_MAP[byte_class(out[-1] if out else 0x20)]
        row = lengths[t * MAX_CODE_LEN:(t + 1) * MAX_CODE_LEN]
        code = n = 0
        end = seen = row[0]
        while True:
            code = code * 2 + bit()
            n += 1
            if end and code < end:
                break
            end = end * 2 + row[n]
            seen += row[n]
        v = values[offsets[t] + seen + code - end]
        if v == QSTR_ESCAPE:
            q = 0
            for _ in range(QSTR_BITS):
                q = q * 2 + bit()
            out += qstr_text[q]
        else:
            emit(v, out)
    return bytes(out)


def check_tables(tables):
    for counts, order, _ in tables:
        if sum(c * 2 ** (MAX_CODE_LEN - i - 1) for i, c in enumerate(counts)) != 2 ** MAX_CODE_LEN:
            raise GenError("code table is not a complete prefix code")
        if sum(counts) != len(order) or max(counts) > 255:
            raise GenError("bad code table counts")


def write_header(path, stamp, keys, texts, distinct, parsed, tables, words):
    lines = ["// Generated by tools/maketranslationdata.py; do not edit.", stamp, "#pragma once", "",
             '#include "py/qstr.h"', ""]
    members = []
    inits = []
    member_of = {}
    used_q = set()
    total = 0
    for i, t in enumerate(distinct):
        bits = []
        for tab, item in symbols_with_tables(t, parsed[t]):
            code, length = tables[tab][2][symbol_of(item)]
            bits.append((code, length))
            if item[0] == "q":
                bits.append((item[1], QSTR_BITS))
                used_q.add(item[1])
        body = pack(bits)
        # Check the stream against the decoder, with stand-in escape numbers.
        names = sorted({b[0] for b in bits if isinstance(b[0], str)})
        numeric = [(names.index(v), nb) if isinstance(v, str) else (v, nb) for v, nb in bits]
        qtext = [QSTR_TEXTS[n] for n in names]
        stream = bytes(int(x, 16) for x in pack(numeric))
        if decode(stream + b"\0", len(t), tables, words, qtext) != t:
            raise GenError("message does not expand back to its text: %r" % t)
        members.append("    compressed_string_n<%d> m%d;" % (len(body), i))
        if body:
            inits.append("    {{%d}, {%s}}," % (len(t), ", ".join(body)))
        else:
            inits.append("    {{%d}}," % len(t))
        member_of[t] = "m%d" % i
        total += 1 + len(body)
    for name in sorted(used_q):
        lines.append("static_assert(%s < %d, \"interned-string escape out of range\");"
                     % (name, 1 << QSTR_BITS))
    lines.append("")
    lines.append("// Every distinct message, back to back (%d bytes)." % total)
    lines.append("inline constexpr struct kr_compressed_store_t {")
    lines += members
    lines.append("} kr_compressed_store = {")
    lines += inits
    lines.append("};")
    lines.append("static_assert(sizeof(kr_compressed_store_t) == %d);" % total)
    lines.append("")
    lines.append("// Source text -> message, sorted by the bytes of the text.")
    lines.append("inline constexpr kr_translation_entry_t kr_translations[] = {")
    for k in keys:
        lines.append("    {%s, %d, &kr_compressed_store.%s}," % (c_literal(k), len(k), member_of[texts[k]]))
    lines.append("};")
    lines.append("inline constexpr size_t kr_translation_count = %d;" % len(keys))
    lines.append("")
    lines.append("// Decoder tables.")
    lines.append("namespace kr_translation_tables {")
    lines.append("inline constexpr uint8_t class_map[7] = {%s};" % ", ".join(map(str, CLASS_MAP)))
    lengths = []
    offsets = [0]
    values = []
    for counts, order, _ in tables:
        lengths += counts
        values += order
        offsets.append(len(values))
    lines.append("inline constexpr uint8_t lengths[%d] = {%s};" % (len(lengths), ", ".join(map(str, lengths))))
    lines.append("inline constexpr uint16_t values_offset[%d] = {%s};" % (len(offsets), ", ".join(map(str, offsets))))
    lines.append("inline constexpr uint8_t values[%d] = {%s};" % (len(values), ", ".join(map(str, values))))
    wbytes = [b for w in words for b in w]
    wlencount = [sum(1 for w in words if len(w) == L) for L in range(WORD_MIN_LEN, WORD_MAX_LEN + 1)]
    lines.append("inline constexpr uint8_t words[%d] = {%s};" % (max(len(wbytes), 1), ", ".join(map(str, wbytes or [0]))))
    lines.append("inline constexpr uint8_t wlencount[%d] = {%s};" % (len(wlencount), ", ".join(map(str, wlencount))))
    lines.append("inline constexpr size_t message_bytes = %d; // store size, tables excluded" % total)
    lines.append("} // namespace kr_translation_tables")
    text = "\n".join(lines) + "\n"
    write_if_changed(path, text)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except GenError as e:
        sys.stderr.write("maketranslationdata: %s\n" % e)
        sys.exit(1)
