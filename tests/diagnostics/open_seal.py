#!/usr/bin/env python3
"""Opens sealed diagnostic blocks outside JUCE, with Python's own base64, hashlib, zlib and integers.

Seals a text of several kilobytes with kestal_seal_tool (with the public key of the key file, or with
the key the tool's build was configured with), then reads the blob from its description: RSA-decrypts
the content key K and nonce N with the private key, and from K and N recomputes the tag, the keystream
and the text.

    open_seal.py --tool TOOL --key KEYFILE [--build-key]
"""
import argparse
import base64
import hashlib
import random
import subprocess
import sys
import zlib

TAG_LABEL = b"KESTAL-SEAL-TAG"


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def diagnostic_text():
    rng = random.Random(9403)
    print("text seed 9403")
    words = ["analyser", "frame", "gpu", "stall", "worst", "last", "M\u00fcller", "\u00c6r\u00f8", "\u7247", "\u03b8"]
    lines = []
    for n in range(150):
        lines.append("%04d:" % n + "".join(" %s=%d" % (rng.choice(words), rng.randrange(100000)) for _ in range(6)))
    return "\n".join(lines) + "\n"


def read_key_pair(path):
    with open(path, encoding="ascii") as f:
        lines = [line.strip() for line in f if line.strip()]
    if len(lines) != 2:
        fail("key file %s does not hold two lines" % path)
    public_exponent, modulus = (int(x, 16) for x in lines[0].split(","))
    private_exponent, modulus2 = (int(x, 16) for x in lines[1].split(","))
    if modulus != modulus2:
        fail("the key file's halves have different moduli")
    return public_exponent, private_exponent, modulus


def open_seal(sealed, private_exponent, modulus):
    if not sealed.endswith("\n"):
        fail("the sealed text does not end with a line feed")
    lines = sealed[:-1].split("\n")
    for i, line in enumerate(lines):
        if (i + 1 < len(lines) and len(line) != 76) or not 1 <= len(line) <= 76:
            fail("line %d has %d characters" % (i, len(line)))
    blob = base64.b64decode("".join(lines), validate=True)

    if blob[:4] != b"KSL1":
        fail("magic is %r" % blob[:4])
    r = int.from_bytes(blob[4:6], "big")
    rsa = blob[6:6 + r]
    c = int.from_bytes(blob[6 + r:10 + r], "big")
    ciphertext = blob[10 + r:10 + r + c]
    tag = blob[10 + r + c:]
    if len(blob) != 42 + r + c or len(tag) != 32:
        fail("blob of %d bytes with r = %d, c = %d" % (len(blob), r, c))
    if r > 256 or (r > 0 and rsa[-1] == 0):
        fail("r = %d does not end at the result's highest non-zero byte" % r)

    block = pow(int.from_bytes(rsa, "little"), private_exponent, modulus)
    if block >= 1 << 1920:
        fail("the RSA block does not fit 240 bytes")
    block = block.to_bytes(240, "little")
    key, nonce = block[:32], block[32:48]
    print("r = %d, c = %d, K = %s, N = %s" % (r, c, key.hex(), nonce.hex()))

    if hashlib.sha256(key + TAG_LABEL + nonce + ciphertext).digest() != tag:
        fail("tag does not verify")

    compressed = bytearray(ciphertext)
    for i in range(0, len(compressed), 32):
        stream = hashlib.sha256(key + nonce + (i // 32).to_bytes(4, "big")).digest()
        for j in range(min(32, len(compressed) - i)):
            compressed[i + j] ^= stream[j]
    compressed = bytes(compressed)

    if compressed[:2] != b"\x78\xda":
        fail("not a zlib stream at level 9: header %s" % compressed[:2].hex())
    inflater = zlib.decompressobj()
    text = inflater.decompress(compressed) + inflater.flush()
    if not inflater.eof or inflater.unused_data:
        fail("the zlib stream is incomplete or followed by other bytes")
    return text, c


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--build-key", action="store_true",
                        help="seal with the key the tool's build carries (checked against the key file)")
    args = parser.parse_args()

    public_exponent, private_exponent, modulus = read_key_pair(args.key)
    text = diagnostic_text().encode("utf-8")
    command = [args.tool, "seal"] + ([] if args.build_key else [args.key])
    sealed = subprocess.run(command, input=text, stdout=subprocess.PIPE, check=True).stdout.decode("ascii")
    if sealed == "(seal unavailable: no key)\n":
        fail("the tool sealed nothing")

    opened, c = open_seal(sealed, private_exponent, modulus)
    if opened != text:
        fail("the opened text differs from the sealed one")
    if c % 32 == 0:
        fail("c = %d: the text must end inside a keystream block" % c)
    print("opened %d bytes of text from %d sealed lines" % (len(opened), sealed.count("\n")))


if __name__ == "__main__":
    main()
