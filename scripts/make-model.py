#!/usr/bin/env python3
"""Generates zerva's sample content in model/: the meshes (X text files), the
fighter figure (ADF), its motions (MDF) and its hair texture (BMP).

    scripts/make-model.py [--out model] [--preview DIR] [--joints]

Python 3 standard library only. The output is committed; run this again after
changing it. --preview also writes PNG pictures of every pose (front and side
view, drawn from the generated meshes with the same part transforms the figure
loader and the motion player use), which is how the poses were checked;
--joints prints where the head, hand and foot joints end up in each pose
(the table of the content tests).

Coordinates are left-handed, y up, z into the screen. The fighter faces -z,
towards a camera that looks down +z, so its left side is +x.

Orientations. A part's inner frame turns relative to its outer frame, which
sits at the joint with no turn of its own relative to the parent's inner
frame. A quaternion (s, x, y, z) in ADF and MDF files gives that turn in the
rm layer's convention: (cos t/2, sin t/2 * axis) is a rotation of t about the
axis, the same turn as Frame::AddRotation(axis, t); with row vectors
(v_parent = v_local * M) its matrix is

    M[0] = (1-2(y2+z2), 2(xy+zs),   2(xz-ys))
    M[1] = (2(xy-zs),   1-2(x2+z2), 2(yz+xs))
    M[2] = (2(xz+ys),   2(yz-xs),   1-2(x2+y2))

which turns vectors like the ordinary column rotation by that quaternion
(a positive turn about +z takes +x towards +y). The poses are worked out with
column rotations, and every written quaternion is checked against M.
"""

import argparse
import math
import os
import struct
import sys
import zlib

# ---------------------------------------------------------------------------
# Vector and quaternion helpers (column-vector convention, right-hand rule on
# the raw numbers).


def add(a, b):
    return (a[0] + b[0], a[1] + b[1], a[2] + b[2])


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def norm(a):
    n = math.sqrt(dot(a, a))
    return (1.0, 0.0, 0.0) if n == 0 else (a[0] / n, a[1] / n, a[2] / n)


def qmul(a, b):
    s1, x1, y1, z1 = a
    s2, x2, y2, z2 = b
    return (s1 * s2 - x1 * x2 - y1 * y2 - z1 * z2,
            s1 * x2 + x1 * s2 + y1 * z2 - z1 * y2,
            s1 * y2 - x1 * z2 + y1 * s2 + z1 * x2,
            s1 * z2 + x1 * y2 - y1 * x2 + z1 * s2)


def qconj(q):
    return (q[0], -q[1], -q[2], -q[3])


def qaxis(axis, degrees):
    h = math.radians(degrees) / 2
    a = norm(axis)
    return (math.cos(h), a[0] * math.sin(h), a[1] * math.sin(h), a[2] * math.sin(h))


def qrot(q, v):
    """Column rotation of v by q."""
    p = qmul(qmul(q, (0.0, v[0], v[1], v[2])), qconj(q))
    return (p[1], p[2], p[3])


IDENTITY = (1.0, 0.0, 0.0, 0.0)
UP, DOWN = (0.0, 1.0, 0.0), (0.0, -1.0, 0.0)
FRONT, BACK = (0.0, 0.0, -1.0), (0.0, 0.0, 1.0)   # the fighter faces -z
LEFT, RIGHT = (1.0, 0.0, 0.0), (-1.0, 0.0, 0.0)   # its own left and right


def swing(frm, to, degrees):
    """Turns vector `frm` towards the perpendicular vector `to` by degrees."""
    return qaxis(cross(frm, to), degrees)


def chain(*qs):
    """Applies the rotations in the given order (first one first)."""
    r = IDENTITY
    for q in qs:
        r = qmul(q, r)
    return r


def row_matrix(q):
    """The rm frame matrix of a file quaternion (rows: the turned axes)."""
    s, x, y, z = q
    return ((1 - 2 * (y * y + z * z), 2 * (x * y + z * s), 2 * (x * z - y * s)),
            (2 * (x * y - z * s), 1 - 2 * (x * x + z * z), 2 * (y * z + x * s)),
            (2 * (x * z + y * s), 2 * (y * z - x * s), 1 - 2 * (x * x + y * y)))


def row_apply(m, v):
    return tuple(v[0] * m[0][k] + v[1] * m[1][k] + v[2] * m[2][k] for k in range(3))


def file_quaternion(p):
    """The quaternion to write for the column rotation p, checked."""
    q = tuple(-c for c in p) if p[0] < 0 else tuple(p)
    m = row_matrix(q)
    for v in ((1, 0, 0), (0, 1, 0), (0, 0, 1)):
        a, b = row_apply(m, v), qrot(p, v)
        assert max(abs(a[k] - b[k]) for k in range(3)) < 1e-9, (p, v)
    return q


def quaternion_from_axes(d, u):
    """The loader's quaternion for a direction and up vector ("direction")."""
    t = (u[1] * d[2] - d[1] * u[2]) + u[1] + d[2] + 1
    if t <= 0:
        return IDENTITY
    s = 2 * math.sqrt(t)
    return (s * 0.25, (d[1] - u[2]) / s, (d[1] * u[0] - u[1] * d[0] - d[0]) / s,
            (u[0] - d[0] * u[2] + u[0] * d[2]) / s)


# ---------------------------------------------------------------------------
# Meshes


class Mesh:
    """Polygons with per-corner normals, written as one X-file Mesh."""

    def __init__(self, name):
        self.name = name
        self.vertices = []
        self.faces = []
        self.normals = []
        self.face_normals = []   # per face: normal index per corner

    def vertex(self, p):
        self.vertices.append(tuple(float(c) for c in p))
        return len(self.vertices) - 1

    def normal(self, n):
        self.normals.append(norm(n))
        return len(self.normals) - 1

    def face(self, vs, ns):
        assert len(vs) == len(ns) and len(vs) >= 3
        self.faces.append(list(vs))
        self.face_normals.append(list(ns))

    def merge(self, other):
        vo, no = len(self.vertices), len(self.normals)
        self.vertices += other.vertices
        self.normals += other.normals
        for f, n in zip(other.faces, other.face_normals):
            self.faces.append([i + vo for i in f])
            self.face_normals.append([i + no for i in n])

    def bounds(self):
        lo = tuple(min(v[k] for v in self.vertices) for k in range(3))
        hi = tuple(max(v[k] for v in self.vertices) for k in range(3))
        return lo, hi


def box_mesh(name, corners):
    """Six flat quads over eight corners given as
    (x-, y-, z-), (x+, y-, z-), (x+, y+, z-), (x-, y+, z-), then the same at z+."""
    m = Mesh(name)
    for c in corners:
        m.vertex(c)
    quads = ((0, 3, 2, 1), (4, 5, 6, 7), (0, 4, 7, 3), (1, 2, 6, 5), (3, 7, 6, 2), (0, 1, 5, 4))
    for q in quads:
        a, b, c = (m.vertices[i] for i in q[:3])
        n = m.normal(cross(sub(b, a), sub(c, a)))
        m.face(list(q), [n] * 4)
    return m


def cube_mesh(name, lo, hi):
    x0, y0, z0 = lo
    x1, y1, z1 = hi
    return box_mesh(name, [(x0, y0, z0), (x1, y0, z0), (x1, y1, z0), (x0, y1, z0),
                           (x0, y0, z1), (x1, y0, z1), (x1, y1, z1), (x0, y1, z1)])


def sphere_mesh(name, radius, slices, stacks, center=(0, 0, 0), scale=(1, 1, 1)):
    m = Mesh(name)

    def point(theta, phi):
        d = (math.sin(phi) * math.cos(theta), math.cos(phi), math.sin(phi) * math.sin(theta))
        p = add(center, (d[0] * radius * scale[0], d[1] * radius * scale[1], d[2] * radius * scale[2]))
        n = (d[0] / scale[0], d[1] / scale[1], d[2] / scale[2])
        return p, n

    top = m.vertex(point(0, 0)[0])
    ntop = m.normal((0, 1, 0))
    rings = []
    for i in range(1, stacks):
        ring = []
        for j in range(slices):
            p, n = point(2 * math.pi * j / slices, math.pi * i / stacks)
            ring.append((m.vertex(p), m.normal(n)))
        rings.append(ring)
    bottom = m.vertex(point(0, math.pi)[0])
    nbottom = m.normal((0, -1, 0))
    for j in range(slices):
        k = (j + 1) % slices
        a, b = rings[0][j], rings[0][k]
        m.face([top, b[0], a[0]], [ntop, b[1], a[1]])
    for i in range(len(rings) - 1):
        for j in range(slices):
            k = (j + 1) % slices
            a, b, c, d = rings[i][j], rings[i][k], rings[i + 1][k], rings[i + 1][j]
            m.face([a[0], b[0], c[0], d[0]], [a[1], b[1], c[1], d[1]])
    for j in range(slices):
        k = (j + 1) % slices
        a, b = rings[-1][j], rings[-1][k]
        m.face([bottom, a[0], b[0]], [nbottom, a[1], b[1]])
    return m


def loft_mesh(name, rings, slices=12):
    """A smooth solid along y through elliptic rings (y, rx, rz); the first
    and last ring must have zero radii (they close the solid in a point)."""
    assert rings[0][1] == 0 and rings[-1][1] == 0
    m = Mesh(name)
    grid = []
    for y, rx, rz in rings:
        if rx == 0:
            grid.append([m.vertex((0, y, 0))])
            continue
        grid.append([m.vertex((rx * math.cos(2 * math.pi * j / slices), y,
                               rz * math.sin(2 * math.pi * j / slices))) for j in range(slices)])
    # Smooth normals: the sum of the adjacent face normals at each vertex.
    faces = []
    for i in range(len(grid) - 1):
        lo, hi = grid[i], grid[i + 1]
        for j in range(slices):
            k = (j + 1) % slices
            if len(lo) == 1:
                faces.append([lo[0], hi[k], hi[j]])
            elif len(hi) == 1:
                faces.append([lo[j], lo[k], hi[0]])
            else:
                faces.append([lo[j], lo[k], hi[k], hi[j]])
    # Rings may run up or down: wind the faces so that they face outwards.
    volume = 0.0
    for f in faces:
        p0 = m.vertices[f[0]]
        for i in range(1, len(f) - 1):
            volume += dot(p0, cross(m.vertices[f[i]], m.vertices[f[i + 1]]))
    if volume < 0:
        faces = [f[::-1] for f in faces]
    sums = [(0.0, 0.0, 0.0)] * len(m.vertices)
    for f in faces:
        a, b, c = (m.vertices[i] for i in f[:3])
        n = norm(cross(sub(b, a), sub(c, a)))
        for i in f:
            sums[i] = add(sums[i], n)
    for s in sums:
        m.normal(s)
    for f in faces:
        m.face(f, list(f))
    return m


def check_closed_outward(mesh):
    """Every edge of a closed solid is used twice, in opposite directions, and
    the faces wind so that (b - a) x (c - a) points out of the solid (the
    clockwise front faces of a left-handed scene); the solid must then have a
    positive volume."""
    edges = {}
    for f in mesh.faces:
        for i in range(len(f)):
            e = (f[i], f[(i + 1) % len(f)])
            edges[e] = edges.get(e, 0) + 1
    for (a, b), n in edges.items():
        assert n == 1 and edges.get((b, a)) == 1, (mesh.name, a, b)
    volume = 0.0
    for f in mesh.faces:
        p0 = mesh.vertices[f[0]]
        for i in range(1, len(f) - 1):
            volume += dot(p0, cross(mesh.vertices[f[i]], mesh.vertices[f[i + 1]])) / 6
    assert volume > 0, (mesh.name, volume)
    for f, ns in zip(mesh.faces, mesh.face_normals):
        a, b, c = (mesh.vertices[i] for i in f[:3])
        fn = cross(sub(b, a), sub(c, a))
        for n in ns:
            assert dot(fn, mesh.normals[n]) > -1e-9 or dot(fn, fn) < 1e-12, (mesh.name, f)


def fmt(v):
    s = "%.6f" % v
    return "0.000000" if s == "-0.000000" else s


def write_x(path, mesh, color, power=8.0, specular=(0.3, 0.3, 0.3)):
    lines = ["xof 0303txt 0032", ""]
    lines.append("// %s: made by scripts/make-model.py for zerva." % os.path.basename(path))
    lines.append("")
    lines.append("Mesh %s {" % mesh.name)
    lines.append(" %d;" % len(mesh.vertices))
    for i, v in enumerate(mesh.vertices):
        end = ";" if i == len(mesh.vertices) - 1 else ","
        lines.append(" %s;%s;%s;%s" % (fmt(v[0]), fmt(v[1]), fmt(v[2]), end))
    lines.append(" %d;" % len(mesh.faces))
    for i, f in enumerate(mesh.faces):
        end = ";" if i == len(mesh.faces) - 1 else ","
        lines.append(" %d;%s;%s" % (len(f), ",".join(str(k) for k in f), end))
    lines.append("")
    lines.append(" MeshNormals {")
    lines.append("  %d;" % len(mesh.normals))
    for i, n in enumerate(mesh.normals):
        end = ";" if i == len(mesh.normals) - 1 else ","
        lines.append("  %s;%s;%s;%s" % (fmt(n[0]), fmt(n[1]), fmt(n[2]), end))
    lines.append("  %d;" % len(mesh.face_normals))
    for i, f in enumerate(mesh.face_normals):
        end = ";" if i == len(mesh.face_normals) - 1 else ","
        lines.append("  %d;%s;%s" % (len(f), ",".join(str(k) for k in f), end))
    lines.append(" }")
    lines.append("")
    lines.append(" MeshMaterialList {")
    lines.append("  1;")
    lines.append("  %d;" % len(mesh.faces))
    lines.append("  " + ",".join("0" for _ in mesh.faces) + ";")
    lines.append("  Material {")
    lines.append("   %s;%s;%s;1.000000;;" % tuple(fmt(c) for c in color))
    lines.append("   %s;" % fmt(power))
    lines.append("   %s;%s;%s;;" % tuple(fmt(c) for c in specular))
    lines.append("   0.000000;0.000000;0.000000;;")
    lines.append("  }")
    lines.append(" }")
    lines.append("}")
    with open(path, "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


# ---------------------------------------------------------------------------
# The fighter

SKIN = 0xFFF0C090
HEAD = 0xFFFFFFFF       # the hair texture gives the head its colours
SHIRT = 0xFF3868C8
SLEEVE = 0xFF2850B0
TROUSERS = 0xFF303848
SHOES = 0xFF503018


def argb_to_rgb(c):
    return (((c >> 16) & 255) / 255, ((c >> 8) & 255) / 255, (c & 255) / 255)


def fighter_meshes():
    torso = loft_mesh("body", [(-0.44, 0, 0), (-0.40, 0.26, 0.18), (-0.30, 0.46, 0.25),
                               (-0.05, 0.44, 0.25), (0.40, 0.42, 0.24), (0.90, 0.54, 0.28),
                               (1.25, 0.64, 0.29), (1.46, 0.62, 0.27), (1.58, 0.40, 0.20),
                               (1.62, 0, 0)], slices=16)
    head_rings = [(-0.02, 0, 0), (0.0, 0.13, 0.13), (0.18, 0.13, 0.13)]
    for i in range(5, 19):
        phi = math.pi * i / 18
        head_rings.append((0.58 - 0.40 * math.cos(phi), 0.30 * math.sin(phi), 0.33 * math.sin(phi)))
    head_rings[-1] = (0.98, 0, 0)
    head = loft_mesh("head", head_rings, slices=16)
    head.merge(cube_mesh("nose", (-0.045, 0.46, -0.42), (0.045, 0.58, -0.28)))
    upper_arm = [(0.15, 0, 0), (0.10, 0.12, 0.12), (0.0, 0.17, 0.17), (-0.30, 0.16, 0.16),
                 (-0.80, 0.13, 0.13), (-0.95, 0.11, 0.11), (-1.02, 0, 0)]
    forearm = [(0.08, 0, 0), (0.0, 0.12, 0.12), (-0.20, 0.13, 0.13), (-0.80, 0.09, 0.09),
               (-0.92, 0.08, 0.08), (-0.97, 0, 0)]
    hand = [(0.02, 0, 0), (-0.04, 0.05, 0.08), (-0.22, 0.07, 0.12), (-0.36, 0.06, 0.10),
            (-0.44, 0, 0)]
    thigh = [(0.12, 0, 0), (0.05, 0.20, 0.20), (-0.10, 0.23, 0.23), (-0.60, 0.19, 0.19),
             (-1.05, 0.14, 0.14), (-1.18, 0, 0)]
    shin = [(0.08, 0, 0), (0.0, 0.14, 0.14), (-0.25, 0.15, 0.15), (-0.90, 0.10, 0.10),
            (-1.08, 0.09, 0.09), (-1.13, 0, 0)]

    def foot(name):
        # Heel at +z, toes at -z (the front); the sole is flat at y = -0.22.
        return box_mesh(name, [(-0.13, -0.22, -0.62), (0.13, -0.22, -0.62), (0.12, -0.10, -0.62),
                               (-0.12, -0.10, -0.62), (-0.12, -0.22, 0.18), (0.12, -0.22, 0.18),
                               (0.11, 0.04, 0.18), (-0.11, 0.04, 0.18)])

    meshes = {"body": torso, "head": head}
    for side in "lr":
        meshes[side + "arm"] = loft_mesh(side + "arm", upper_arm)
        meshes[side + "forearm"] = loft_mesh(side + "forearm", forearm)
        meshes[side + "hand"] = loft_mesh(side + "hand", hand)
        meshes[side + "thigh"] = loft_mesh(side + "thigh", thigh)
        meshes[side + "shin"] = loft_mesh(side + "shin", shin)
        meshes[side + "foot"] = foot(side + "foot")
    return meshes


# Parts in loading order: (dotted path, offset from the parent's joint, colour).
PARTS = [
    ("body", (0.0, 0.0, 0.0), SHIRT),
    ("body.head", (0.0, 1.58, 0.0), HEAD),
    ("body.larm", (0.78, 1.38, 0.0), SLEEVE),
    ("body.larm.lforearm", (0.0, -1.0, 0.0), SKIN),
    ("body.larm.lforearm.lhand", (0.0, -0.95, 0.0), SKIN),
    ("body.rarm", (-0.78, 1.38, 0.0), SLEEVE),
    ("body.rarm.rforearm", (0.0, -1.0, 0.0), SKIN),
    ("body.rarm.rforearm.rhand", (0.0, -0.95, 0.0), SKIN),
    ("body.lthigh", (0.28, -0.32, 0.0), TROUSERS),
    ("body.lthigh.lshin", (0.0, -1.15, 0.0), TROUSERS),
    ("body.lthigh.lshin.lfoot", (0.0, -1.1, 0.0), SHOES),
    ("body.rthigh", (-0.28, -0.32, 0.0), TROUSERS),
    ("body.rthigh.rshin", (0.0, -1.15, 0.0), TROUSERS),
    ("body.rthigh.rshin.rfoot", (0.0, -1.1, 0.0), SHOES),
]


def leaf(path):
    return path.rsplit(".", 1)[-1]


def parent_of(path):
    return path.rsplit(".", 1)[0] if "." in path else None


# Feet turned out by 8 degrees in the figure file.
TOE_OUT = 8.0


def toe_out(side):
    return swing(FRONT, LEFT if side == "l" else RIGHT, TOE_OUT)


# The pose the figure file gives: standing, arms hanging a little apart.
REST = {
    "body.larm": swing(DOWN, LEFT, 8),
    "body.rarm": swing(DOWN, RIGHT, 8),
    "body.lthigh.lshin.lfoot": toe_out("l"),
    "body.rthigh.rshin.rfoot": toe_out("r"),
}


def guard(elbow=105, forward=25, spread=10):
    """Fists up in front of the chin."""
    return {
        "body.larm": chain(swing(DOWN, LEFT, spread), swing(DOWN, FRONT, forward)),
        "body.rarm": chain(swing(DOWN, RIGHT, spread), swing(DOWN, FRONT, forward)),
        "body.larm.lforearm": chain(swing(DOWN, FRONT, elbow), swing(FRONT, RIGHT, 15)),
        "body.rarm.rforearm": chain(swing(DOWN, FRONT, elbow), swing(FRONT, LEFT, 15)),
        "body.larm.lforearm.lhand": swing(DOWN, RIGHT, 10),
        "body.rarm.rforearm.rhand": swing(DOWN, LEFT, 10),
    }


def world(q):
    """Marks a rotation as the part's orientation in the figure's frame (the
    loader works out the turn relative to the parent)."""
    return ("world", q)


def standing_leg(side, bend=8):
    """A supporting leg kept upright in the figure's frame, knee bent."""
    thigh = "body.%sthigh" % side
    return {
        thigh: world(swing(DOWN, FRONT, bend)),
        thigh + "." + side + "shin": swing(DOWN, BACK, 2 * bend),
        thigh + "." + side + "shin." + side + "foot": chain(toe_out(side), swing(FRONT, UP, bend)),
    }


def pose_standby():
    p = guard()
    p["body"] = swing(FRONT, LEFT, 12)            # turned a little, left side forward
    p["body.head"] = swing(FRONT, RIGHT, 10)      # eyes on the opponent
    p.update(standing_leg("l", bend=12))
    p.update(standing_leg("r", bend=12))
    p["body.lthigh"] = world(chain(swing(DOWN, FRONT, 22), swing(DOWN, LEFT, 4)))
    p["body.rthigh"] = world(chain(swing(DOWN, BACK, 4), swing(DOWN, RIGHT, 4)))
    return p, (0.0, -0.12, 0.0)


def pose_front_kick():
    p = guard(forward=15)
    lean = swing(UP, BACK, 12)
    p["body"] = lean
    p["body.head"] = swing(UP, FRONT, 10)
    p.update(standing_leg("l", bend=6))
    p["body.rthigh"] = world(swing(DOWN, FRONT, 88))
    p["body.rthigh.rshin"] = swing(DOWN, BACK, 4)
    p["body.rthigh.rshin.rfoot"] = swing(FRONT, UP, 40)   # toes pulled back, ball of the foot leads
    return p, (0.0, -0.08, 0.10)


def pose_side_kick():
    p = guard(forward=20, spread=20)
    tilt = swing(UP, LEFT, 38)                    # leans away from the kick
    p["body"] = chain(swing(FRONT, RIGHT, 20), tilt)
    p["body.head"] = swing(UP, RIGHT, 25)
    p.update(standing_leg("l", bend=10))
    p["body.lthigh"] = world(chain(swing(DOWN, LEFT, 6), swing(DOWN, FRONT, 10)))
    p["body.rthigh"] = world(swing(DOWN, RIGHT, 92))
    p["body.rthigh.rshin"] = swing(DOWN, BACK, 3)
    p["body.rthigh.rshin.rfoot"] = chain(swing(FRONT, UP, 30), swing(FRONT, RIGHT, 60))
    p["body.larm"] = chain(swing(DOWN, LEFT, 35), swing(DOWN, FRONT, 10))
    return p, (0.45, -0.15, 0.0)


def pose_high_kick():
    p = guard(forward=10, spread=35, elbow=60)
    p["body"] = swing(UP, BACK, 22)
    p["body.head"] = swing(UP, FRONT, 18)
    p.update(standing_leg("l", bend=4))
    p["body.rthigh"] = world(swing(DOWN, FRONT, 150))
    p["body.rthigh.rshin"] = swing(DOWN, BACK, 2)
    p["body.rthigh.rshin.rfoot"] = swing(FRONT, UP, 20)
    return p, (0.0, -0.05, 0.25)


def pose_back_kick():
    p = guard(forward=40, elbow=95)
    p["body"] = swing(UP, FRONT, 45)              # bends forward over the supporting leg
    p["body.head"] = swing(UP, BACK, 30)
    p.update(standing_leg("l", bend=14))
    p["body.rthigh"] = world(swing(DOWN, BACK, 75))
    p["body.rthigh.rshin"] = swing(DOWN, BACK, 8)
    p["body.rthigh.rshin.rfoot"] = swing(FRONT, DOWN, 60)   # heel leads
    return p, (0.0, -0.35, -0.35)


def pose_knee_strike():
    p = guard(forward=55, elbow=70, spread=5)
    p["body"] = swing(UP, FRONT, 12)
    p["body.head"] = swing(UP, BACK, 8)
    p.update(standing_leg("l", bend=5))
    p["body.rthigh"] = world(swing(DOWN, FRONT, 110))
    p["body.rthigh.rshin"] = swing(DOWN, BACK, 125)
    p["body.rthigh.rshin.rfoot"] = swing(FRONT, DOWN, 35)
    return p, (0.0, 0.05, -0.15)


MOTIONS = [
    ("standby.mdf", "standby: guard stance, weight on both legs", pose_standby),
    ("kick1.mdf", "kick1: front kick with the right leg", pose_front_kick),
    ("kick2.mdf", "kick2: side kick to the right, leaning away", pose_side_kick),
    ("kick3.mdf", "kick3: high kick, right foot above the head", pose_high_kick),
    ("kick4.mdf", "kick4: back kick, bent over the left leg", pose_back_kick),
    ("kick5.mdf", "kick5: knee strike with the right knee", pose_knee_strike),
]


def resolve(pose):
    """Local (relative to the parent's joint) rotations for every part."""
    local, worlds = {}, {}
    for path, _, _ in PARTS:
        par = parent_of(path)
        pw = worlds[par] if par else IDENTITY
        entry = pose.get(path, IDENTITY)
        if isinstance(entry, tuple) and entry and entry[0] == "world":
            w = entry[1]
            lq = qmul(qconj(pw), w)
        else:
            lq = entry
            w = qmul(pw, lq)
        local[path], worlds[path] = lq, w
    return local


def forward_kinematics(local, body_position):
    """World rotation and joint position of each part."""
    out = {}
    for path, off, _ in PARTS:
        par = parent_of(path)
        if par is None:
            out[path] = (local[path], add(body_position, off))
        else:
            pq, pp = out[par]
            out[path] = (qmul(pq, local[path]), add(pp, qrot(pq, off)))
    return out


# ---------------------------------------------------------------------------
# File writers


def q_text(q):
    return "(%s, %s, %s, %s)" % tuple(fmt(c) for c in q)


def v_text(v):
    return "(%s, %s, %s)" % tuple(fmt(c) for c in v)


def write_adf(path):
    rest = resolve(REST)
    lines = [
        "# fighter.adf: a fighter of fourteen parts for zerva (made by scripts/make-model.py).",
        "# Faces -z; about 5.3 units tall with the waist joint at the figure's origin.",
        "# Each part is placed at its joint relative to its parent and turned there;",
        "# the motions standby.mdf and kick1.mdf to kick5.mdf drive the same part names.",
        "",
    ]
    for p, off, color in PARTS:
        name = leaf(p)
        lines.append("partsname \"%s\"" % p)
        lines.append("filename \"%s.x\"" % name)
        if name == "head":
            # The head is turned by a direction and an up vector instead: its
            # own z axis (the back of the head) and y axis in the parent's.
            d = qrot(rest[p], (0, 0, 1))
            u = qrot(rest[p], (0, 1, 0))
            lines.append("direction (%s, %s)" % (v_text(d), v_text(u)))
            # The loader also records the turn as a quaternion made from the
            # two vectors; for this upright head it is the identity.
            got = quaternion_from_axes(d, u)
            assert max(abs(a - b) for a, b in zip(got, file_quaternion(rest[p]))) < 1e-6, p
        lines.append("position %s" % v_text(off))
        if name != "head":
            lines.append("quaternion %s" % q_text(file_quaternion(rest[p])))
        lines.append("basecolor = %08X" % color)
        if name == "head":
            lines.append("texture \"hair.bmp\"")
        if name.endswith("foot"):
            lines.append("reflex = 0.6")      # polished shoes
        if name == "head":
            lines.append("shading = 1")       # Gouraud
        lines.append("")
    with open(path, "w", newline="\n") as f:
        f.write("\n".join(lines))


def write_mdf(path, title, local, body_position):
    lines = ["# %s" % title, "# Made by scripts/make-model.py for fighter.adf.", ""]
    for p, off, _ in PARTS:
        lines.append("partsname \"%s\"" % p)
        if p == "body":
            lines.append("position %s" % v_text(body_position))
        lines.append("quaternion %s" % q_text(file_quaternion(local[p])))
        lines.append("")
    with open(path, "w", newline="\n") as f:
        f.write("\n".join(lines))


def write_bmp(path, width, height, pixel):
    row = (width * 3 + 3) & ~3
    data = bytearray()
    for y in range(height - 1, -1, -1):
        line = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            line += bytes((b, g, r))
        data += line + bytes(row - len(line))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + data)


def hair_pixel(x, y):
    """Dark hair over the top of the head and skin below it. The loader wraps
    the image round the head as a cylinder about its y axis, v running from
    the top of the head (row 0) to the bottom of the neck, so only the rows
    matter for where the hairline is."""
    hairline = 20 + int(2 * math.sin(x * 2 * math.pi / 16))
    if y < hairline:
        shade = 40 + 12 * ((x * 7 + y * 3) % 5) // 4
        return (shade + 20, shade, shade - 15)
    return argb_to_rgb8(SKIN)


def argb_to_rgb8(c):
    return ((c >> 16) & 255, (c >> 8) & 255, c & 255)


# ---------------------------------------------------------------------------
# Reading the written files back the way the loaders read them


def check_statement_file(path, keywords):
    """Every non-blank, non-comment line starts with a known keyword and has
    its delimiters on the same line."""
    with open(path, "rb") as f:
        text = f.read().decode("ascii")
    assert text.endswith("\n"), path
    for number, line in enumerate(text.split("\n"), 1):
        s = line.strip(" \t")
        if not s or s.startswith("#"):
            continue
        word = next((k for k in keywords if s.startswith(k)), None)
        assert word, "%s:%d: %s" % (path, number, line)
        rest = s[len(word):]
        if word in ("partsname", "filename", "texture"):
            assert rest.count('"') == 2, (path, number)
        elif word in ("position",):
            assert rest.strip().startswith("(") and rest.count(",") == 2 and rest.rstrip().endswith(")")
        elif word == "quaternion":
            assert rest.strip().startswith("(") and rest.count(",") == 3 and rest.rstrip().endswith(")")
            q = [float(c) for c in rest.strip()[1:-1].split(",")]
            assert abs(sum(c * c for c in q) - 1) < 1e-5, (path, number, q)
        elif word == "direction":
            assert rest.count("(") == 3 and rest.count(")") == 3 and rest.count(",") == 5
        else:
            assert rest.strip().startswith("="), (path, number)


ADF_KEYWORDS = ["partsname", "filename", "quaternion", "position", "direction", "scale", "wscale",
                "hscale", "dscale", "reflex", "texture", "shading", "basecolor"]
MDF_KEYWORDS = ["partsname", "position", "quaternion", "scale", "wscale", "hscale", "dscale",
                "reflex", "shading", "basecolor"]


# ---------------------------------------------------------------------------
# Preview pictures


def write_png(path, width, height, rgb):
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        raw += rgb[y * width * 3:(y + 1) * width * 3]

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def render_views(meshes, pose_fk, path, size=300, ppu=48.0):
    """Front view (from -z) and side view (from the figure's left, +x), each
    culling faces whose winding turns away from the viewer."""
    width = size * 2
    rgb = bytearray([235] * (width * size * 3))
    depth = [1e9] * (width * size)
    light = norm((-0.4, 0.7, -0.6))
    views = [(0, lambda p: (p[0], p[1], p[2]), (0, 0, 1)),
             (size, lambda p: (p[2], p[1], -p[0]), (-1, 0, 0))]
    for path_name, off, color in PARTS:
        mesh = meshes[leaf(path_name)]
        q, origin = pose_fk[path_name]
        pts = [add(origin, qrot(q, v)) for v in mesh.vertices]
        base = argb_to_rgb(SKIN if color == HEAD else color)
        for f in mesh.faces:
            tri = [pts[i] for i in f]
            n = cross(sub(tri[1], tri[0]), sub(tri[2], tri[0]))
            if dot(n, n) < 1e-14:
                continue
            shade = 0.35 + 0.65 * max(0.0, dot(norm(n), light))
            col = bytes(int(min(255, 255 * c * shade)) for c in base)
            for x0, proj, forward in views:
                if dot(n, forward) >= 0:
                    continue           # faces away from this viewer
                sp = [proj(p) for p in tri]
                scr = [(x0 + size / 2 + s[0] * ppu, size * 0.52 - s[1] * ppu, s[2]) for s in sp]
                for k in range(1, len(scr) - 1):
                    raster(rgb, depth, width, size, x0, (scr[0], scr[k], scr[k + 1]), col)
    write_png(path, width, size, rgb)


def raster(rgb, depth, width, height, x0, tri, col):
    (ax, ay, az), (bx, by, bz), (cx, cy, cz) = tri
    area = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax)
    if abs(area) < 1e-9:
        return
    lo_x, hi_x = max(x0, int(min(ax, bx, cx))), min(x0 + height - 1, int(max(ax, bx, cx)) + 1)
    lo_y, hi_y = max(0, int(min(ay, by, cy))), min(height - 1, int(max(ay, by, cy)) + 1)
    for y in range(lo_y, hi_y + 1):
        for x in range(lo_x, hi_x + 1):
            px, py = x + 0.5, y + 0.5
            w0 = ((bx - px) * (cy - py) - (by - py) * (cx - px)) / area
            w1 = ((cx - px) * (ay - py) - (cy - py) * (ax - px)) / area
            w2 = 1 - w0 - w1
            if w0 < 0 or w1 < 0 or w2 < 0:
                continue
            z = w0 * az + w1 * bz + w2 * cz
            i = y * width + x
            if z < depth[i]:
                depth[i] = z
                rgb[i * 3:i * 3 + 3] = col


# ---------------------------------------------------------------------------


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--out", default=os.path.join(root, "model"))
    ap.add_argument("--preview", help="folder for PNG pictures of the poses")
    ap.add_argument("--joints", action="store_true", help="print the joint positions of every pose")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)

    cube = cube_mesh("cube", (-0.5, -0.5, -0.5), (0.5, 0.5, 0.5))
    sphere = sphere_mesh("sphere", 1.0, 24, 16)
    for mesh, color in ((cube, (0.8, 0.8, 0.8)), (sphere, (0.8, 0.8, 0.8))):
        check_closed_outward(mesh)
        write_x(os.path.join(args.out, mesh.name + ".x"), mesh, color)

    meshes = fighter_meshes()
    for path, _, color in PARTS:
        mesh = meshes[leaf(path)]
        check_closed_outward(mesh)
        write_x(os.path.join(args.out, leaf(path) + ".x"), mesh, argb_to_rgb(color))
    write_bmp(os.path.join(args.out, "hair.bmp"), 64, 64, hair_pixel)
    adf = os.path.join(args.out, "fighter.adf")
    write_adf(adf)
    check_statement_file(adf, ADF_KEYWORDS)

    previews = []
    rest_fk = forward_kinematics(resolve(REST), (0.0, 0.0, 0.0))
    previews.append(("fighter", rest_fk))
    for name, title, make in MOTIONS:
        pose, body_position = make()
        local = resolve(pose)
        out = os.path.join(args.out, name)
        write_mdf(out, title, local, body_position)
        check_statement_file(out, MDF_KEYWORDS)
        previews.append((name[:-4], forward_kinematics(local, body_position)))

    if args.preview:
        os.makedirs(args.preview, exist_ok=True)
        for name, fk in previews:
            render_views(meshes, fk, os.path.join(args.preview, name + ".png"))
    if args.joints:
        # Where the head, hand and foot joints end up in each pose, in the
        # figure's frame (for the content tests).
        joints = ["body.head", "body.larm.lforearm.lhand", "body.rarm.rforearm.rhand",
                  "body.lthigh.lshin.lfoot", "body.rthigh.rshin.rfoot"]
        for name, fk in previews:
            cells = ", ".join("{%.3ff, %.3ff, %.3ff}" % fk[j][1] for j in joints)
            print('{"%s", {%s}},' % (name, cells))
    print("model files written to %s" % args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
