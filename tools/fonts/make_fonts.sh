#!/usr/bin/env bash
# Re-creates resources/fonts/*.ttf from the fonts' web packages. Not part of the build: the TTF
# files are committed, so a build never needs the network. Needs npm, woff2 (woff2_decompress) and
# python3-fonttools.
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
npm pack --silent @fontsource/oxanium @fontsource/sometype-mono @fontsource/michroma >/dev/null
for t in *.tgz; do mkdir -p "${t%.tgz}"; tar xzf "$t" -C "${t%.tgz}"; done
files="$(pwd)"
take() { # package-dir-glob woff2-name target-name
    cp "$files"/$1/package/files/"$2".woff2 "$work/$3.woff2"
    woff2_decompress "$work/$3.woff2"
    cp "$work/$3.ttf" "$repo/resources/fonts/$3.ttf"
}
take 'fontsource-oxanium-*'       oxanium-latin-500-normal       Oxanium-Medium
take 'fontsource-oxanium-*'       oxanium-latin-600-normal       Oxanium-SemiBold
take 'fontsource-sometype-mono-*' sometype-mono-latin-400-normal SometypeMono-Regular
take 'fontsource-sometype-mono-*' sometype-mono-latin-500-normal SometypeMono-Medium
take 'fontsource-michroma-*'      michroma-latin-400-normal      Michroma-Regular
python3 "$repo/tools/fonts/fix_names.py" "$repo/resources/fonts/Oxanium-Medium.ttf" Medium
python3 "$repo/tools/fonts/fix_names.py" "$repo/resources/fonts/Oxanium-SemiBold.ttf" SemiBold
for f in oxanium sometype-mono michroma; do
    cp "$files"/fontsource-$f-*/package/LICENSE "$repo/resources/fonts/OFL-$f.txt"
done
# The symbols the editor draws beyond the packages' Latin subset; the stroke follows each face.
python3 "$repo/tools/fonts/add_glyphs.py" "$repo/resources/fonts/Oxanium-Medium.ttf" 78
python3 "$repo/tools/fonts/add_glyphs.py" "$repo/resources/fonts/Oxanium-SemiBold.ttf" 92
python3 "$repo/tools/fonts/add_glyphs.py" "$repo/resources/fonts/SometypeMono-Regular.ttf" 66
python3 "$repo/tools/fonts/add_glyphs.py" "$repo/resources/fonts/SometypeMono-Medium.ttf" 78
