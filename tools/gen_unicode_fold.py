#!/usr/bin/env python3
"""Generates the tables that search folds text with: each character's compatibility decomposition
and its caseless form, and its canonical combining class.

Usage: gen_unicode_fold.py UNICODE_DATA CASE_FOLDING COPYRIGHT OUT_CPP OUT_NOTICE

UNICODE_DATA and CASE_FOLDING are the Unicode character database's UnicodeData.txt and
CaseFolding.txt (Debian's unicode-data). For every character c:
  norm(c) is its full compatibility decomposition (NFKD, the Hangul syllables' included), the
    marks in canonical order;
  fold(c) is its compatibility caseless form, NFKD(toCasefold(NFKD(toCasefold(NFD(c))))), taken
    again until it no longer changes, with the full case foldings (status C and F).
Two departures from the database, for search: the Arabic letters, marks and presentation forms
(U+0600..U+06FF, U+0750..U+077F, U+08A0..U+08FF, U+FB50..U+FDFF, U+FE70..U+FEFF) keep themselves
and class 0, since search matches them through their own equivalences; and the spacing voicing
marks of kana (U+309B, U+309C) stand for the combining ones (U+3099, U+309A), as the half-width
ones do in the database. The Hangul syllables are left to the code, which decomposes them by
their arithmetic.

OUT_CPP defines, for core/unicode_fold.h:
  g_KLFoldBlocks[kKLFoldBlockCount]: for the characters below U+30000 (none beyond has a form or a
    class), the block of 128 entries of c >> 7;
  g_KLFoldEntries[]: the blocks, 128 entries each; the entry of c (block * 128 + (c & 127)) is
    the offset of c's record in the pool, 0 for a character that is its own form with class 0;
  g_KLFoldPool[]: records of UTF-16 units: a header (class << 8 | fold units << 4 | norm units),
    then fold(c), then norm(c); a count of 0 units means the character itself. Equal records are
    shared.
OUT_NOTICE receives the data's copyright and permission notice.
"""
import sys

ARABIC = [(0x0600, 0x06FF), (0x0750, 0x077F), (0x08A0, 0x08FF), (0xFB50, 0xFDFF), (0xFE70, 0xFEFF)]
KANA_VOICING = {0x309B: 0x3099, 0x309C: 0x309A}
HANGUL_FIRST, HANGUL_COUNT = 0xAC00, 11172
LIMIT = 0x30000
BLOCK = 128
MAX_UNITS = 15


def read_database(path):
    decompositions, classes = {}, {}
    for line in open(path, encoding="utf-8"):
        fields = line.split(";")
        c = int(fields[0], 16)
        if fields[3] != "0":
            classes[c] = int(fields[3])
        if fields[5]:
            parts = fields[5].split()
            compatibility = parts[0].startswith("<")
            decompositions[c] = (compatibility, [int(p, 16) for p in parts[compatibility:]])
    return decompositions, classes


def read_case_folding(path):
    folds = {}
    for line in open(path, encoding="utf-8"):
        line = line.split("#")[0].strip()
        if not line:
            continue
        code, status, mapping = (part.strip() for part in line.split(";")[:3])
        if status in ("C", "F"):
            folds[int(code, 16)] = [int(u, 16) for u in mapping.split()]
    return folds


def main(unicode_data, case_folding, copyright_path, out_cpp, out_notice):
    decompositions, classes = read_database(unicode_data)
    folds = read_case_folding(case_folding)

    def hangul(c):
        s = c - HANGUL_FIRST
        lead, vowel, trail = 0x1100 + s // 588, 0x1161 + (s % 588) // 28, 0x11A7 + s % 28
        return [lead, vowel] + ([trail] if trail != 0x11A7 else [])

    def decompose(c, compatibility):
        if 0 <= c - HANGUL_FIRST < HANGUL_COUNT:
            return hangul(c)
        entry = decompositions.get(c)
        if entry and (compatibility or not entry[0]):
            return [u for part in entry[1] for u in decompose(part, compatibility)]
        return [c]

    def ordered(s):
        s = list(s)
        i = 0
        while i < len(s):
            j = i
            while j < len(s) and classes.get(s[j], 0):
                j += 1
            s[i:j] = sorted(s[i:j], key=lambda u: classes[u])
            i = max(j, i + 1)
        return s

    def nfkd(s):
        return ordered(u for c in s for u in decompose(c, True))

    def case_fold(s):
        return [u for c in s for u in folds.get(c, [c])]

    def caseless(c):
        s = [c]
        while True:
            t = nfkd(case_fold(nfkd(case_fold(ordered(u for x in s for u in decompose(x, False))))))
            if t == s:
                return s
            s = t

    def utf16(s):
        units = []
        for c in s:
            if c > 0xFFFF:
                units += [0xD800 + ((c - 0x10000) >> 10), 0xDC00 + (c & 0x3FF)]
            else:
                units.append(c)
        return units

    def kept(c):
        return any(first <= c <= last for first, last in ARABIC) or 0 <= c - HANGUL_FIRST < HANGUL_COUNT

    pool, offsets, entries = [0], {}, {}
    for c in range(0x110000):
        if 0xD800 <= c <= 0xDFFF or kept(c):
            continue
        if c in KANA_VOICING:
            fold = norm = [KANA_VOICING[c]]
        else:
            fold, norm = caseless(c), nfkd([c])
        fold_units = [] if fold == [c] else utf16(fold)
        norm_units = [] if norm == [c] else utf16(norm)
        ccc = classes.get(c, 0)
        if not fold_units and not norm_units and not ccc:
            continue
        if c >= LIMIT:
            sys.exit(f"gen_unicode_fold: U+{c:04X} lies past the tables")
        if len(fold_units) > MAX_UNITS or len(norm_units) > MAX_UNITS:
            sys.exit(f"gen_unicode_fold: U+{c:04X} folds to more than {MAX_UNITS} units")
        record = tuple([ccc << 8 | len(fold_units) << 4 | len(norm_units)] + fold_units + norm_units)
        if record not in offsets:
            offsets[record] = len(pool)
            pool += record
        entries[c] = offsets[record]
    if len(pool) > 0xFFFF:
        sys.exit("gen_unicode_fold: the pool outgrew 16-bit offsets")

    blocks, block_of = [tuple([0] * BLOCK)], {}
    block_of[blocks[0]] = 0
    stage1 = []
    for first in range(0, LIMIT, BLOCK):
        block = tuple(entries.get(c, 0) for c in range(first, first + BLOCK))
        if block not in block_of:
            block_of[block] = len(blocks)
            blocks.append(block)
        stage1.append(block_of[block])

    def rows(values, per_line=16):
        return ["    " + ", ".join(str(v) for v in values[i:i + per_line]) + ","
                for i in range(0, len(values), per_line)]

    out = ["// Generated by tools/gen_unicode_fold.py from the Unicode character database (Debian's",
           "// unicode-data); see unicode-data-copyright.txt beside the module.",
           '#include "core/unicode_fold.h"', "",
           f"static_assert(kKLFoldBlockCount == {len(stage1)});",
           "const uint16_t g_KLFoldBlocks[kKLFoldBlockCount] = {"]
    out += rows(stage1)
    out += ["};", "const uint16_t g_KLFoldEntries[] = {"]
    out += rows([v for block in blocks for v in block])
    out += ["};", "const char16_t g_KLFoldPool[] = {"]
    out += rows(pool)
    out.append("};")
    with open(out_cpp, "w") as f:
        f.write("\n".join(out) + "\n")

    notice = open(copyright_path, encoding="utf-8").read()
    with open(out_notice, "w") as f:
        f.write("The search tables of the module (core/unicode_fold) are derived from the Unicode\n"
                "character database's UnicodeData.txt and CaseFolding.txt: each character's\n"
                "decomposition and case folding taken whole, and its combining class. They were\n"
                "modified for search as tools/gen_unicode_fold.py describes. The data's notice:\n\n")
        f.write(notice)


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    main(*sys.argv[1:])
