#!/usr/bin/env python3
"""Adds the symbols the editor draws that the web packages leave out.

The packages carry the Latin subset only; the editor also draws an infinity sign (an empty
loudness reading), the up-down and left-right arrows (the analyser's help line) and thin spaces
(the limiter's monitor row). This draws those glyphs from the font's own metrics, in a stroke that
matches the face, and maps them in every Unicode cmap subtable. A glyph the font already has is
left as it is.

usage: add_glyphs.py FILE.ttf STROKE
"""
import math
import sys

from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont


def ellipse(cx, cy, rx, ry, clockwise, steps=40):
    points = []
    for i in range(steps):
        a = 2.0 * math.pi * i / steps
        a = -a if clockwise else a
        points.append((round(cx + rx * math.cos(a)), round(cy + ry * math.sin(a))))
    return points


def polygon(pen, points):
    pen.moveTo(points[0])
    for p in points[1:]:
        pen.lineTo(p)
    pen.closePath()


def clockwise(points):
    area = 0
    for (x0, y0), (x1, y1) in zip(points, points[1:] + points[:1]):
        area += x0 * y1 - x1 * y0
    return points if area < 0 else list(reversed(points))


def infinity(pen, advance, axis, stroke):
    # Two rings that overlap where the loops cross; non-zero filling joins them.
    width = min(advance * 0.92, axis * 2.9)
    ring = width / 2.0 + stroke * 0.25
    rx, ry = ring / 2.0, axis * 0.42
    left = (advance - width) / 2.0
    for cx in (left + rx, left + width - rx):
        polygon(pen, ellipse(cx, axis, rx, ry, True))
        polygon(pen, ellipse(cx, axis, max(rx - stroke, 1), max(ry - stroke, 1), False))


def arrow(pen, length, stroke, head, origin, vertical):
    # A shaft with a head at each end, laid along x, then turned if vertical.
    half = stroke / 2.0
    shaft = [(head * 0.8, -half), (length - head * 0.8, -half), (length - head * 0.8, half), (head * 0.8, half)]
    heads = [[(0, 0), (head, -head * 0.8), (head, head * 0.8)],
             [(length, 0), (length - head, head * 0.8), (length - head, -head * 0.8)]]
    ox, oy = origin
    for shape in [shaft] + heads:
        pts = [(round(ox + (y if vertical else x)), round(oy + (x if vertical else y))) for x, y in shape]
        polygon(pen, clockwise(pts))


def main():
    path, stroke = sys.argv[1], float(sys.argv[2])
    font = TTFont(path)
    cmap = font.getBestCmap()
    upm = font["head"].unitsPerEm
    monospaced = font["post"].isFixedPitch != 0 or len({font["hmtx"][g][0] for g in (cmap[0x30], cmap[0x69], cmap[0x4D])}) == 1
    mono_advance = font["hmtx"][cmap[0x30]][0]
    cap = getattr(font["OS/2"], "sCapHeight", 0) or int(upm * 0.7)
    axis = cap / 2.0 - stroke * 0.1

    def advance(proportional):
        return mono_advance if monospaced else proportional

    def draw_infinity(pen, adv):
        infinity(pen, adv, axis, stroke)

    def draw_lr(pen, adv):
        arrow(pen, adv - 2 * upm * 0.05, stroke, upm * 0.2, (upm * 0.05, axis), False)

    def draw_ud(pen, adv):
        arrow(pen, cap + upm * 0.12, stroke, upm * 0.2, (adv / 2.0, -upm * 0.06), True)

    wanted = [
        (0x221E, "infinity", advance(int(upm * 0.82)), draw_infinity),
        (0x2194, "arrowboth", advance(int(upm * 0.78)), draw_lr),
        (0x2195, "arrowupdn", advance(int(upm * 0.5)), draw_ud),
        (0x2009, "uni2009", advance(int(upm * 0.16)), None),
    ]
    order = list(font.getGlyphOrder())
    added = []
    for code, name, adv, draw in wanted:
        if code in cmap:
            continue
        pen = TTGlyphPen(None)
        if draw is not None:
            draw(pen, adv)
        glyph = pen.glyph()
        if name in order:
            name = name + ".k"
        order.append(name)
        font["glyf"].glyphs[name] = glyph
        glyph.recalcBounds(font["glyf"])
        font["hmtx"].metrics[name] = (adv, getattr(glyph, "xMin", 0))
        added.append((code, name))
    font.setGlyphOrder(order)
    font["glyf"].glyphOrder = order
    for table in font["cmap"].tables:
        if table.isUnicode():
            for code, name in added:
                if code <= 0xFFFF or table.format in (12, 13):
                    table.cmap[code] = name
    font["maxp"].numGlyphs = len(order)
    font.save(path)
    print(path, "added", ", ".join("U+%04X" % c for c, _ in added) or "nothing")


if __name__ == "__main__":
    main()
