// kestal_seal_tool: the seal as a command, for the checks that run outside the test programme.
//
//   kestal_seal_tool make-key FILE     makes the tests' RSA pair and writes it to FILE (public, private)
//   kestal_seal_tool seal [KEYFILE]    seals standard input: with the build's key, or with the public
//                                      key of KEYFILE; the base64 lines go to standard output
#include "diagnostics/SealedDiagnosticBlock.h"

#include "diagnostics/SealTestKey.h"

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

int main (int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";

    if (mode == "make-key" && argc == 3)
    {
        const juce::File file (juce::String::fromUTF8 (argv[2]));
        file.deleteFile();
        file.getParentDirectory().createDirectory();
        if (! kestal::test::writeSealKeyPair (kestal::test::makeSealKeyPair(), file))
        {
            std::fprintf (stderr, "cannot write %s\n", argv[2]);
            return 1;
        }
        return 0;
    }

    if (mode == "seal" && (argc == 2 || argc == 3))
    {
        const std::string input ((std::istreambuf_iterator<char> (std::cin)), std::istreambuf_iterator<char>());
        const auto text = juce::String::fromUTF8 (input.data(), (int) input.size());

        juce::String sealed;
        if (argc == 2)
        {
            sealed = sealDiagnosticText (text);
        }
        else
        {
            kestal::test::SealKeyPair pair;
            if (! kestal::test::readSealKeyPair (juce::File (juce::String::fromUTF8 (argv[2])), pair))
            {
                std::fprintf (stderr, "cannot read a key pair from %s\n", argv[2]);
                return 1;
            }
            sealed = sealDiagnosticText (text, pair.publicKey,
                                         [] (uint8_t* b, size_t n) { fillSealRandom (b, n); });
        }
        std::fputs (sealed.toRawUTF8(), stdout);
        return 0;
    }

    std::fprintf (stderr, "usage: kestal_seal_tool make-key FILE | seal [KEYFILE] < TEXT\n");
    return 2;
}
