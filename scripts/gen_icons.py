#!/usr/bin/env python3
"""Generates lib/ZtLib/IconsTable.cpp, the table of the 100 built-in note icons.

The icon names and their order are stored in documents, so they must never
change; the pictures are simple 16x16 drawings made here from a few shapes.
Run from the repository root:  python3 scripts/gen_icons.py > lib/ZtLib/IconsTable.cpp
"""
import math
import sys

# Index i of this list is the icon's persistent index.
NAMES = [
    "blank", "folder", "help", "lock", "new_dir", "recycle", "clip", "star", "star_yellow", "flag_blue",
    "flag_green", "flag_red", "flag_pink", "flag_purple", "flag_orange", "flag_yellow", "bullet_black",
    "bullet_blue", "bullet_green", "bullet_orange", "bullet_pink", "bullet_purple", "bullet_red",
    "bullet_white", "bullet_yellow", "asterisk", "go_up", "go_down", "go_next", "go_previous", "binoculars",
    "film", "blog", "tag_markup", "edit", "basket", "bell", "bomb", "bookmark", "briefcase", "bug", "cake",
    "date", "car", "cards", "chart_bar", "chart_pie", "tick", "paste", "clock", "clock_red", "comments",
    "computer", "book_open", "error", "exclamation", "eye", "thumb_down", "thumb_up", "group", "heart",
    "hourglass", "house", "images", "picture", "lightbulb", "lightning", "link", "key", "wand", "zoom",
    "user_gray", "user", "user_orange", "user_suit", "user_green", "user_female", "user_edit",
    "status_online", "rosette", "coins", "money_yen", "money_pound", "money_euro", "money_dollar", "music",
    "painbrush", "paintcan", "palette", "pencil", "printer", "rainbow", "cart", "cancel", "sun", "wrench",
    "lorry", "tux", "compress", "cross",
]

COLOURS = {
    "black": "#202020", "blue": "#2F6FD0", "green": "#3A9A2A", "orange": "#F08A1C", "pink": "#F06CB0",
    "purple": "#8A4FC0", "red": "#D02A2A", "white": "#F4F4F4", "yellow": "#F4D02A", "gray": "#909090",
    "brown": "#8A5A2A", "dark": "#404040", "light": "#D8D8D8", "skin": "#F0C8A0", "gold": "#E0B020",
    "sky": "#9CC8F0",
}

PIXEL_CHARS = ".#abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"


class Canvas:
    def __init__(self):
        self.px = [[None] * 16 for _ in range(16)]

    def put(self, x, y, colour):
        if 0 <= x < 16 and 0 <= y < 16:
            self.px[y][x] = colour

    def rect(self, x0, y0, x1, y1, fill, outline=None):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                edge = x in (x0, x1) or y in (y0, y1)
                self.put(x, y, outline if (edge and outline) else fill)

    def disc(self, cx, cy, r, fill, outline=None):
        for y in range(16):
            for x in range(16):
                d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                if d <= r:
                    self.put(x, y, outline if (outline and d > r - 1.1) else fill)

    def ring(self, cx, cy, r, colour, width=1.2):
        for y in range(16):
            for x in range(16):
                if abs(math.hypot(x + 0.5 - cx, y + 0.5 - cy) - r) <= width / 2:
                    self.put(x, y, colour)

    def poly(self, pts, fill):
        for y in range(16):
            for x in range(16):
                if inside(pts, x + 0.5, y + 0.5):
                    self.put(x, y, fill)

    def line(self, x0, y0, x1, y1, colour, width=1.0):
        steps = int(max(abs(x1 - x0), abs(y1 - y0)) * 4) + 1
        for i in range(steps + 1):
            t = i / steps
            x, y = x0 + (x1 - x0) * t, y0 + (y1 - y0) * t
            for dy in range(-1, 2):
                for dx in range(-1, 2):
                    px, py = int(round(x)) + dx, int(round(y)) + dy
                    if math.hypot(px - x, py - y) <= width / 2:
                        self.put(px, py, colour)


def inside(pts, x, y):
    hit = False
    j = len(pts) - 1
    for i in range(len(pts)):
        xi, yi = pts[i]
        xj, yj = pts[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            hit = not hit
        j = i
    return hit


def star_points(cx, cy, r_out, r_in, n=5):
    pts = []
    for k in range(2 * n):
        r = r_out if k % 2 == 0 else r_in
        a = -math.pi / 2 + k * math.pi / n
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pts


def page(c, fill="#FFFFFF"):
    c.rect(2, 1, 13, 14, fill, "#707070")


def folder(c, colour="#F0C040"):
    c.rect(1, 3, 6, 5, colour, "#A07818")
    c.rect(1, 5, 14, 13, colour, "#A07818")


def flag(c, colour):
    c.line(3, 1, 3, 14, "#604020")
    c.poly([(4, 2), (13, 2), (11, 5), (13, 8), (4, 8)], colour)


def bullet(c, colour):
    c.disc(8, 8, 4.5, colour, "#303030" if colour != COLOURS["black"] else None)
    c.put(6, 6, "#FFFFFF")


def person(c, shirt, head=COLOURS["skin"], x=8.0, scale=1.0):
    c.disc(x, 5, 3 * scale, head, "#805030")
    c.poly([(x - 5 * scale, 15), (x - 4 * scale, 10), (x + 4 * scale, 10), (x + 5 * scale, 15)], shirt)


def arrow(c, direction, colour=COLOURS["green"]):
    shape = [(8, 2), (14, 8), (10.5, 8), (10.5, 14), (5.5, 14), (5.5, 8), (2, 8)]
    rot = {"up": lambda p: p, "down": lambda p: (p[0], 16 - p[1]),
           "next": lambda p: (16 - p[1], p[0]), "previous": lambda p: (p[1], p[0])}[direction]
    c.poly([rot(p) for p in shape], colour)


def coin(c, symbol_colour, cx=8, cy=8):
    c.disc(cx, cy, 6, COLOURS["gold"], "#906810")
    c.line(cx, cy - 3, cx, cy + 3, symbol_colour, 1.2)
    c.line(cx - 2, cy, cx + 2, cy, symbol_colour, 1.0)


def clock(c, face):
    c.disc(8, 8, 7, face, "#404040")
    c.line(8, 8, 8, 3.5, "#202020")
    c.line(8, 8, 11, 9, "#202020")


def draw(name):
    c = Canvas()
    parts = name.split("_")
    colour = COLOURS.get(parts[-1])
    if name == "blank":
        # Eleven colours on purpose: a plain page in shades of grey.
        shades = ["#FFFFFF", "#FAFAFA", "#F4F4F4", "#EEEEEE", "#E8E8E8", "#E2E2E2", "#DCDCDC", "#D6D6D6", "#D0D0D0"]
        c.rect(2, 1, 13, 14, None, "#707070")
        for y in range(2, 14):
            for x in range(3, 13):
                c.put(x, y, shades[(y - 2) * len(shades) // 12])
    elif name == "folder":
        folder(c)
    elif name == "new_dir":
        folder(c)
        c.poly(star_points(12, 4, 4, 1.8), COLOURS["yellow"])
    elif name == "help":
        c.disc(8, 8, 7, COLOURS["blue"])
        c.ring(8, 6, 2.3, "#FFFFFF", 1.6)
        c.rect(5, 5, 8, 8, COLOURS["blue"])
        c.rect(7, 9, 8, 10, "#FFFFFF")
        c.rect(7, 12, 8, 13, "#FFFFFF")
    elif name in ("lock", "key"):
        if name == "lock":
            c.ring(8, 6, 3.5, "#808080", 1.5)
            c.rect(3, 7, 12, 14, COLOURS["gold"], "#906810")
        else:
            c.ring(5, 8, 3, COLOURS["gold"], 2)
            c.line(8, 8, 15, 8, COLOURS["gold"], 2)
            c.line(13, 8, 13, 11, COLOURS["gold"], 1.5)
    elif name == "recycle":
        c.poly([(8, 1), (15, 14), (1, 14)], COLOURS["green"])
        c.poly([(8, 5), (12, 12), (4, 12)], "#FFFFFF")
    elif name == "clip":
        c.ring(8, 5, 3, "#808080")
        c.ring(8, 11, 3, "#808080")
        c.rect(5, 5, 5, 11, "#808080")
        for y in (4, 10):
            c.put(5, y, "#C8C8C8")
            c.put(10, y + 1, "#C8C8C8")
    elif parts[0] == "star":
        c.poly(star_points(8, 8.5, 7.5, 3), colour or "#C0C0C0")
    elif parts[0] == "flag":
        flag(c, colour)
    elif parts[0] == "bullet":
        bullet(c, colour)
    elif name == "asterisk":
        for a in range(3):
            ang = a * math.pi / 3
            c.line(8 - 6 * math.cos(ang), 8 - 6 * math.sin(ang), 8 + 6 * math.cos(ang),
                   8 + 6 * math.sin(ang), COLOURS["orange"], 2.0)
    elif parts[0] == "go":
        arrow(c, parts[1])
    elif name == "binoculars":
        c.disc(4.5, 10, 3.5, COLOURS["dark"])
        c.disc(11.5, 10, 3.5, COLOURS["dark"])
        c.rect(6, 4, 10, 8, COLOURS["dark"])
    elif name == "film":
        c.rect(2, 0, 13, 15, COLOURS["dark"])
        for y in range(1, 15, 3):
            c.put(3, y, "#FFFFFF")
            c.put(12, y, "#FFFFFF")
        c.rect(5, 2, 10, 6, COLOURS["sky"])
        c.rect(5, 9, 10, 13, COLOURS["sky"])
    elif name in ("blog", "edit", "paste", "date", "cards", "error", "comments", "book_open", "printer"):
        if name == "book_open":
            c.poly([(0, 2), (8, 4), (16, 2), (16, 14), (8, 16), (0, 14)], COLOURS["blue"])
            c.poly([(1, 3), (8, 5), (15, 3), (15, 13), (8, 15), (1, 13)], "#FFFFFF")
            c.line(8, 5, 8, 15, COLOURS["brown"])
        elif name == "comments":
            c.rect(1, 2, 12, 9, COLOURS["sky"], COLOURS["blue"])
            c.poly([(3, 9), (6, 9), (3, 13)], COLOURS["blue"])
            c.rect(6, 7, 15, 13, "#FFFFFF", COLOURS["blue"])
        elif name == "printer":
            c.rect(4, 1, 11, 6, "#FFFFFF", "#707070")
            c.rect(1, 6, 14, 11, COLOURS["light"], COLOURS["dark"])
            c.rect(4, 10, 11, 14, "#FFFFFF", "#707070")
        else:
            page(c)
            if name == "paste":
                c.rect(2, 1, 13, 14, COLOURS["brown"])
                c.rect(4, 4, 11, 14, "#FFFFFF", "#707070")
                c.rect(6, 0, 9, 2, "#808080")
            if name == "date":
                c.rect(2, 1, 13, 4, COLOURS["red"])
            if name == "cards":
                c.rect(5, 3, 15, 15, "#FFFFFF", "#707070")
                c.poly([(10, 6), (13, 9), (10, 12), (7, 9)], COLOURS["red"])
            for y in (5, 7, 9, 11):
                if name not in ("cards", "error"):
                    c.line(4, y, 11, y, "#A0A0A0")
            if name == "error":
                c.disc(8, 8, 5, COLOURS["red"])
                c.line(6, 6, 10, 10, "#FFFFFF", 1.3)
                c.line(10, 6, 6, 10, "#FFFFFF", 1.3)
            if name in ("blog", "edit"):
                c.line(13, 2, 6, 11, COLOURS["orange"], 2)
    elif name == "tag_markup":
        c.poly([(1, 8), (6, 3), (15, 3), (15, 13), (6, 13)], COLOURS["orange"])
        c.disc(5, 8, 1.2, "#FFFFFF")
    elif name in ("basket", "cart"):
        c.poly([(1, 5), (15, 5), (13, 12), (3, 12)], COLOURS["brown"] if name == "basket" else COLOURS["gray"])
        c.ring(8, 5, 4, COLOURS["dark"], 1) if name == "basket" else None
        c.disc(4.5, 14, 1.5, COLOURS["dark"])
        c.disc(11.5, 14, 1.5, COLOURS["dark"])
    elif name == "bell":
        c.poly([(8, 1), (12, 4), (13, 12), (3, 12), (4, 4)], COLOURS["gold"])
        c.disc(8, 13.5, 1.8, COLOURS["brown"])
    elif name == "bomb":
        c.disc(7, 9.5, 5.5, COLOURS["black"])
        c.line(10, 5, 13, 2, COLOURS["brown"])
        c.put(14, 1, COLOURS["orange"])
    elif name == "bookmark":
        c.poly([(4, 1), (12, 1), (12, 15), (8, 11), (4, 15)], COLOURS["blue"])
    elif name == "briefcase":
        c.rect(1, 5, 14, 14, COLOURS["brown"], "#503010")
        c.rect(5, 2, 10, 5, None, "#503010")
    elif name == "bug":
        c.disc(8, 9, 5, COLOURS["red"])
        c.disc(8, 4, 2.5, COLOURS["black"])
        c.line(8, 5, 8, 14, COLOURS["black"])
        for y in (7, 10, 13):
            c.line(1, y, 15, y, COLOURS["black"], 0.8)
        c.disc(8, 9, 4, COLOURS["red"])
        c.line(8, 6, 8, 14, COLOURS["black"])
    elif name == "cake":
        c.rect(2, 8, 13, 14, COLOURS["pink"], COLOURS["brown"])
        c.rect(2, 8, 13, 9, "#FFFFFF")
        for x in (4, 8, 11):
            c.line(x, 4, x, 7, COLOURS["yellow"])
            c.put(x, 3, COLOURS["orange"])
    elif name in ("car", "lorry"):
        body = COLOURS["red"] if name == "car" else COLOURS["blue"]
        if name == "car":
            c.poly([(4, 4), (11, 4), (13, 8), (3, 8)], COLOURS["sky"])
            c.rect(1, 8, 14, 12, body)
        else:
            c.rect(1, 3, 10, 11, COLOURS["light"], COLOURS["gray"])
            c.rect(11, 6, 14, 11, body)
        c.disc(4, 12.5, 2, COLOURS["black"])
        c.disc(12, 12.5, 2, COLOURS["black"])
    elif name == "chart_bar":
        c.rect(2, 8, 4, 14, COLOURS["blue"])
        c.rect(6, 4, 8, 14, COLOURS["green"])
        c.rect(10, 10, 12, 14, COLOURS["red"])
        c.line(1, 15, 15, 15, COLOURS["dark"])
    elif name == "chart_pie":
        c.disc(8, 8, 7, COLOURS["blue"])
        c.poly([(8, 8), (8, 0), (16, 0), (16, 8)], COLOURS["red"])
        c.ring(8, 8, 7.5, COLOURS["dark"], 0.8)
        for y in range(16):
            for x in range(16):
                if math.hypot(x + 0.5 - 8, y + 0.5 - 8) > 7:
                    c.px[y][x] = None
    elif name == "tick":
        c.line(2, 8, 6, 12, COLOURS["green"], 2.5)
        c.line(6, 12, 14, 3, COLOURS["green"], 2.5)
    elif name in ("clock", "clock_red"):
        clock(c, "#FFFFFF" if name == "clock" else COLOURS["red"])
    elif name == "computer":
        c.rect(1, 1, 14, 11, COLOURS["sky"], COLOURS["dark"])
        c.rect(5, 12, 10, 14, COLOURS["gray"])
    elif name == "exclamation":
        c.poly([(8, 1), (15, 14), (1, 14)], COLOURS["yellow"])
        c.rect(7, 5, 8, 10, COLOURS["black"])
        c.rect(7, 12, 8, 13, COLOURS["black"])
    elif name == "eye":
        c.poly([(0, 8), (5, 3), (11, 3), (16, 8), (11, 13), (5, 13)], COLOURS["dark"])
        c.poly([(1, 8), (5, 4), (11, 4), (15, 8), (11, 12), (5, 12)], "#FFFFFF")
        c.disc(8, 8, 3, COLOURS["blue"])
        c.disc(8, 8, 1.3, COLOURS["black"])
    elif name in ("thumb_up", "thumb_down"):
        shape = [(2, 7), (5, 7), (8, 1), (10, 2), (9, 6), (14, 6), (14, 14), (2, 14)]
        if name == "thumb_down":
            shape = [(x, 16 - y) for x, y in shape]
        c.poly(shape, COLOURS["skin"] if name == "thumb_up" else COLOURS["orange"])
    elif name == "group":
        person(c, COLOURS["green"], x=5, scale=0.75)
        person(c, COLOURS["blue"], x=11, scale=0.75)
    elif name == "heart":
        c.disc(5, 6, 3.5, COLOURS["red"])
        c.disc(11, 6, 3.5, COLOURS["red"])
        c.poly([(1.7, 7), (14.3, 7), (8, 14.5)], COLOURS["red"])
    elif name == "hourglass":
        c.poly([(3, 1), (13, 1), (8, 8)], COLOURS["gold"])
        c.poly([(8, 8), (13, 15), (3, 15)], COLOURS["gold"])
        c.line(3, 1, 13, 1, COLOURS["brown"])
        c.line(3, 15, 13, 15, COLOURS["brown"])
    elif name == "house":
        c.poly([(8, 1), (15, 8), (1, 8)], COLOURS["red"])
        c.rect(3, 8, 12, 14, "#F0E0C0", COLOURS["brown"])
        c.rect(7, 10, 9, 14, COLOURS["brown"])
    elif name in ("images", "picture"):
        if name == "images":
            c.rect(4, 1, 15, 10, "#FFFFFF", COLOURS["gray"])
        c.rect(1, 4, 12, 14, COLOURS["sky"], COLOURS["gray"])
        c.poly([(2, 13), (6, 8), (9, 11), (11, 9), (11, 13)], COLOURS["green"])
        c.disc(9, 7, 1.3, COLOURS["yellow"])
    elif name == "lightbulb":
        c.disc(8, 6, 5, COLOURS["yellow"], COLOURS["gold"])
        c.rect(6, 11, 9, 14, COLOURS["gray"])
    elif name == "lightning":
        c.poly([(10, 0), (3, 9), (8, 9), (5, 16), (13, 6), (8, 6)], COLOURS["yellow"])
    elif name == "link":
        c.ring(5, 10, 3, COLOURS["gray"], 1.6)
        c.ring(11, 6, 3, COLOURS["gray"], 1.6)
        c.line(6, 9, 10, 7, COLOURS["gray"], 1.4)
    elif name == "wand":
        c.line(2, 14, 11, 5, COLOURS["black"], 1.6)
        c.poly(star_points(12, 4, 4, 1.6), COLOURS["yellow"])
    elif name == "zoom":
        c.disc(6.5, 6.5, 5, COLOURS["sky"], COLOURS["dark"])
        c.line(10, 10, 14.5, 14.5, COLOURS["brown"], 2.2)
    elif parts[0] == "user":
        shirt = {"gray": COLOURS["gray"], "orange": COLOURS["orange"], "green": COLOURS["green"],
                 "suit": COLOURS["dark"], "female": COLOURS["pink"]}.get(parts[-1], COLOURS["blue"])
        person(c, shirt)
        if name == "user_edit":
            c.line(15, 8, 9, 14, COLOURS["orange"], 1.8)
    elif name == "status_online":
        person(c, COLOURS["green"])
        c.disc(13, 3, 2.5, COLOURS["green"])
    elif name == "rosette":
        c.poly([(5, 9), (8, 9), (6, 15), (4, 13)], COLOURS["red"])
        c.poly([(8, 9), (11, 9), (12, 13), (10, 15)], COLOURS["red"])
        c.disc(8, 6, 5, COLOURS["blue"], COLOURS["gold"])
    elif name == "coins":
        c.disc(6, 10, 4.5, COLOURS["gold"], "#906810")
        c.disc(10, 6, 4.5, COLOURS["gold"], "#906810")
    elif parts[0] == "money":
        coin(c, {"yen": COLOURS["red"], "pound": COLOURS["purple"], "euro": COLOURS["blue"],
                 "dollar": COLOURS["green"]}[parts[1]])
    elif name == "music":
        c.disc(4, 12, 2.5, COLOURS["black"])
        c.disc(12, 10, 2.5, COLOURS["black"])
        c.line(6, 12, 6, 2, COLOURS["black"], 1.2)
        c.line(14, 10, 14, 1, COLOURS["black"], 1.2)
        c.line(6, 2, 14, 1, COLOURS["black"], 1.6)
    elif name in ("painbrush", "pencil"):
        c.line(2, 14, 13, 3, COLOURS["brown"] if name == "painbrush" else COLOURS["yellow"], 2.4)
        c.line(2, 14, 4, 12, COLOURS["blue"] if name == "painbrush" else COLOURS["black"], 2.4)
    elif name == "paintcan":
        c.poly([(3, 5), (10, 2), (14, 9), (7, 13)], COLOURS["gray"])
        c.disc(3, 12, 2, COLOURS["red"])
    elif name == "palette":
        c.disc(8, 8, 7, "#E8C890", COLOURS["brown"])
        for (x, y, col) in ((5, 5, "red"), (9, 4, "blue"), (12, 7, "green"), (5, 10, "yellow")):
            c.disc(x, y, 1.3, COLOURS[col])
    elif name == "rainbow":
        for r, col in ((7, "red"), (5.8, "orange"), (4.6, "yellow"), (3.4, "green"), (2.2, "blue")):
            c.ring(8, 13, r, COLOURS[col], 1.3)
        for y in range(13, 16):
            for x in range(16):
                c.px[y][x] = None
    elif name == "cancel":
        c.disc(8, 8, 7, COLOURS["red"])
        c.line(4.5, 4.5, 11.5, 11.5, "#FFFFFF", 2)
        c.line(11.5, 4.5, 4.5, 11.5, "#FFFFFF", 2)
    elif name == "cross":
        c.line(3, 3, 13, 13, COLOURS["red"], 2.6)
        c.line(13, 3, 3, 13, COLOURS["red"], 2.6)
    elif name == "sun":
        for k in range(8):
            a = k * math.pi / 4
            c.line(8, 8, 8 + 7 * math.cos(a), 8 + 7 * math.sin(a), COLOURS["orange"], 1.2)
        c.disc(8, 8, 4, COLOURS["yellow"])
    elif name == "wrench":
        c.line(3, 13, 11, 5, COLOURS["gray"], 2.6)
        c.ring(11.5, 4.5, 3, COLOURS["gray"], 1.8)
    elif name == "tux":
        c.disc(8, 9, 6, COLOURS["black"])
        c.disc(8, 10, 4, "#FFFFFF")
        c.disc(8, 3.5, 3, COLOURS["black"])
        c.poly([(6.5, 5), (9.5, 5), (8, 7)], COLOURS["orange"])
        c.rect(4, 14, 6, 15, COLOURS["orange"])
        c.rect(10, 14, 12, 15, COLOURS["orange"])
    elif name == "compress":
        c.rect(2, 2, 13, 14, COLOURS["brown"], "#503010")
        for y in range(2, 14, 2):
            c.put(7, y, COLOURS["gray"])
            c.put(8, y + 1, COLOURS["gray"])
    else:
        raise SystemExit("no drawing for icon " + name)
    return c


def darker(colour):
    r, g, b = (int(colour[i:i + 2], 16) for i in (1, 3, 5))
    return "#%02X%02X%02X" % (r * 3 // 5, g * 3 // 5, b * 3 // 5)


def outline_flat(canvas):
    """A drawing of one colour gets a darker rim, so every icon has at least
    two colours besides the transparent one."""
    used = {col for row in canvas.px for col in row if col is not None}
    if len(used) != 1:
        return
    rim = darker(used.pop())
    px = canvas.px
    edge = [(x, y) for y in range(16) for x in range(16) if px[y][x] is not None and any(
        not (0 <= x + dx < 16 and 0 <= y + dy < 16) or px[y + dy][x + dx] is None
        for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))]
    for x, y in edge:
        px[y][x] = rim


def to_xpm(canvas, extra_colours=()):
    outline_flat(canvas)
    colours = []
    for row in canvas.px:
        for col in row:
            if col is not None and col not in colours:
                colours.append(col)
    for col in extra_colours:
        if col not in colours:
            colours.append(col)
    if len(PIXEL_CHARS) - 1 < len(colours):
        raise SystemExit("too many colours")
    code = {None: PIXEL_CHARS[0]}
    lines = []
    for i, col in enumerate(colours):
        code[col] = PIXEL_CHARS[i + 1]
    header = "16 16 %d 1" % (len(colours) + 1)
    lines.append(header)
    lines.append("%s c None" % PIXEL_CHARS[0])
    for col in colours:
        lines.append("%s c %s" % (code[col], col))
    for row in canvas.px:
        lines.append("".join(code[col] for col in row))
    return lines


def main():
    assert len(NAMES) == 100 and len(set(NAMES)) == 100
    out = sys.stdout
    out.write("// Generated by scripts/gen_icons.py; do not edit. To change an icon, edit the\n"
              "// script and run: python3 scripts/gen_icons.py > lib/ZtLib/IconsTable.cpp\n"
              "// The names and their order are stored in documents and must not change.\n"
              "#include \"Icons.h\"\n\nnamespace {\n\n")
    for i, name in enumerate(NAMES):
        lines = to_xpm(draw(name))
        out.write("const char* xpm_%s[] = {\n" % name)
        for line in lines:
            out.write("    \"%s\",\n" % line)
        out.write("};\n\n")
    out.write("}  // namespace\n\nconst InternalIconRow arIntIcons[] = {\n")
    for name in NAMES:
        out.write("    {\"%s\", xpm_%s},\n" % (name, name))
    out.write("};\n\nconst int nIntIconsCount = static_cast<int>(sizeof(arIntIcons) / sizeof(arIntIcons[0]));\n")


if __name__ == "__main__":
    main()
