#!/bin/sh
# Makes the format fixtures of this folder from pieces.x (our own file) with
# Assimp's exporter (`assimp`, Debian package assimp-utils):
#   pieces.obj + pieces.mtl, pieces.gltf + pieces.bin, pieces.fbx (ASCII:
#   Assimp 5.2 cannot read back the binary FBX it writes),
#   pieces.dae, pieces.ply, pieces.stl, pieces.3ds (see below), and
#   embedded/pieces.glb: the binary glTF with pieces.png put inside it (the
#   exporter only names the file, so the last step moves the picture into
#   the file's own buffer).
# Run it here: sh make_fixtures.sh
set -e
for pair in obj:obj gltf2:gltf fbxa:fbx collada:dae ply:ply stl:stl glb2:glb; do
    format=${pair%%:*}
    extension=${pair##*:}
    assimp export pieces.x "pieces.$extension" "-f$format" >/dev/null
done
# 3DS with the frames' transforms applied to the vertices (-ptv): Assimp
# 5.2 does not read back the node transforms it writes to 3DS.
assimp export pieces.x pieces.3ds -f3ds -ptv >/dev/null
mkdir -p embedded
python3 - <<'PY'
import json, struct
data = open("pieces.glb", "rb").read()
json_length = struct.unpack("<I", data[12:16])[0]
gltf = json.loads(data[20:20 + json_length])
binary = data[20 + json_length + 8:]
picture = open("pieces.png", "rb").read()
offset = len(binary)
binary += picture + b"\0" * (-len(picture) % 4)
gltf["buffers"][0]["byteLength"] = len(binary)
gltf.setdefault("bufferViews", []).append({"buffer": 0, "byteOffset": offset, "byteLength": len(picture)})
gltf["images"] = [{"bufferView": len(gltf["bufferViews"]) - 1, "mimeType": "image/png"}]
text = json.dumps(gltf, separators=(",", ":")).encode()
text += b" " * (-len(text) % 4)
body = struct.pack("<II", len(text), 0x4E4F534A) + text + struct.pack("<II", len(binary), 0x004E4942) + binary
open("embedded/pieces.glb", "wb").write(struct.pack("<III", 0x46546C67, 2, 12 + len(body)) + body)
PY
rm pieces.glb
