#include "WavIo.h"
#include "RenderError.h"

#include <algorithm>
#include <cstring>

namespace
{
std::string quoted (const juce::File& file)
{
    return "'" + file.getFullPathName().toStdString() + "'";
}

// The bytes a plain RIFF/WAVE file's data chunk claims beyond the file's end (0 when the file is
// whole, or is not a plain RIFF file: RF64 keeps its sizes elsewhere). The WAV reader takes the
// header's word and reads silence past the end, which would pass a cut-off file as a good render.
int64_t bytesMissingFromDataChunk (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return 0;

    const auto fileSize = in.getTotalLength();
    char riff[4], wave[4];
    if (in.read (riff, 4) != 4 || std::memcmp (riff, "RIFF", 4) != 0)
        return 0;
    in.readInt();
    if (in.read (wave, 4) != 4 || std::memcmp (wave, "WAVE", 4) != 0)
        return 0;

    for (int64_t pos = 12; pos + 8 <= fileSize;)
    {
        char id[4];
        if (! in.setPosition (pos) || in.read (id, 4) != 4)
            return 0;
        const auto length = (int64_t) (uint32_t) in.readInt();
        const int64_t end = pos + 8 + length;
        if (std::memcmp (id, "data", 4) == 0)
            return std::max<int64_t> (0, end - fileSize);
        pos = end + (length & 1);
    }
    return 0;
}
} // namespace

WavInput::WavInput (const juce::File& file)
{
    if (file.isDirectory())
        throw RenderError::runtime ("input " + quoted (file) + " is a folder, not a WAV file");
    if (! file.existsAsFile())
        throw RenderError::runtime ("input file " + quoted (file) + " does not exist");

    auto stream = file.createInputStream();
    if (stream == nullptr)
        throw RenderError::runtime ("cannot open input file " + quoted (file));

    juce::WavAudioFormat wav;
    reader.reset (wav.createReaderFor (stream.release(), true));
    if (reader == nullptr)
        throw RenderError::runtime ("input file " + quoted (file) + " is not a readable WAV file");

    sampleRate = reader->sampleRate;
    numChannels = (int) reader->numChannels;
    lengthInFrames = reader->lengthInSamples;

    if (! (sampleRate >= 1000.0 && sampleRate <= 1536000.0))
        throw RenderError::runtime ("input file " + quoted (file) + " has an unusable sample rate ("
                                    + std::to_string (sampleRate) + " Hz)");
    if (numChannels != 1 && numChannels != 2)
        throw RenderError::runtime ("input file " + quoted (file) + " has " + std::to_string (numChannels)
                                    + " channels; only mono and stereo files can be rendered");
    if (lengthInFrames < 0)
        throw RenderError::runtime ("input file " + quoted (file) + " has an invalid length");
    if (const auto missing = bytesMissingFromDataChunk (file); missing > 0)
        throw RenderError::runtime ("input file " + quoted (file) + " is truncated: " + std::to_string (missing)
                                    + " bytes of its audio data are missing");
}

void WavInput::readStereo (juce::AudioBuffer<float>& dest, int64_t startFrame, int numFrames)
{
    jassert (dest.getNumChannels() >= 2 && numFrames <= dest.getNumSamples());

    // The reader fills whatever lies beyond the file's end with zeros.
    if (! reader->read (&dest, 0, numFrames, startFrame, true, numChannels > 1))
        throw RenderError::runtime ("reading the input file failed at frame " + std::to_string (startFrame));

    if (numChannels == 1)
        dest.copyFrom (1, 0, dest, 0, 0, numFrames);
}

WavOutput::WavOutput (const juce::File& targetFile, double sampleRate, int numChannels)
    : target (targetFile), temp (targetFile, juce::TemporaryFile::useHiddenFile)
{
    if (target.isDirectory())
        throw RenderError::runtime ("output path " + quoted (target) + " is a folder");

    auto stream = std::make_unique<juce::FileOutputStream> (temp.getFile());
    if (stream->failedToOpen())
        throw RenderError::runtime ("cannot create output file " + quoted (target) + ": "
                                    + stream->getStatus().getErrorMessage().toStdString());

    juce::WavAudioFormat wav;
    // 32 bits in a WAV file means IEEE float.
    writer.reset (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, 32, {}, 0));
    if (writer == nullptr)
        throw RenderError::runtime ("cannot write a WAV file at " + std::to_string (sampleRate) + " Hz");
    stream.release(); // now owned by the writer
}

WavOutput::~WavOutput() = default; // an uncommitted temporary file is deleted with `temp`

void WavOutput::write (const juce::AudioBuffer<float>& source, int startSample, int numSamples)
{
    if (numSamples <= 0)
        return;
    if (! writer->writeFromAudioSampleBuffer (source, startSample, numSamples))
        throw RenderError::runtime ("writing the output file failed (disk full?)");
}

void WavOutput::commit()
{
    if (! writer->flush())
        throw RenderError::runtime ("writing the output file failed (disk full?)");
    writer.reset(); // finishes the header and closes the stream

    if (! temp.overwriteTargetFileWithTemporary())
        throw RenderError::runtime ("cannot move the rendered file to " + quoted (target));
}
