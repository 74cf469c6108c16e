#!/usr/bin/env python3
"""Builds the machine-room map's outline resources from the Digital Chart of the World polygons that
Debian's gmt-dcw package ships (/usr/share/gmt-dcw/dcw-gmt.nc, LGPL-3+).

Writes, into the output folder (default: app/Moudule/Setting/mapdata next to this repository's root):
  china.txt             [{"name": region, "path": [[x, y], ...]}, ...]  one object per ring, the ring's
                        first point repeated as its last
  cities/<code>.txt     [{"name": city, "center": [x, y]}, ...]  one file per region
  ../rooms.qrc          the Qt resource file: china.txt and the city files (the application maps each region
                        name to its code: MapOutline::regionTable)

Units: x to the right, y downwards, such that 1.2 times the coordinates lie on the map page (x 200..810,
y 20..480 of the map view). Projection: Albers equal-area conic, standard parallels 25 N and 47 N, central
meridian 105 E.

Needs: python3 (standard library) and ncdump (Debian package netcdf-bin). Usage:
  tools/mapgen/mapgen.py [--dcw /usr/share/gmt-dcw/dcw-gmt.nc] [--out DIR]
"""
import argparse
import json
import math
import os
import re
import subprocess
import sys

# DCW code -> region name as the rooms' details spell it (the 34 province-level regions).
REGIONS = [
    ("HN", "湖南省"), ("AH", "安徽省"), ("MO", "澳门"), ("BJ", "北京市"), ("CQ", "重庆市"), ("FJ", "福建省"),
    ("GS", "甘肃省"), ("GD", "广东省"), ("GX", "广西壮族自治区"), ("HI", "海南省"), ("HE", "河北省"),
    ("HA", "河南省"), ("HL", "黑龙江省"), ("HB", "湖北省"), ("JL", "吉林省"), ("JS", "江苏省"), ("JX", "江西省"),
    ("LN", "辽宁省"), ("NM", "内蒙古自治区"), ("NX", "宁夏回族自治区"), ("GZ", "贵州省"), ("QH", "青海省"),
    ("SD", "山东省"), ("SX", "山西省"), ("SN", "陕西省"), ("SH", "上海市"), ("SC", "四川省"), ("TW", "台湾"),
    ("TJ", "天津市"), ("XZ", "西藏自治区"), ("HK", "香港"), ("XJ", "新疆维吾尔自治区"), ("YN", "云南省"),
    ("ZJ", "浙江省"),
]

# Cities per region: name as the rooms' details spell it, longitude, latitude (public coordinates).
CITIES = {
    "HN": [("长沙市", 112.94, 28.23), ("株洲市", 113.13, 27.83), ("岳阳市", 113.13, 29.36), ("衡阳市", 112.57, 26.89)],
    "AH": [("合肥市", 117.23, 31.82), ("芜湖市", 118.43, 31.35)],
    "MO": [("澳门", 113.54, 22.19)],
    "BJ": [("北京市", 116.40, 39.90)],
    "CQ": [("重庆市", 106.55, 29.56)],
    "FJ": [("福州市", 119.30, 26.08), ("厦门市", 118.09, 24.48)],
    "GS": [("兰州市", 103.83, 36.06)],
    "GD": [("广州市", 113.26, 23.13), ("深圳市", 114.06, 22.54), ("东莞市", 113.75, 23.02), ("佛山市", 113.12, 23.02)],
    "GX": [("南宁市", 108.37, 22.82), ("桂林市", 110.29, 25.27)],
    "HI": [("海口市", 110.35, 20.02), ("三亚市", 109.51, 18.25)],
    "HE": [("石家庄市", 114.51, 38.04), ("廊坊市", 116.68, 39.54), ("保定市", 115.46, 38.87)],
    "HA": [("郑州市", 113.63, 34.75), ("洛阳市", 112.45, 34.62)],
    "HL": [("哈尔滨市", 126.53, 45.80), ("大庆市", 125.10, 46.59)],
    "HB": [("武汉市", 114.31, 30.59), ("宜昌市", 111.29, 30.69)],
    "JL": [("长春市", 125.32, 43.82), ("吉林市", 126.55, 43.84)],
    "JS": [("南京市", 118.80, 32.06), ("苏州市", 120.59, 31.30), ("无锡市", 120.31, 31.49)],
    "JX": [("南昌市", 115.86, 28.68), ("赣州市", 114.93, 25.83)],
    "LN": [("沈阳市", 123.43, 41.80), ("大连市", 121.61, 38.91)],
    "NM": [("呼和浩特市", 111.75, 40.84), ("包头市", 109.84, 40.66), ("乌兰察布市", 113.13, 41.00)],
    "NX": [("银川市", 106.23, 38.49), ("中卫市", 105.19, 37.50)],
    "GZ": [("贵阳市", 106.63, 26.65), ("贵安新区", 106.30, 26.40)],
    "QH": [("西宁市", 101.78, 36.62)],
    "SD": [("济南市", 117.00, 36.67), ("青岛市", 120.38, 36.07)],
    "SX": [("太原市", 112.55, 37.87), ("大同市", 113.30, 40.08)],
    "SN": [("西安市", 108.94, 34.34), ("咸阳市", 108.71, 34.33)],
    "SH": [("上海市", 121.47, 31.23)],
    "SC": [("成都市", 104.07, 30.57), ("绵阳市", 104.68, 31.47)],
    "TW": [("台北", 121.56, 25.04)],
    "TJ": [("天津市", 117.20, 39.13)],
    "XZ": [("拉萨市", 91.13, 29.65)],
    "HK": [("香港", 114.17, 22.32)],
    "XJ": [("乌鲁木齐市", 87.62, 43.83), ("克拉玛依市", 84.87, 45.60)],
    "YN": [("昆明市", 102.83, 24.88)],
    "ZJ": [("杭州市", 120.16, 30.27), ("宁波市", 121.55, 29.87), ("温州市", 120.70, 28.00)],
}

# Where the projected country lands, in resource units (view = 1.2 x resource).
BOX_X0, BOX_Y0, BOX_W, BOX_H = 185.0, 18.0, 480.0, 372.0
SOUTH_LIMIT = 17.0      # islands further south are shown by the southern sea inset, not on the map
MIN_RING_AREA = 0.6     # square resource units; smaller islands are left out
TOLERANCE = 0.35        # resource units of the outline simplification


def albers(lon, lat, lat1=25.0, lat2=47.0, lat0=0.0, lon0=105.0):
    p1, p2, p0 = map(math.radians, (lat1, lat2, lat0))
    n = (math.sin(p1) + math.sin(p2)) / 2
    c = math.cos(p1) ** 2 + 2 * n * math.sin(p1)
    rho0 = math.sqrt(c - 2 * n * math.sin(p0)) / n
    rho = math.sqrt(c - 2 * n * math.sin(math.radians(lat))) / n
    theta = n * math.radians(lon - lon0)
    return rho * math.sin(theta), rho0 - rho * math.cos(theta)


def read_var(dcw, name):
    out = subprocess.run(["ncdump", "-v", name, dcw], check=True, capture_output=True, text=True).stdout
    header, _, data = out.partition("\ndata:")
    attrs = dict(re.findall(r"\b%s:(min|max|scale) = ([-0-9.eE+]+)" % re.escape(name), header))
    body = data.split("=", 1)[1].split(";", 1)[0]
    values = [None if v.strip() == "_" else int(v) for v in body.split(",")]
    return values, float(attrs["min"]), float(attrs["scale"])


def rings_of(dcw, code):
    return rings(dcw, "CN" + code)


def rings(dcw, var):
    """The closed outlines of one DCW variable (a country or a province), in degrees."""
    lons, west, xs = read_var(dcw, var + "_lon")
    lats, south, ys = read_var(dcw, var + "_lat")
    rings, ring = [], []
    for x, y in zip(lons, lats):
        if x is None or y is None or x == 65535:
            if ring:
                rings.append(ring)
            ring = []
            continue
        ring.append((west + x / xs, south + y / ys))
    if ring:
        rings.append(ring)
    return rings


def simplify(points, tol):
    if len(points) < 3:
        return points
    keep = [False] * len(points)
    keep[0] = keep[-1] = True
    stack = [(0, len(points) - 1)]
    while stack:
        a, b = stack.pop()
        ax, ay = points[a]
        bx, by = points[b]
        dx, dy = bx - ax, by - ay
        norm = math.hypot(dx, dy) or 1e-12
        best, idx = -1.0, -1
        for i in range(a + 1, b):
            px, py = points[i]
            d = abs(dy * (px - ax) - dx * (py - ay)) / norm if (dx or dy) else math.hypot(px - ax, py - ay)
            if d > best:
                best, idx = d, i
        if idx >= 0 and best > tol:
            keep[idx] = True
            stack.append((a, idx))
            stack.append((idx, b))
    return [p for p, k in zip(points, keep) if k]


def area(points):
    s = 0.0
    for (x1, y1), (x2, y2) in zip(points, points[1:] + points[:1]):
        s += x1 * y2 - x2 * y1
    return abs(s) / 2


def parse_args(doc, default_out):
    """--dcw (the DCW file, which must exist) and --out (default_out is relative to the repository root)."""
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    ap = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--dcw", default="/usr/share/gmt-dcw/dcw-gmt.nc")
    ap.add_argument("--out", default=os.path.join(root, default_out))
    args = ap.parse_args()
    if not os.path.exists(args.dcw):
        sys.exit("no DCW data at %s (apt-get install gmt-dcw)" % args.dcw)
    return args


def main():
    args = parse_args(__doc__, os.path.join("app", "Moudule", "Setting", "mapdata"))

    geo = {code: [[p for p in r] for r in rings_of(args.dcw, code) if max(lat for _, lat in r) >= SOUTH_LIMIT]
           for code, _ in REGIONS}
    projected = {code: [[albers(lon, lat) for lon, lat in r] for r in rings] for code, rings in geo.items()}
    xs = [x for rings in projected.values() for r in rings for x, _ in r]
    ys = [y for rings in projected.values() for r in rings for _, y in r]
    scale = min(BOX_W / (max(xs) - min(xs)), BOX_H / (max(ys) - min(ys)))
    x0, ymax = min(xs), max(ys)

    def place(p):
        return (round(BOX_X0 + (p[0] - x0) * scale, 2), round(BOX_Y0 + (ymax - p[1]) * scale, 2))

    regions = []
    for code, name in REGIONS:
        for ring in projected[code]:
            pts = [place(p) for p in ring]
            if pts[0] != pts[-1]:
                pts.append(pts[0])
            pts = simplify(pts, TOLERANCE if code not in ("MO", "HK") else 0.02)
            # The tiny regions keep their rings whatever their size.
            if len(pts) < 4 or (code not in ("MO", "HK") and area(pts[:-1]) < MIN_RING_AREA):
                continue
            regions.append({"name": name, "path": [list(p) for p in pts]})

    os.makedirs(os.path.join(args.out, "cities"), exist_ok=True)
    with open(os.path.join(args.out, "china.txt"), "w", encoding="utf-8") as f:
        json.dump(regions, f, ensure_ascii=False, separators=(",", ":"))
    for code, name in REGIONS:
        cities = [{"name": c, "center": list(place(albers(lon, lat)))} for c, lon, lat in CITIES[code]]
        with open(os.path.join(args.out, "cities", "CN-%s.txt" % code), "w", encoding="utf-8") as f:
            json.dump(cities, f, ensure_ascii=False, separators=(",", ":"))
    # The Qt resource file beside the data.
    with open(os.path.join(args.out, "..", "rooms.qrc"), "w", encoding="utf-8") as f:
        f.write('<RCC>\n    <qresource prefix="/rooms">\n        <file alias="china.txt">mapdata/china.txt</file>\n')
        for code, name in REGIONS:
            f.write('        <file alias="cities/CN-%s.txt">mapdata/cities/CN-%s.txt</file>\n' % (code, code))
        f.write("    </qresource>\n</RCC>\n")
    print("%d rings, %d points" % (len(regions), sum(len(r["path"]) for r in regions)))


if __name__ == "__main__":
    main()
