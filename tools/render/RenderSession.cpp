/*
 * Renders one WAV file through a MasteringChainProcessor, playing the host's part on a single
 * thread. The processor is configured, then prepared at the input's sample rate, and only then is
 * the output opened. Audio moves in chunks: each is read, processed in place block by block, and
 * written minus the frames dropped for latency. The play head and the meter readings follow every
 * block, and the output is committed last, so an exception on the way leaves it uncommitted.
 */
#include "RenderSession.h"

#include "HostControls.h"
#include "PublishedReadings.h"
#include "RenderError.h"
#include "WavIo.h"

#include "processor/MasteringChainProcessor.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

//==================================================================================================
juce::Optional<juce::AudioPlayHead::PositionInfo> RenderPlayHead::getPosition() const
{
    PositionInfo info;
    const double seconds = (double) timeInSamples / sampleRate;
    const double ppq = seconds * bpm / 60.0;
    const int beatsPerBar = 4;

    info.setIsPlaying (true);
    info.setIsRecording (false);
    info.setIsLooping (false);
    info.setTimeInSamples (timeInSamples);
    info.setTimeInSeconds (seconds);
    info.setBpm (bpm);
    info.setTimeSignature (juce::AudioPlayHead::TimeSignature { beatsPerBar, 4 });
    info.setPpqPosition (ppq);
    // Bars count from 0 and start on multiples of four beats: at 120 bpm, 3.5 seconds is ppq 7,
    // which lies in bar 1, starting at ppq 4.
    info.setPpqPositionOfLastBarStart (std::floor (ppq / beatsPerBar) * beatsPerBar);
    info.setBarCount ((int64_t) std::floor (ppq / beatsPerBar));
    info.setEditOriginTime (0.0);
    return info;
}

//==================================================================================================
namespace
{
juce::File resolvePath (const std::string& path)
{
    // getChildFile returns an absolute path as it is, so only relative ones are taken from the
    // working directory.
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (path));
}

double cpuSecondsNow()
{
    return (double) std::clock() / (double) CLOCKS_PER_SEC;
}
} // namespace

RenderSession::RenderSession (RenderOptions o) : options (std::move (o)) {}

RenderSession::~RenderSession()
{
    // The processor holds a plain pointer to this session's play head, so it is detached before
    // the members go. There is no processor when run() threw early or was never called.
    if (processor != nullptr)
        processor->setPlayHead (nullptr);
}

void RenderSession::configureProcessor()
{
    // Later steps override earlier ones: a preset replaces values from the state, and a setting
    // replaces both. For a repeated id the last setting wins.
    if (! options.statePath.empty())
        restoreStateFile (*processor, resolvePath (options.statePath));

    if (! options.presetPath.empty())
        applyPresetFile (*processor, resolvePath (options.presetPath));

    for (const auto& setting : options.settings)
        setParameterFromText (*processor, setting.id, setting.valueText);
}

void RenderSession::prepareProcessor (double sampleRate)
{
    processor->setNonRealtime (options.offline);
    processor->setPlayConfigDetails (2, 2, sampleRate, options.blockSize);
    // setPlayConfigDetails returns no result, so a refused layout shows only in the channel counts
    // read back here.
    if (processor->getTotalNumInputChannels() != 2 || processor->getTotalNumOutputChannels() != 2)
        throw RenderError::runtime ("the processor refused a stereo in / stereo out layout");

    playHead.prepare (sampleRate);
    playHead.setPosition (0);
    processor->setPlayHead (&playHead);
    // Comes after the mode, layout and play head are set, so the processor can consult them while
    // preparing. No later block may be longer than the size promised here.
    processor->prepareToPlay (sampleRate, options.blockSize);

    // A host's message thread delivers the processor's latency report; here it is this thread.
    processor->handleUpdateNowIfNeeded();
}

RenderSummary RenderSession::run()
{
    const auto inFile = resolvePath (options.inputPath);
    const auto outFile = resolvePath (options.outputPath);
    if (inFile == outFile)
        throw RenderError::usage ("the output file must differ from the input file");

    WavInput input (inFile);

    // Refuse a state path that cannot be written before spending the render on it.
    if (! options.saveStatePath.empty())
    {
        // Catches only a folder or a missing parent; the write itself can still fail after the
        // render, and saveStateFile then throws.
        const auto stateFile = resolvePath (options.saveStatePath);
        const auto name = ("'" + stateFile.getFullPathName() + "'").toStdString();
        if (stateFile.isDirectory())
            throw RenderError::runtime ("cannot write state file " + name + ": it is a folder");
        if (! stateFile.getParentDirectory().isDirectory())
            throw RenderError::runtime ("cannot write state file " + name + ": its folder does not exist");
    }

    processor = std::make_unique<MasteringChainProcessor>();
    configureProcessor();
    prepareProcessor (input.getSampleRate());

    RenderSummary summary;
    summary.inputPath = inFile.getFullPathName().toStdString();
    summary.outputPath = outFile.getFullPathName().toStdString();
    summary.sampleRate = input.getSampleRate();
    summary.inputChannels = input.getNumChannels();
    summary.blockSize = options.blockSize;
    summary.varyBlocksSeed = options.varyBlocksSeed;
    summary.offline = options.offline;
    summary.latencyTrimmed = options.trimLatency;
    // Read after preparation has delivered the latency report. This figure fixes the trim for the
    // whole render; a later change shows only in latencySamplesAtEnd.
    summary.latencySamples = std::max (0, processor->getLatencySamples());

    WavOutput output (outFile, input.getSampleRate(), 2);

    // With the trim, the first `latency` output samples are dropped and as many zeros are fed after
    // the end of the file, so the output has the input's length and lines up with it.
    const int64_t trim = options.trimLatency ? summary.latencySamples : 0;
    // With 1000 input frames and a latency of 100, 1100 are processed, the first 100 dropped and
    // 1000 written.
    const int64_t framesToProcess = input.getLengthInFrames() + trim;
    int64_t framesToDrop = trim;

    PublishedReadings readings;
    juce::MidiBuffer midi;
    std::optional<juce::Random> blockSizes;
    if (options.varyBlocksSeed)
        blockSizes.emplace ((juce::int64) *options.varyBlocksSeed);

    // The file is read and written in chunks of whole blocks, and the process CPU clock (a system call
    // of a microsecond or two) is read around each chunk's blocks rather than around every block.
    const int chunkCapacity = std::max (options.blockSize, 32768);
    // The capacity is never below the block size, so a block always fits an empty chunk; otherwise
    // the outer loop could not advance.
    juce::AudioBuffer<float> chunk (2, chunkCapacity);
    std::vector<int> blockLengths;
    blockLengths.reserve ((size_t) chunkCapacity);
    int pendingBlock = 0; // a block drawn that did not fit in the previous chunk

    for (int64_t position = 0; position < framesToProcess;)
    {
        // The next chunk's block lengths, drawn in order as a block-by-block render draws them.
        blockLengths.clear();
        int chunkFrames = 0;
        while (position + chunkFrames < framesToProcess)
        {
            // A held-over block is used before a new one is drawn, which keeps the random sequence
            // independent of chunk borders. It was already cut to the frames remaining from this
            // same position.
            int numFrames = pendingBlock;
            if (numFrames == 0)
            {
                const int wanted = blockSizes ? blockSizes->nextInt (options.blockSize) + 1 : options.blockSize;
                // Shortens the last block to what is left: 1100 frames at block size 512 give 512,
                // 512 and 76.
                numFrames = (int) std::min<int64_t> (wanted, framesToProcess - position - chunkFrames);
            }
            if (chunkFrames + numFrames > chunkCapacity)
            {
                pendingBlock = numFrames;
                break;
            }
            pendingBlock = 0;
            blockLengths.push_back (numFrames);
            chunkFrames += numFrames;
        }

        // Reuses the allocation and keeps no old contents, so readStereo has to fill every frame,
        // including those past the file's end.
        chunk.setSize (2, chunkFrames, false, false, true);
        input.readStereo (chunk, position, chunkFrames);

        const double cpuStart = cpuSecondsNow();
        int offset = 0;
        for (const int numFrames : blockLengths)
        {
            // Refers to the chunk's own memory, so processBlock overwrites the input there and the
            // chunk holds the output afterwards.
            juce::AudioBuffer<float> buffer (chunk.getArrayOfWritePointers(), 2, offset, numFrames);
            midi.clear();
            playHead.setPosition (position + offset);
            {
                const juce::ScopedLock callbackLock (processor->getCallbackLock());
                processor->processBlock (buffer, midi);
            }
            ++summary.blocks;
            readings.observeBlock (*processor);
            processor->handleUpdateNowIfNeeded();
            offset += numFrames;
        }
        summary.cpuSeconds += cpuSecondsNow() - cpuStart;

        // The drop can span chunks: with 512-frame blocks and a latency of 40000, the first chunk
        // loses all 32768 frames and the second 7232.
        const int dropped = (int) std::min<int64_t> (framesToDrop, chunkFrames);
        framesToDrop -= dropped;
        output.write (chunk, dropped, chunkFrames - dropped);
        summary.frames += chunkFrames - dropped;

        position += chunkFrames;
        summary.framesProcessed = position;
    }

    summary.latencySamplesAtEnd = std::max (0, processor->getLatencySamples());
    // Takes the end-of-file loudness figures while the processor is still prepared, ahead of
    // releaseResources.
    readings.finish (*processor, summary);
    processor->releaseResources();

    // The state first: when it cannot be written, no output file appears either.
    if (! options.saveStatePath.empty())
        saveStateFile (*processor, resolvePath (options.saveStatePath));

    output.commit();

    return summary;
}
