#!/usr/bin/env python3
"""Draws the southern sea inset that stands beside the machine-room map (artwork "SouthSea", 42 x 69) from
the same Digital Chart of the World data as mapgen.py (/usr/share/gmt-dcw/dcw-gmt.nc, LGPL-3+).

The inset shows the sea between about 108 and 121.8 E, from 2.5 N up to the south coast of the mainland:
the country's land (mainland coast, Hainan, Taiwan, the island groups the data holds) in the map's land
colour, the neighbouring countries' land in a dimmer tone, island groups the data leaves out as dots at
their public coordinates, all in a thin frame on the page's dark background. Nothing is drawn at sea
besides the islands.

Projection: Albers equal-area conic with the map's standard parallels (25 N, 47 N), centred on the
inset's own meridian so that the inset stands upright.

Needs: python3 (standard library) and ncdump (Debian package netcdf-bin). Usage:
  tools/mapgen/southsea.py [--dcw /usr/share/gmt-dcw/dcw-gmt.nc] [--out FILE]
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mapgen  # noqa: E402  (same folder: the projection, the reader and the simplification)

WIDTH, HEIGHT = 42, 69          # the artwork's size (one unit is one device-independent pixel)
INNER = (1.0, 1.0, 41.0, 68.0)  # inside the 1-unit frame: x0, y0, x1, y1
WEST, EAST, SOUTH = 108.0, 121.8, 2.5
MERIDIAN = (WEST + EAST) / 2

# Colours of the map page: its background, the land of the country map, a dimmer tone for the neighbours.
SEA = "#1f2027"
LAND = "#373e58"
NEIGHBOUR = "#2a2d3b"
ISLAND = "#8d96bd"
FRAME = "#5d6585"

HOME = ["CN", "TW"]
NEIGHBOURS = ["VN", "LA", "KH", "TH", "MY", "BN", "ID", "PH"]

# Islands and reefs the data does not hold (public latitude/longitude): name, longitude, latitude.
EXTRA_ISLANDS = [
    ("Dongsha Island", 116.72, 20.70),
    ("Huangyan Island", 117.76, 15.15),
    ("Zhongye Island", 114.28, 11.05),
    ("Nanzi Island", 114.22, 11.43),
    ("Zhubi Reef", 114.08, 10.92),
    ("Taiping Island", 114.37, 10.38),
    ("Mahuan Island", 115.80, 10.73),
    ("Meiji Reef", 115.53, 9.90),
    ("Yongshu Reef", 112.89, 9.55),
    ("Nanwei Island", 111.92, 8.65),
    ("Danwan Reef", 113.84, 7.38),
]

TOLERANCE = 0.06    # units of the outline simplification
MIN_AREA = 0.35     # square units; smaller rings of the country become dots, smaller neighbours are left out
DOT_RADIUS = 0.7
DOT_SPACING = 1.6   # dots closer than this to one already drawn are merged into it
ISLAND_NORTH = 21.5  # degrees; rings of the country too small to draw become dots only south of this
OFFSHORE = 2.0      # islets closer than this to a drawn coast belong to that coast and get no dot


def project(lon, lat):
    return mapgen.albers(lon, lat, lon0=MERIDIAN)


class Placement:
    """Fits the inset's width (WEST..EAST along its southern edge) into the frame, SOUTH at the bottom."""

    def __init__(self):
        (xw, yb), (xe, _) = project(WEST, SOUTH), project(EAST, SOUTH)
        self.scale = (INNER[2] - INNER[0]) / (xe - xw)
        self.x0, self.y0 = xw, yb

    def __call__(self, lon, lat):
        x, y = project(lon, lat)
        return INNER[0] + (x - self.x0) * self.scale, INNER[3] - (y - self.y0) * self.scale


def clip(points, box):
    """Sutherland-Hodgman clipping of a closed ring (first point not repeated) to an axis-aligned box."""
    x0, y0, x1, y1 = box
    edges = [
        (lambda p: p[0] >= x0, lambda a, b: (x0, a[1] + (b[1] - a[1]) * (x0 - a[0]) / (b[0] - a[0]))),
        (lambda p: p[0] <= x1, lambda a, b: (x1, a[1] + (b[1] - a[1]) * (x1 - a[0]) / (b[0] - a[0]))),
        (lambda p: p[1] >= y0, lambda a, b: (a[0] + (b[0] - a[0]) * (y0 - a[1]) / (b[1] - a[1]), y0)),
        (lambda p: p[1] <= y1, lambda a, b: (a[0] + (b[0] - a[0]) * (y1 - a[1]) / (b[1] - a[1]), y1)),
    ]
    for inside, cross in edges:
        if not points:
            break
        out = []
        prev = points[-1]
        for cur in points:
            if inside(cur):
                if not inside(prev):
                    out.append(cross(prev, cur))
                out.append(cur)
            elif inside(prev):
                out.append(cross(prev, cur))
            prev = cur
        points = out
    return points


def path_data(ring_list):
    parts = []
    for ring in ring_list:
        parts.append("M" + "L".join("%s %s" % (fmt(x), fmt(y)) for x, y in ring) + "Z")
    return "".join(parts)


def fmt(v):
    s = "%.2f" % v
    s = s.rstrip("0").rstrip(".")
    return "0" if s in ("-0", "") else s


def shapes(dcw, codes, place):
    """The codes' rings inside the inset: (outlines, centres of the rings too small to draw)."""
    outlines, small = [], []
    for code in codes:
        for ring in mapgen.rings(dcw, code):
            lons = [lon for lon, _ in ring]
            lats = [lat for _, lat in ring]
            if max(lons) < WEST - 5 or min(lons) > EAST + 5 or max(lats) < SOUTH - 5 or min(lats) > 35:
                continue
            pts = [place(lon, lat) for lon, lat in ring]
            if pts[0] == pts[-1]:
                pts = pts[:-1]
            cut = clip(pts, INNER)
            if len(cut) < 3:
                continue
            a = mapgen.area(cut)
            if a < MIN_AREA:
                if min(lats) > ISLAND_NORTH:
                    continue  # coastal islets further north belong to the coast, not to the sea's island groups
                cx = sum(x for x, _ in cut) / len(cut)
                cy = sum(y for _, y in cut) / len(cut)
                small.append((cx, cy))
                continue
            closed = mapgen.simplify(cut + cut[:1], TOLERANCE)
            if len(closed) >= 4:
                outlines.append(closed[:-1])
    return outlines, small


def distance_to_ring(p, ring):
    px, py = p
    best = float("inf")
    for (ax, ay), (bx, by) in zip(ring, ring[1:] + ring[:1]):
        dx, dy = bx - ax, by - ay
        t = 0.0 if not (dx or dy) else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
        best = min(best, math.hypot(px - ax - t * dx, py - ay - t * dy))
    return best


def dots(points, coasts):
    kept = []
    for x, y in points:
        if x < INNER[0] + DOT_RADIUS or x > INNER[2] - DOT_RADIUS or y < INNER[1] + DOT_RADIUS or y > INNER[3] - DOT_RADIUS:
            continue
        if any(distance_to_ring((x, y), ring) < OFFSHORE for ring in coasts):
            continue
        if all(math.hypot(x - kx, y - ky) >= DOT_SPACING for kx, ky in kept):
            kept.append((x, y))
    return kept


def main():
    args = mapgen.parse_args(__doc__, os.path.join("app", "Resources", "artwork", "SouthSea.svg"))

    place = Placement()
    neighbours, _ = shapes(args.dcw, NEIGHBOURS, place)
    home, home_small = shapes(args.dcw, HOME, place)
    islands = dots(home_small + [place(lon, lat) for _, lon, lat in EXTRA_ISLANDS], home + neighbours)

    svg = [
        '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">' % (WIDTH, HEIGHT, WIDTH, HEIGHT),
        '<rect x="0.5" y="0.5" width="%d" height="%d" fill="%s" stroke="%s" stroke-width="1"/>' % (WIDTH - 1, HEIGHT - 1, SEA, FRAME),
        '<path fill="%s" d="%s"/>' % (NEIGHBOUR, path_data(neighbours)),
        '<path fill="%s" d="%s"/>' % (LAND, path_data(home)),
        '<g fill="%s">%s</g>' % (ISLAND, "".join('<circle cx="%s" cy="%s" r="%s"/>' % (fmt(x), fmt(y), fmt(DOT_RADIUS))
                                               for x, y in islands)),
        '</svg>',
    ]
    with open(args.out, "w", encoding="utf-8") as f:
        f.write("\n".join(svg) + "\n")
    print("%d country outlines, %d neighbour outlines, %d island dots, %d bytes"
          % (len(home), len(neighbours), len(islands), os.path.getsize(args.out)))


if __name__ == "__main__":
    main()
