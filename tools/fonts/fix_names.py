#!/usr/bin/env python3
"""Gives the Oxanium instances their plain family name.

The web packages carry Oxanium as static instances cut from the variable font, whose name table
still calls the family "Oxanium ExtraLight". This rewrites the family, full and PostScript names so
that the faces report family "Oxanium" with styles "Medium" and "SemiBold".

usage: fix_names.py FILE.ttf STYLE
"""
import sys
from fontTools.ttLib import TTFont

path, style = sys.argv[1], sys.argv[2]
font = TTFont(path)
names = font["name"]
for record in list(names.names):
    if record.nameID in (1, 3, 4, 6, 16, 17):
        names.removeNames(nameID=record.nameID)
names.setName("Oxanium " + style, 1, 3, 1, 0x409)
names.setName("Oxanium " + style, 4, 3, 1, 0x409)
names.setName("Oxanium-" + style, 6, 3, 1, 0x409)
names.setName("Oxanium-" + style, 3, 3, 1, 0x409)
names.setName("Oxanium", 16, 3, 1, 0x409)
names.setName(style, 17, 3, 1, 0x409)
font.save(path)
