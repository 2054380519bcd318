#!/usr/bin/env python3
"""Oracle of the TrueType subset test: fontTools reads a written font with its table checksums
checked and prints "cmap code glyph", "glyph index contours points", "name id text" and
"adjustment written expected" (the head's checkSumAdjustment, and 0xB1B0AFBA less the sum of the
file's words with it counted as 0)."""
import struct
import sys

from fontTools.ttLib import TTFont


def main():
    path = sys.argv[1]
    data = open(path, "rb").read()
    font = TTFont(path, checkChecksums=2, lazy=False)
    head = font.reader.tables["head"].offset + 8
    zeroed = data[:head] + b"\0" * 4 + data[head + 4:]
    zeroed += b"\0" * (-len(zeroed) % 4)
    total = sum(struct.unpack(">%dI" % (len(zeroed) // 4), zeroed))
    out = ["adjustment %d %d" % (font["head"].checkSumAdjustment, (0xB1B0AFBA - total) & 0xFFFFFFFF),
           "numGlyphs %d" % font["maxp"].numGlyphs]
    for code, name in sorted(font.getBestCmap().items()):
        out.append("cmap %d %d" % (code, font.getGlyphID(name)))
    glyf = font["glyf"]
    for i, name in enumerate(font.getGlyphOrder()):
        g = glyf[name]
        points = len(g.getCoordinates(glyf)[0]) if g.numberOfContours else 0
        out.append("glyph %d %d %d" % (i, g.numberOfContours, points))
    for rec in font["name"].names:
        if rec.nameID in (1, 4) and rec.platformID == 3:
            out.append("name %d %s" % (rec.nameID, rec.toUnicode()))
    print("\n".join(out))


main()
