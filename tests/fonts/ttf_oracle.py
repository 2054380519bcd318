#!/usr/bin/env python3
"""Oracle of the TrueType reader test: fontTools' view of one face of a font file, printed as
lines "key value ..." (sizes in thousandths of an em truncated toward zero, as the reader
scales them)."""
import sys

from fontTools.ttLib import TTFont


def scale(v, upem):
    q = abs(v) * 1000 // upem
    return q if v >= 0 else -q


def main():
    path, index = sys.argv[1], int(sys.argv[2])
    font = TTFont(path, fontNumber=index, lazy=False)
    upem = font["head"].unitsPerEm
    head, hhea = font["head"], font["hhea"]
    order = font.getGlyphOrder()
    gid = {name: i for i, name in enumerate(order)}
    out = []
    out.append("numGlyphs %d" % font["maxp"].numGlyphs)
    out.append("unitsPerEm %d" % upem)
    out.append("indexToLocFormat %d" % head.indexToLocFormat)
    out.append("box %d %d %d %d" % tuple(scale(v, upem) for v in (head.xMin, head.yMin, head.xMax, head.yMax)))
    out.append("ascent %d" % scale(hhea.ascent, upem))
    out.append("descent %d" % scale(hhea.descent, upem))
    out.append("lineGap %d" % (0 if hhea.lineGap < 0 else scale(hhea.lineGap, upem)))
    out.append("numberOfHMetrics %d" % hhea.numberOfHMetrics)
    if "OS/2" in font:
        os2 = font["OS/2"]
        out.append("win %d %d" % (scale(os2.usWinAscent, upem), scale(os2.usWinDescent, upem)))
    hmtx = font["hmtx"].metrics
    for i, name in enumerate(order):
        adv, lsb = hmtx[name]
        out.append("hmtx %d %d %d" % (i, adv, lsb))
    out.append("missingWidth %d" % (hmtx[order[0]][0] * 1000 // upem))
    if "loca" in font:
        loca = font["loca"]
        for i in range(len(loca)):
            out.append("loca %d %d" % (i, loca[i]))
    sub = font["cmap"].getcmap(3, 1)
    if sub is not None:
        for code, name in sorted(sub.cmap.items()):
            out.append("cmap %d %d" % (code, gid[name]))
    sub32 = font["cmap"].getcmap(3, 10)
    if sub32 is not None and sub32.format == 12:
        for code, name in sorted(sub32.cmap.items()):
            if code > 0xFFFF:
                out.append("cmap32 %d %d" % (code, gid[name]))
    names = font["name"]
    ps = names.getName(6, 1, 0) or names.getName(6, 3, 1, 1033)
    sub_family = names.getName(2, 1, 0) or names.getName(2, 3, 1, 1033)
    out.append("psName %s" % ps.toUnicode())
    out.append("subfamily %s" % sub_family.toUnicode())
    if "glyf" in font and sub is not None:
        glyf = font["glyf"]
        cmap = font["cmap"].getcmap(3, 1).cmap
        for key, code in (("capHeight", 72), ("xHeight", 120)):
            g = glyf[cmap[code]] if code in cmap else None
            out.append("%s %d" % (key, scale(g.yMax, upem) if g is not None and g.numberOfContours else 0))
    print("\n".join(out))


main()
