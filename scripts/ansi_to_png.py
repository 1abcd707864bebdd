#!/usr/bin/env python3
"""Renders a terminal screen captured with its escapes (tmux capture-pane -p -e) to a PNG.

    ansi_to_png.py OUT.png COLUMNS ROWS < capture.txt

Each cell is drawn at its place in DejaVu Sans Mono through ImageMagick's drawing language;
full and light shade blocks are drawn as rectangles so the strip keeps its exact colours.
"""
import re
import subprocess
import sys
import tempfile
import unicodedata

CELL_W, CELL_H, FONT_SIZE, PAD = 9, 18, 14.5, 12
BACKGROUND, FOREGROUND = (0x1c, 0x1e, 0x24), (0xd8, 0xdb, 0xe0)
ANSI16 = [(0, 0, 0), (205, 49, 49), (13, 188, 121), (229, 229, 16), (36, 114, 200),
          (188, 63, 188), (17, 168, 205), (229, 229, 229), (102, 102, 102), (241, 76, 76),
          (35, 209, 139), (245, 245, 67), (59, 142, 234), (214, 112, 214), (41, 184, 219),
          (255, 255, 255)]


def palette(n):
    if n < 16:
        return ANSI16[n]
    if n < 232:
        n -= 16
        level = [0, 95, 135, 175, 215, 255]
        return (level[n // 36], level[(n // 6) % 6], level[n % 6])
    grey = 8 + 10 * (n - 232)
    return (grey, grey, grey)


def width(ch):
    if unicodedata.combining(ch):
        return 0
    return 2 if unicodedata.east_asian_width(ch) in "WF" else 1


def cells(text, columns, rows):
    """The screen as rows of (character, fg, bg, bold, reverse, dim) cells."""
    screen = []
    fg = bg = None
    bold = reverse = dim = False
    for line in text.split("\n")[:rows]:
        row = []
        for token in re.split(r"(\x1b\[[0-9;]*m)", line):
            if token.startswith("\x1b["):
                params = [int(p) if p else 0 for p in token[2:-1].split(";")]
                i = 0
                while i < len(params):
                    p = params[i]
                    if p == 0:
                        fg = bg = None
                        bold = reverse = dim = False
                    elif p == 1:
                        bold = True
                    elif p == 2:
                        dim = True
                    elif p == 7:
                        reverse = True
                    elif p == 22:
                        bold = dim = False
                    elif p == 27:
                        reverse = False
                    elif 30 <= p <= 37 or 90 <= p <= 97:
                        fg = palette(p - 30 if p < 90 else p - 82)
                    elif 40 <= p <= 47 or 100 <= p <= 107:
                        bg = palette(p - 40 if p < 100 else p - 92)
                    elif p in (38, 48) and i + 1 < len(params):
                        if params[i + 1] == 5 and i + 2 < len(params):
                            colour = palette(params[i + 2])
                            i += 2
                        elif params[i + 1] == 2 and i + 4 < len(params):
                            colour = tuple(params[i + 2:i + 5])
                            i += 4
                        else:
                            colour = None
                        if p == 38:
                            fg = colour
                        else:
                            bg = colour
                    elif p == 39:
                        fg = None
                    elif p == 49:
                        bg = None
                    i += 1
                continue
            for ch in token:
                w = width(ch)
                if w == 0 and row:
                    row[-1] = (row[-1][0] + ch,) + row[-1][1:]
                    continue
                row.append((ch, fg, bg, bold, reverse, dim))
                if w == 2:
                    row.append(("", fg, bg, bold, reverse, dim))
        screen.append(row[:columns])
    return screen


def hexof(c):
    return "#%02x%02x%02x" % c


def mix(a, b, t):
    return tuple(round(x * (1 - t) + y * t) for x, y in zip(a, b))


def main():
    out, columns, rows = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    screen = cells(sys.stdin.read(), columns, rows)
    w, h = columns * CELL_W + 2 * PAD, rows * CELL_H + 2 * PAD
    draw = ["viewbox 0 0 %d %d" % (w, h), "fill %s" % hexof(BACKGROUND),
            "rectangle 0,0 %d,%d" % (w, h), "font-size %s" % FONT_SIZE]
    for y, row in enumerate(screen):
        for x, (ch, fg, bg, bold, reverse, dim) in enumerate(row):
            ink, paper = fg or FOREGROUND, bg or BACKGROUND
            if reverse:
                ink, paper = paper, ink
            if dim:
                ink = mix(ink, paper, 0.45)
            x0, y0 = PAD + x * CELL_W, PAD + y * CELL_H
            if paper != BACKGROUND:
                draw.append("fill %s" % hexof(paper))
                draw.append("rectangle %d,%d %d,%d" % (x0, y0, x0 + CELL_W, y0 + CELL_H))
            if ch in ("\u2588", "\u2591"):
                colour = ink if ch == "\u2588" else mix(ink, paper, 0.7)
                draw.append("fill %s" % hexof(colour))
                draw.append("rectangle %d,%d %d,%d" % (x0, y0 + 1, x0 + CELL_W, y0 + CELL_H - 1))
                continue
            if not ch.strip():
                continue
            draw.append("font %s" % ("DejaVu-Sans-Mono-Bold" if bold else "DejaVu-Sans-Mono"))
            draw.append("fill %s" % hexof(ink))
            text = ch.replace("\\", "\\\\").replace("'", "\\'")
            draw.append("text %d,%d '%s'" % (x0, y0 + CELL_H - 5, text))
    with tempfile.NamedTemporaryFile("w", suffix=".mvg", encoding="utf-8") as mvg:
        mvg.write("\n".join(draw) + "\n")
        mvg.flush()
        subprocess.run(["convert", "-size", "%dx%d" % (w, h), "mvg:" + mvg.name, out],
                       check=True)


if __name__ == "__main__":
    main()
