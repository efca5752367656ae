#!/usr/bin/env python3
"""WAV and summary checks for the render host test (standard library only).

  wavcheck.py batch FILE                    runs one check per line "NAME|COMMAND ARG..." (the
                                            commands below), prints ok/FAIL per line, exits 1 when
                                            any failed (one interpreter start for all checks)
  wavcheck.py info FILE                     prints "frames channels rate format bits"
  wavcheck.py compare REF OUT [TOL] [SHIFT] OUT must be stereo 32-bit float at REF's rate with REF's
                                            length; a mono REF counts as both channels; OUT[n] is
                                            compared with REF[n - SHIFT] (zero before the start)
  wavcheck.py peak REF OUT [TOL]            the largest magnitude of every OUT channel sits at the frame
                                            of REF's largest magnitude, within TOL frames (default 0)
                                            (alignment of an impulse)
  wavcheck.py json FILE KEY=VALUE...        FILE holds exactly one JSON object with the summary keys;
                                            each KEY must equal VALUE (number, true/false, null or
                                            text); KEY<=N, KEY>=N, KEY<N, KEY>N compare numbers and
                                            KEY~N,TOL asks for N within TOL
  wavcheck.py tone REF OUT FREQ DB TOL [FROM] the level of a FREQ Hz tone in each OUT channel is DB
                                            (within TOL dB) above its level in REF, both measured
                                            from FROM seconds (default 0) to the end
  wavcheck.py maxpeak OUT DB                no sample of OUT is above DB dBFS
  wavcheck.py state FILE OUT                writes FILE's text as JUCE's binary XML block to OUT
"""
import contextlib
import io
import json
import math
import struct
import sys

FORMAT_PCM, FORMAT_FLOAT, FORMAT_EXTENSIBLE = 1, 3, 0xFFFE


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 12 or data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise SystemExit(f"{path}: not a RIFF/WAVE file")
    pos, fmt, audio = 12, None, None
    while pos + 8 <= len(data):
        cid = data[pos:pos + 4]
        (size,) = struct.unpack_from("<I", data, pos + 4)
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            tag, channels, rate, _, _, bits = struct.unpack_from("<HHIIHH", body, 0)
            if tag == FORMAT_EXTENSIBLE and len(body) >= 26:
                (tag,) = struct.unpack_from("<H", body, 24)
            fmt = (tag, channels, rate, bits)
        elif cid == b"data":
            if pos + 8 + size > len(data):
                raise SystemExit(f"{path}: data chunk runs past the end of the file")
            audio = body
        pos += 8 + size + (size & 1)
    if fmt is None or audio is None:
        raise SystemExit(f"{path}: no fmt or data chunk")
    tag, channels, rate, bits = fmt
    width = bits // 8
    frames = len(audio) // (width * channels)
    count = frames * channels
    if tag == FORMAT_FLOAT and bits == 32:
        samples = struct.unpack_from(f"<{count}f", audio, 0)
    elif tag == FORMAT_PCM and bits == 16:
        samples = [v / 32768.0 for v in struct.unpack_from(f"<{count}h", audio, 0)]
    elif tag == FORMAT_PCM and bits == 24:
        samples = []
        for i in range(count):
            b = audio[3 * i:3 * i + 3]
            samples.append(int.from_bytes(b, "little", signed=True) / 8388608.0)
    else:
        raise SystemExit(f"{path}: unsupported format tag {tag} with {bits} bits")
    chans = [list(samples[c::channels]) for c in range(channels)]
    return {"tag": tag, "channels": channels, "rate": rate, "bits": bits, "frames": frames, "data": chans}


def cmd_info(path):
    w = read_wav(path)
    kind = "float" if w["tag"] == FORMAT_FLOAT else "pcm"
    print(w["frames"], w["channels"], w["rate"], kind, w["bits"])


def cmd_compare(ref_path, out_path, tol=0.0, shift=0):
    ref, out = read_wav(ref_path), read_wav(out_path)
    problems = []
    if out["tag"] != FORMAT_FLOAT or out["bits"] != 32:
        problems.append(f"output is not 32-bit float (tag {out['tag']}, {out['bits']} bits)")
    if out["channels"] != 2:
        problems.append(f"output has {out['channels']} channels, expected 2")
    if out["rate"] != ref["rate"]:
        problems.append(f"output rate {out['rate']} != input rate {ref['rate']}")
    if out["frames"] != ref["frames"]:
        problems.append(f"output has {out['frames']} frames, input {ref['frames']}")
    if problems:
        raise SystemExit("; ".join(problems))
    worst, where = 0.0, None
    for c in range(2):
        r = ref["data"][c if ref["channels"] == 2 else 0]
        o = out["data"][c]
        for n in range(len(o)):
            expected = r[n - shift] if 0 <= n - shift < len(r) else 0.0
            if not math.isfinite(o[n]):
                raise SystemExit(f"non-finite output at channel {c} frame {n}")
            d = abs(o[n] - expected)
            if d > worst:
                worst, where = d, (c, n)
    if worst > tol:
        raise SystemExit(f"max difference {worst:g} at channel {where[0]} frame {where[1]} exceeds {tol:g}")
    print(f"ok: {out['frames']} frames, max difference {worst:g}")


def tone_amplitude(x, freq, rate, start):
    """Amplitude of a steady tone over x[start:], through a Hann window (the window's gain divides out)."""
    seg = x[start:]
    n = len(seg)
    if n < 16:
        raise SystemExit(f"only {n} frames to measure the tone on")
    w = 2.0 * math.pi * freq / rate
    re = im = wsum = 0.0
    for k, v in enumerate(seg):
        h = 0.5 - 0.5 * math.cos(2.0 * math.pi * k / (n - 1))
        re += h * v * math.cos(w * k)
        im -= h * v * math.sin(w * k)
        wsum += h
    return 2.0 * math.hypot(re, im) / wsum


def cmd_tone(ref_path, out_path, freq, want_db, tol, start_s=0.0):
    ref, out = read_wav(ref_path), read_wav(out_path)
    if out["rate"] != ref["rate"] or out["frames"] != ref["frames"]:
        raise SystemExit(f"output {out['frames']} frames at {out['rate']} Hz, input {ref['frames']} at {ref['rate']} Hz")
    start = int(round(start_s * ref["rate"]))
    results = []
    for c in range(out["channels"]):
        a_in = tone_amplitude(ref["data"][c if ref["channels"] > 1 else 0], freq, ref["rate"], start)
        a_out = tone_amplitude(out["data"][c], freq, out["rate"], start)
        if a_in <= 0.0 or a_out <= 0.0:
            raise SystemExit(f"channel {c}: no {freq:g} Hz tone to measure")
        gain = 20.0 * math.log10(a_out / a_in)
        if abs(gain - want_db) > tol:
            raise SystemExit(f"channel {c}: {freq:g} Hz raised by {gain:.3f} dB, expected {want_db:g} +- {tol:g}")
        results.append(f"{gain:+.3f} dB")
    print(f"ok: {freq:g} Hz tone " + ", ".join(results))


def cmd_maxpeak(out_path, max_db):
    out = read_wav(out_path)
    peak = max((abs(v) for ch in out["data"] for v in ch), default=0.0)
    peak_db = 20.0 * math.log10(peak) if peak > 0.0 else -math.inf
    if not peak_db <= max_db:
        raise SystemExit(f"sample peak {peak_db:.3f} dBFS above {max_db:g} dBFS")
    print(f"ok: sample peak {peak_db:.3f} dBFS")


def cmd_peak(ref_path, out_path, tol=0):
    ref, out = read_wav(ref_path), read_wav(out_path)
    r = ref["data"][0]
    want = max(range(len(r)), key=lambda n: abs(r[n]))
    for c in range(out["channels"]):
        o = out["data"][c]
        got = max(range(len(o)), key=lambda n: abs(o[n]))
        if abs(got - want) > tol:
            raise SystemExit(f"channel {c} peaks at frame {got}, input at frame {want}")
    print(f"ok: peak at frame {want}")


REQUIRED = ("latency_samples", "sample_rate", "block_size", "frames", "cpu_seconds", "realtime_factor",
            "blocks", "offline")


def cmd_json(path, expectations):
    text = open(path, encoding="utf-8").read()
    lines = [l for l in text.splitlines() if l.strip()]
    if len(lines) != 1:
        raise SystemExit(f"expected one line of JSON on stdout, got {len(lines)}")
    obj = json.loads(lines[0])
    if not isinstance(obj, dict):
        raise SystemExit("summary is not a JSON object")
    missing = [k for k in REQUIRED if k not in obj]
    if missing:
        raise SystemExit(f"missing keys: {missing}")
    if not (isinstance(obj["cpu_seconds"], (int, float)) and obj["cpu_seconds"] >= 0):
        raise SystemExit(f"cpu_seconds not a non-negative number: {obj['cpu_seconds']}")
    rtf = obj["realtime_factor"]
    if rtf is not None and not (isinstance(rtf, (int, float)) and rtf > 0):
        raise SystemExit(f"realtime_factor neither positive nor null: {rtf}")
    if not (isinstance(obj["latency_samples"], int) and obj["latency_samples"] >= 0):
        raise SystemExit(f"latency_samples not a non-negative integer: {obj['latency_samples']}")
    if not (isinstance(obj["blocks"], int) and obj["blocks"] >= 0):
        raise SystemExit(f"blocks not a non-negative integer: {obj['blocks']}")
    # With the latency trim the latency is fed as extra frames after the end of the file.
    if "frames_processed" in obj:
        extra = obj["latency_samples"] if obj.get("trim_latency") else 0
        if obj["frames_processed"] != obj["frames"] + extra:
            raise SystemExit(f"frames_processed {obj['frames_processed']} != frames {obj['frames']} + {extra}")
    checked = []
    for e in expectations:
        op = next((o for o in ("<=", ">=", "<", ">", "~", "=") if o in e), None)
        key, _, want = e.partition(op)
        if key not in obj:
            raise SystemExit(f"missing key {key}")
        got = obj.get(key)
        checked.append(key)
        is_number = isinstance(got, (int, float)) and not isinstance(got, bool)
        if op != "=":
            if not is_number:
                raise SystemExit(f"{key} is {got!r}, expected a number {op} {want}")
            if op == "~":
                centre, _, tol = want.partition(",")
                ok = abs(got - float(centre)) <= float(tol)
            else:
                ok = {"<=": got <= float(want), ">=": got >= float(want), "<": got < float(want),
                      ">": got > float(want)}[op]
            if not ok:
                raise SystemExit(f"{key} is {got!r}, expected {op} {want}")
            continue
        if want == "null":
            ok = got is None
        elif want in ("true", "false"):
            ok = got is (want == "true")
        else:
            try:
                ok = isinstance(got, (int, float)) and not isinstance(got, bool) and float(got) == float(want)
            except ValueError:
                ok = got == want
        if not ok:
            raise SystemExit(f"{key} is {got!r}, expected {want}")
    shown = list(REQUIRED) + [k for k in dict.fromkeys(checked) if k not in REQUIRED]
    print("ok:", ", ".join(f"{k}={obj[k]}" for k in shown))


def cmd_state(xml_path, out_path):
    text = open(xml_path, "rb").read()
    with open(out_path, "wb") as f:
        f.write(b"VC2!" + struct.pack("<I", len(text)) + text + b"\0")


def cmd_batch(path):
    failures = 0
    with open(path, encoding="utf-8") as f:
        entries = [l.rstrip("\n") for l in f if l.strip()]
    for entry in entries:
        name, _, command = entry.partition("|")
        detail = io.StringIO()
        try:
            with contextlib.redirect_stdout(detail):
                run(command.split())
        except SystemExit as e:
            if e.code not in (None, 0):
                print(f"FAIL: {name}: {e.code}")
                failures += 1
                continue
        except Exception as e:  # a broken file must fail its check, not the whole batch
            print(f"FAIL: {name}: {type(e).__name__}: {e}")
            failures += 1
            continue
        print(f"ok: {name} ({detail.getvalue().strip()})")
    print(f"{len(entries)} file checks, {failures} failures")
    if failures:
        raise SystemExit(1)


def main(argv):
    if len(argv) < 2:
        raise SystemExit(__doc__)
    if argv[1] == "batch":
        cmd_batch(argv[2])
    else:
        run(argv[1:])


def run(words):
    cmd, args = words[0], words[1:]
    if cmd == "info":
        cmd_info(*args)
    elif cmd == "compare":
        cmd_compare(args[0], args[1], float(args[2]) if len(args) > 2 else 0.0, int(args[3]) if len(args) > 3 else 0)
    elif cmd == "peak":
        cmd_peak(args[0], args[1], int(args[2]) if len(args) > 2 else 0)
    elif cmd == "json":
        cmd_json(args[0], args[1:])
    elif cmd == "tone":
        cmd_tone(args[0], args[1], float(args[2]), float(args[3]), float(args[4]), float(args[5]) if len(args) > 5 else 0.0)
    elif cmd == "maxpeak":
        cmd_maxpeak(args[0], float(args[1]))
    elif cmd == "state":
        cmd_state(*args)
    else:
        raise SystemExit(f"unknown check command {cmd!r}")


if __name__ == "__main__":
    main(sys.argv)
