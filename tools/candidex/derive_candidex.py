#!/usr/bin/env python3
"""Derives the constant tables of the CandideX face mesh from the public
CANDIDE-3 model (candide3.wfm, 113 vertices, 184 triangles, 14 animation and
38 shape units) and writes them as C++ source.

    tools/candidex/derive_candidex.py [--out FILE] [WFM]

WFM defaults to mesh/candide3.wfm in $SDK_SHARED_DATA, else in ../shared/data
beside the project root. The tables go to standard output unless --out names
a file; the committed facefinder/models/CandideXTables.cpp is exactly what the
program writes, so a bare run reproduces it byte for byte.

Every rule used to turn the public model into our mesh is stated here:

Frame and units
  R1. Mesh x = floor(1024 * model x), mesh z = floor(1024 * model z), and
      mesh y = -floor(1024 * model y): the model's y grows upwards, ours grows
      downwards, so we round in the model's frame and then turn y over. One
      model unit is 1024 mesh units, which puts the two eye centres (R3) 628
      apart.
  R2. Shape-unit displacements are 1024 * the model value rounded towards zero
      (y turned over), so a unit and its mirror image move by exactly opposite
      amounts. Animation-unit displacements are 1024 * the model value (y turned
      over first) rounded down.

Vertices (115)
  R3. The eye centre of each eye is a new vertex: the centroid of the four
      corners of the eye's iris square (model vertices 69, 70, 73, 74 for the
      eye with the smaller x, 67, 68, 71, 72 for the other), in mesh units
      rounded to the nearest integer (rounded, not floored, so the two centres
      are exact mirror images). They are vertices 112 (smaller x) and 113.
  R4. Model vertex 87 coincides with vertex 40 at rest (the two halves of the
      inner lip centre). The landmark numbering ties the mouth corners to 87 and
      88 and the eye centres to 112 and 113, so model vertex 87 moves to the end
      (vertex 114) and model vertices 88..112 become 87..111. Every triangle and
      unit entry is renumbered the same way.

Triangles (188) and twins
  R5. Each iris square is drawn in the model by two triangles whose diagonals are
      not mirror images of each other. Both pairs are replaced, in place, by four
      triangles fanning from the eye centre to the square's sides (corners in
      angular order around the centre, each fan triangle wound to face the
      viewer), first the eye with the smaller x. 184 - 4 + 8 = 188 triangles, all with mirror twins.
  R6. The triangle (45, 46, 47) is swapped with the triangle at position 0 and
      its mirror image (12, 14, 13) with the one at position 184, the positions
      the mesh's fixed rows give them. Otherwise the model's order and each
      triangle's vertex order are kept (the model's winding: front-facing
      triangles have positive doubled area on screen, y downwards).
  R7. The twin of a triangle is the triangle made of the mirror images of its
      vertices (a vertex's mirror has the opposite x and the same y and z in the
      model; a vertex on the centre line is its own mirror; where two vertices
      coincide, as the inner lip points 81/83 and 82/84 do, the one that forms a
      triangle of the mesh). m0..m2 are the twin's vertices that mirror p, q, r
      in that order.
  R8. Triangle centre x = (x(p) + x(q) + x(r)) / 3 in the base shape, truncated
      towards zero.

Shape units (15, in this order; model unit names in quotes)
  0  "Head height".
  1  Eyebrows vertical position: "Eyebrows outer/middle/inner vertical
     position" merged, entries sorted by vertex.
  2  "Eyes vertical position", plus the two eye centres moving with the eyes.
  3  "Eyes width".
  4  "Eyes height".
  5  "Eyes separation distance", plus the two eye centres moving with the eyes.
  6  "Cheeks z-extension".
  7  Nose z-extension: "Nose lower z-extension" then "Nose middle z-extension".
  8  Nose vertical position: the nose-bridge apex vertex 4 (0.1 up, like the
     rest), then "Nose middle vertical position" and "Nose lower vertical
     position"; the top of the bridge (77, 78) stays, so the unit stretches the
     bridge instead of shifting the whole nose into the eyes.
  9  "Nose lower pointing up".
  10 "Mouth vertical position".
  11 "Mouth width".
  12 Head width (constructed): the side outline of the head at the temple (14),
     cheek (29), jaw (28) and chin corner (30), with their mirror images, moves
     outwards by 0.1 (half the model's per-band head-width units), entries sorted
     by vertex.
  13 Nose width: "Nose lower width" and "Nose middle width" merged, listed pair
     by pair from the front of the nose backwards, the smaller-x vertex of each
     pair first (76, 75, 112, 111, 93, 92, 59, 26, 58, 25 in model numbers).
  14 Lip thickness (constructed): the outer lip contours move apart; the upper
     lip outline (79, 33, 7, 66, 80) rises by 0.05 and the lower lip outline
     (85, 8, 86) drops by 0.05, each listed from larger to smaller x (the
     model's "Mouth lip thickness" mixes in depth and the chin; ours is purely
     vertical).

Animation units (6, in this order)
  0  "Jaw drop".  1  "Lip stretcher".  2  "Lip corner depressor".
  3  "Upper lip raiser".
  4  Brow lowerer (constructed; the model's unit lowers the brows without
     drawing them together): each brow is pulled down and towards the centre
     line, most at its inner end: inner brow (17 / 50) by (0.13, -0.13, 0),
     middle brow (16, 18 / 49, 51) by (0.08, -0.10, 0), outer brow (15 / 48) by
     (0.04, -0.06, 0) (x towards the centre line, y in the model's frame), and the
     upper eyelid folds under the brows (19, 95, 103 / 52, 96, 104) follow by
     (0, -0.03, 0). Listed inner, middle, outer, lids; each pair larger x first.
  5  Outer brow raiser: the model's unit on the eight brow vertices (the brow
     centre 3, which the model lists twice, is left out), each lift turned into
     a movement along the forehead: a vertex lifted by L in the model moves by
     (0.022, 0.174, -0.022) * L / 0.1 (x outwards, y up, z back).
"""
import argparse
import math
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DATA = os.environ.get("SDK_SHARED_DATA") or os.path.join(ROOT, "..", "shared", "data")
WFM = os.path.join(DATA, "mesh", "candide3.wfm")


def parse(path):
    lines = [l.strip() for l in open(path, encoding="ascii")]
    pos = [0]

    def data_line():
        while True:
            l = lines[pos[0]]
            pos[0] += 1
            if l and not l.startswith("#"):
                return l

    def seek(title):
        while not lines[pos[0]].startswith("# " + title):
            pos[0] += 1
        pos[0] += 1

    def unit_list(title):
        seek(title)
        units = []
        for _ in range(int(data_line())):
            while not lines[pos[0]].startswith("#"):
                pos[0] += 1
            name = lines[pos[0]][2:]
            pos[0] += 1
            entries = []
            for _ in range(int(data_line())):
                p = data_line().split()
                entries.append((int(p[0]), float(p[1]), float(p[2]), float(p[3])))
            units.append((name, entries))
        return dict(units)

    seek("VERTEX LIST")
    verts = [tuple(map(float, data_line().split())) for _ in range(int(data_line()))]
    seek("FACE LIST")
    faces = [tuple(map(int, data_line().split())) for _ in range(int(data_line()))]
    aus = unit_list("ANIMATION UNITS LIST")
    sus = unit_list("SHAPE UNITS LIST")
    return verts, faces, aus, sus


def renumber(k):
    """R4: model vertex number -> mesh vertex number."""
    if k < 87:
        return k
    if k == 87:
        return 114
    return k - 1


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def su_value(entry):
    """R2 for shape units: rounded towards zero, y turned over."""
    v, dx, dy, dz = entry
    return (renumber(v), int(dx * 1024), -int(dy * 1024), int(dz * 1024))


def au_value(entry):
    """R2 for animation units: y turned over first, then rounded down."""
    v, dx, dy, dz = entry
    return (renumber(v), math.floor(dx * 1024), math.floor(-dy * 1024), math.floor(dz * 1024))


def derive(verts, faces, aus, sus):
    # R1, R3, R4: the base shape.
    base = [None] * 115
    for k, (x, y, z) in enumerate(verts):
        base[renumber(k)] = (math.floor(x * 1024), -math.floor(y * 1024), math.floor(z * 1024))
    iris = {112: (69, 70, 73, 74), 113: (67, 68, 71, 72)}
    for centre, corners in iris.items():
        cx = sum(verts[c][0] for c in corners) / 4
        cy = sum(verts[c][1] for c in corners) / 4
        cz = sum(verts[c][2] for c in corners) / 4
        base[centre] = (math.floor(cx * 1024 + 0.5), -math.floor(cy * 1024 + 0.5), math.floor(cz * 1024 + 0.5))

    def area(t):
        a, b, c = (base[i] for i in t)
        return (a[1] - b[1]) * c[0] + (c[1] - a[1]) * b[0] + (b[1] - c[1]) * a[0]

    # R5: eye fans in place of the iris triangles.
    iris_sets = {frozenset(renumber(c) for c in corners) for corners in iris.values()}
    tris = []
    fans_done = False
    for f in faces:
        t = tuple(renumber(k) for k in f)
        if any(set(t) <= s for s in iris_sets):
            if not fans_done:
                for centre in (112, 113):
                    cx, cy, _ = base[centre]
                    corners = sorted((renumber(c) for c in iris[centre]),
                                     key=lambda v: math.atan2(base[v][1] - cy, base[v][0] - cx))
                    for i in range(4):
                        fan = (centre, corners[i], corners[(i + 1) % 4])
                        if area(fan) < 0:
                            fan = (centre, fan[2], fan[1])
                        tris.append(fan)
                fans_done = True
            continue
        tris.append(t)
    assert len(tris) == 188, len(tris)

    # R6: the two fixed rows.
    for wanted, place in (((45, 46, 47), 0), ((12, 14, 13), 184)):
        at = tris.index(wanted)
        tris[at], tris[place] = tris[place], tris[at]

    # R7: mirror images and twins.
    def model_of(v):
        return base[v]

    by_set = {}
    for i, t in enumerate(tris):
        by_set.setdefault(frozenset(t), []).append(i)

    def mirrors(v):
        x, y, z = model_source[v]
        return [w for w in range(115) if model_source[w] == (-x, y, z)]

    model_source = [None] * 115
    for k, (x, y, z) in enumerate(verts):
        model_source[renumber(k)] = (round(x, 6), round(y, 6), round(z, 6))
    for centre, corners in iris.items():
        model_source[centre] = tuple(round(sum(verts[c][i] for c in corners) / 4, 6) for i in range(3))

    twins = []
    for i, t in enumerate(tris):
        found = None
        for a in mirrors(t[0]):
            for b in mirrors(t[1]):
                for c in mirrors(t[2]):
                    hits = by_set.get(frozenset((a, b, c)))
                    if hits and len({a, b, c}) == 3 and found is None:
                        found = (hits[0], a, b, c)
        assert found is not None, ("no twin", i, t)
        twins.append(found)
    for i, tw in enumerate(twins):
        assert twins[tw[0]][0] == i, ("twin of twin", i)

    centre_x = [trunc_div(sum(base[v][0] for v in t), 3) for t in tris]

    # Shape units.
    def merged(*names):
        out = []
        for n in names:
            out += sus[n]
        return out

    su = []
    su.append([su_value(e) for e in sus["Head height"]])
    su.append(sorted((su_value(e) for e in merged("Eyebrows outer vertical position",
                                                   "Eyebrows middle vertical position",
                                                   "Eyebrows inner vertical position"))))
    su.append([su_value(e) for e in sus["Eyes vertical position"]] +
              [su_value((c, 0.0, 0.1, 0.0)) for c in (112, 113)])
    su.append([su_value(e) for e in sus["Eyes width"]])
    su.append([su_value(e) for e in sus["Eyes height"]])
    su.append([su_value(e) for e in sus["Eyes separation distance"]] +
              [su_value((112, -0.1, 0.0, 0.0)), su_value((113, 0.1, 0.0, 0.0))])
    su.append([su_value(e) for e in sus["Cheeks z-extension"]])
    su.append([su_value(e) for e in merged("Nose lower z-extension", "Nose middle z-extension")])
    su.append([su_value(e) for e in [(4, 0.0, 0.1, 0.0)] +
               merged("Nose middle vertical position", "Nose lower vertical position")])
    su.append([su_value(e) for e in sus["Nose lower pointing up"]])
    su.append([su_value(e) for e in sus["Mouth vertical position"]])
    su.append([su_value(e) for e in sus["Mouth width"]])
    su.append(sorted(su_value((v, 0.1 if verts[v][0] > 0 else -0.1, 0.0, 0.0))
                     for v in (14, 29, 28, 30, 47, 62, 61, 63)))
    width = {e[0]: e for e in merged("Nose lower width", "Nose middle width")}
    su.append([su_value(width[v]) for v in (76, 75, 112, 111, 93, 92, 59, 26, 58, 25)])
    su.append([su_value((v, 0.0, 0.05, 0.0)) for v in (79, 33, 7, 66, 80)] +
              [su_value((v, 0.0, -0.05, 0.0)) for v in (85, 8, 86)])

    # Animation units.
    au = []
    for name in ("Jaw drop", "Lip stretcher", "Lip corner depressor", "Upper lip raiser"):
        au.append([au_value(e) for e in aus[name]])
    lowerer = []
    for pair, (ix, iy) in (((17, 50), (0.13, -0.13)), ((16, 49), (0.08, -0.10)),
                           ((18, 51), (0.08, -0.10)), ((15, 48), (0.04, -0.06))):
        for v in pair:
            towards_centre = -ix if verts[v][0] > 0 else ix
            lowerer.append(au_value((v, towards_centre, iy, 0.0)))
    for v in (19, 52, 95, 96, 103, 104):
        lowerer.append(au_value((v, 0.0, -0.03, 0.0)))
    au.append(lowerer)
    raiser = []
    for v, dx, dy, dz in aus["Outer brow raiser"]:
        if v == 3:
            continue
        s = dy / 0.1
        outwards = 1.0 if verts[v][0] > 0 else -1.0
        raiser.append(au_value((v, outwards * 0.022 * s, 0.174 * s, -0.022 * s)))
    au.append(raiser)

    return base, tris, twins, centre_x, su, au


def check(base, tris, twins, centre_x, su, au):
    """The fixed rows of the mesh; the program refuses to write anything else."""
    fixed = {0: (0, -1086, -380), 5: (0, 228, 215), 112: (-314, -161, -31), 113: (314, -161, -31),
             59: (-179, 250, 37), 6: (0, 272, 126), 26: (178, 250, 37), 88: (-205, 473, -25),
             7: (0, 428, 145), 87: (204, 473, -25)}
    for v, xyz in fixed.items():
        assert base[v] == xyz, ("vertex", v, base[v], xyz)
    ext = [(min(b[i] for b in base), max(b[i] for b in base)) for i in range(3)]
    assert ext == [(-625, 624), (-1086, 873), (-380, 215)], ext
    assert tris[0] == (45, 46, 47) and twins[0] == (184, 12, 13, 14) and tris[184] == (12, 14, 13)
    assert (min(centre_x), max(centre_x)) == (-594, 593), (min(centre_x), max(centre_x))
    assert [len(u) for u in su] == [17, 8, 38, 20, 24, 38, 2, 6, 14, 3, 21, 14, 8, 10, 8], [len(u) for u in su]
    assert [len(u) for u in au] == [12, 18, 14, 10, 14, 8], [len(u) for u in au]
    firsts = [(0, 0, -204, 0), (15, 0, -102, 0), (19, 0, -102, 0), (20, 102, 0, 0), (19, 0, -102, 0),
              (19, 102, 0, 0), (27, 0, 0, 102), (5, 0, 0, 102), (4, 0, -102, 0), (5, 0, -51, 0),
              (7, 0, -102, 0), (31, 102, 0, 0), (14, 102, 0, 0), (76, -51, 0, 0), (79, 0, -51, 0)]
    assert [u[0] for u in su] == firsts, [u[0] for u in su]
    afirsts = [(40, 0, 266, -52), (31, 92, 0, -93), (31, 0, 143, -11), (7, 0, -90, 22),
               (17, -134, 133, 0), (15, 22, -179, -23)]
    assert [u[0] for u in au] == afirsts, [u[0] for u in au]
    for t in tris:
        assert all(0 <= v < 115 for v in t) and len(set(t)) == 3


def emit(out, base, tris, twins, centre_x, su, au):
    def rows(items, per_line=1):
        lines = []
        for i in range(0, len(items), per_line):
            lines.append("    " + " ".join("{%s}," % ", ".join(str(x) for x in it) for it in items[i:i + per_line]))
        return "\n".join(lines)

    def index(units):
        out, first = [], 0
        for u in units:
            out.append((first, first + len(u)))
            first += len(u)
        return out

    text = f"""// Generated by tools/candidex/derive_candidex.py from the public CANDIDE-3
// model; do not edit. Run the program again to change these tables.
#include "facefinder/CandideXTables.h"

namespace Halvern {{
namespace candidex {{

const int kBaseShape[kVertexCount][3] = {{
{rows(base, 3)}
}};

const int kTriangles[kTriangleCount][3] = {{
{rows(tris, 4)}
}};

const int kTwins[kTriangleCount][4] = {{
{rows(twins, 4)}
}};

const int kTriangleCentreX[kTriangleCount] = {{
{rows([(c,) for c in centre_x], 12).replace("{", "").replace("}", "")}
}};

const int kShapeUnitIndex[kShapeUnitCount][2] = {{
{rows(index(su), 5)}
}};

const int kShapeUnitEntries[kShapeUnitEntryCount][4] = {{
{rows([e for u in su for e in u], 3)}
}};

const int kAnimationUnitIndex[kAnimationUnitCount][2] = {{
{rows(index(au), 6)}
}};

const int kAnimationUnitEntries[kAnimationUnitEntryCount][4] = {{
{rows([e for u in au for e in u], 3)}
}};

}}  // namespace candidex
}}  // namespace Halvern
"""
    if out is None:
        sys.stdout.write(text)
        return
    with open(out, "w", encoding="ascii") as f:
        f.write(text)
    print(f"wrote {out}", file=sys.stderr)


def main():
    parser = argparse.ArgumentParser(
        description="Derives the CandideX mesh tables from the CANDIDE-3 model and writes them as C++ "
                    "(to standard output unless --out names a file).")
    parser.add_argument("wfm", nargs="?", default=WFM, help="the CANDIDE-3 model file (default: %(default)s)")
    parser.add_argument("--out", metavar="FILE", help="write the tables to FILE")
    args = parser.parse_args()
    tables = derive(*parse(args.wfm))
    check(*tables)
    emit(args.out, *tables)


if __name__ == "__main__":
    main()
