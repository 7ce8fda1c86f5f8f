#!/usr/bin/python3
"""Writes the installer's logo: five level bars and the word GRAVELOX as outlines.

Usage: make-logo.py MONTSERRAT_LIGHT_TTF OUTPUT_SVG

The Light face comes from `npm pack @expo-google-fonts/montserrat@0.4.2`
(300Light/Montserrat_300Light.ttf). Needs Debian's python3-fonttools.
Run once; the SVG is committed.
"""

import sys

from fontTools.pens.svgPathPen import SVGPathPen
from fontTools.pens.transformPen import TransformPen
from fontTools.ttLib import TTFont

WORD = "GRAVELOX"
BAR_WIDTH = 3.1
BARS = [(2.4, 14, 26), (13.4, 7, 33), (24.4, 0, 40), (35.4, 14, 26), (46.4, 14, 26)]
BAR_FILL = "#D6A022"
TEXT_FILL = "#D0CCB8"
CAP_TOP, BASELINE = 8.0, 32.0  # the capitals span the middle of the tallest bar
TEXT_RIGHT = 276.0
TRACKING = 0.08  # extra space between letters, in cap heights


def fmt(v):
    s = f"{v:.2f}".rstrip("0").rstrip(".")
    return "0" if s in ("-0", "") else s


def word_paths(font):
    glyphs = font.getGlyphSet()
    cmap = font.getBestCmap()
    cap_height = font["OS/2"].sCapHeight
    scale = (BASELINE - CAP_TOP) / cap_height
    names = [cmap[ord(c)] for c in WORD]

    # Right edge of the last outline, in font units from the first pen position.
    advance = 0.0
    pens = []
    for i, name in enumerate(names):
        pens.append(advance)
        advance += glyphs[name].width + TRACKING * cap_height
    last = names[-1]
    glyf = font["glyf"][last]
    last_right = pens[-1] + glyf.xMax
    origin = TEXT_RIGHT - last_right * scale

    paths = []
    for x, name in zip(pens, names):
        svg = SVGPathPen(glyphs, ntos=fmt)
        # Font units grow upwards; SVG grows downwards.
        pen = TransformPen(svg, (scale, 0, 0, -scale, origin + x * scale, BASELINE))
        glyphs[name].draw(pen)
        paths.append(svg.getCommands())
    return paths


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    font = TTFont(sys.argv[1])
    out = ['<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 -1 279 42">']
    r = BAR_WIDTH / 2
    for cx, top, bottom in BARS:
        out.append(
            f'<rect x="{fmt(cx - r)}" y="{fmt(top)}" width="{fmt(BAR_WIDTH)}" '
            f'height="{fmt(bottom - top)}" rx="{fmt(r)}" fill="{BAR_FILL}"/>'
        )
    out.append(f'<path fill="{TEXT_FILL}" d="{" ".join(word_paths(font))}"/>')
    out.append("</svg>")
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
