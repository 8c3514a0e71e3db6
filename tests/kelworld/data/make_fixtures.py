#!/usr/bin/env python3
"""Writes the X-file fixtures of the world library's tests: a cube of edge 2
and a sphere of radius 1, centred at the origin, faces wound clockwise seen
from outside (left-handed coordinates), with normals and one white material."""
import math


def outward(face, verts):
    a, b, c = (verts[i] for i in face[:3])
    u = [b[k] - a[k] for k in range(3)]
    w = [c[k] - a[k] for k in range(3)]
    n = [u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]]
    centre = [sum(verts[i][k] for i in face) / len(face) for k in range(3)]
    return face if sum(n[k] * centre[k] for k in range(3)) > 0 else list(reversed(face))


def write(path, name, verts, faces, normals):
    def vec(v):
        return "%.6f;%.6f;%.6f;" % tuple(v)

    def flist(fs):
        return ",\n".join("    %d;%s;" % (len(f), ",".join(str(i) for i in f)) for f in fs) + ";"

    with open(path, "w") as out:
        out.write("xof 0303txt 0032\n\n")
        out.write("Mesh %s {\n  %d;\n" % (name, len(verts)))
        out.write(",\n".join("    " + vec(v) for v in verts) + ";\n")
        out.write("  %d;\n%s\n" % (len(faces), flist(faces)))
        out.write("  MeshNormals {\n    %d;\n" % len(normals))
        out.write(",\n".join("    " + vec(n) for n in normals) + ";\n")
        normal_faces = faces if len(normals) == len(verts) else [[i] * len(f) for i, f in enumerate(faces)]
        out.write("    %d;\n%s\n  }\n" % (len(normal_faces), flist(normal_faces)))
        out.write("  MeshMaterialList {\n    1;\n    %d;\n" % len(faces))
        out.write(",\n".join("    0" for _ in faces) + ";\n")
        out.write("    Material {\n      1.000000;1.000000;1.000000;1.000000;;\n")
        out.write("      0.000000;\n      0.000000;0.000000;0.000000;;\n")
        out.write("      0.000000;0.000000;0.000000;;\n    }\n  }\n}\n")


def cube():
    verts = [(x, y, z) for x in (-1, 1) for y in (-1, 1) for z in (-1, 1)]
    index = {v: i for i, v in enumerate(verts)}
    faces, normals = [], []
    for axis in range(3):
        for sign in (-1, 1):
            others = [k for k in range(3) if k != axis]
            ring = []
            for a, b in ((-1, -1), (-1, 1), (1, 1), (1, -1)):
                p = [0, 0, 0]
                p[axis], p[others[0]], p[others[1]] = sign, a, b
                ring.append(index[tuple(p)])
            faces.append(outward(ring, verts))
            n = [0.0, 0.0, 0.0]
            n[axis] = float(sign)
            normals.append(n)
    return verts, faces, normals


def sphere(stacks=8, slices=12):
    verts = [(0.0, 1.0, 0.0)]
    for i in range(1, stacks):
        phi = math.pi * i / stacks
        for j in range(slices):
            theta = 2 * math.pi * j / slices
            verts.append((math.sin(phi) * math.cos(theta), math.cos(phi), math.sin(phi) * math.sin(theta)))
    verts.append((0.0, -1.0, 0.0))
    bottom = len(verts) - 1

    def ring(i, j):
        return 1 + (i - 1) * slices + j % slices

    faces = []
    for j in range(slices):
        faces.append(outward([0, ring(1, j), ring(1, j + 1)], verts))
        faces.append(outward([bottom, ring(stacks - 1, j + 1), ring(stacks - 1, j)], verts))
    for i in range(1, stacks - 1):
        for j in range(slices):
            faces.append(outward([ring(i, j), ring(i, j + 1), ring(i + 1, j + 1), ring(i + 1, j)], verts))
    return verts, faces, [list(v) for v in verts]


if __name__ == "__main__":
    write("cube.x", "Cube", *cube())
    write("sphere.x", "Sphere", *sphere())
