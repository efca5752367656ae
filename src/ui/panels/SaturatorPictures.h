#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// The SAT panel's pictures: the transfer curve over its heat backdrop, and the model emblem with its
// glow, title and step arrows. Message thread; nothing is kept between paints.
namespace SaturatorPictures
{
// What one paint of the curve reads from the panel's controls.
struct CurveInputs
{
    int model = 0;           // sat_mode index 0..14
    bool clip = false;       // SoftClip or HardClip
    float ceiling = 1.0f;    // clip models: the linear ceiling
    float curveDrive = 1.0f; // drive handed to the shaper
    float softness = 0.0f;
    float knee = 1.0f;       // clip models
    float norm = 1.0f;       // models 9..14: 1 / |shape at 1|
    float add = 0.0f;
    float evenOdd = 0.0f;
    bool evenOddActive = false;
    float evenCoef = 0.0f, oddCoef = 0.0f;
};

// modelId is modelCombo's selected id (1..15, 0 for none); drive, add, softness and EV/OD are the
// knobs' values.
CurveInputs makeCurveInputs (int modelId, float drive, float add, float softness, float evenOdd);

// The displayed output for input x.
float transferValue (const CurveInputs&, float x);

// The curve's colour for an activity value: red at rest, amber towards 1 (themed).
juce::Colour heatColour (float v);

// The 32-bit integer hash behind the particle randoms.
juce::uint32 lowbias32 (juce::uint32 x) noexcept;

// The curve over the area, scaled to span its height between input -1 and +1, 1 px inside the top
// and bottom; empty for an area narrower than 2 px.
juce::Path curvePath (const CurveInputs&, juce::Rectangle<float> area);

// One particle of a heat effect, in the heat colour at its alpha (0..1).
struct Particle
{
    enum Kind
    {
        bar,    // filled rectangle (tape streaks, lamination bars)
        cell,   // filled square (clip pixels)
        ring,   // circle outline, 1 px
        blob,   // filled circle
        shard,  // filled triangle of size `size`, turned by `angle`
        glint,  // plus sign with arms `size` long
        dot     // filled 2 x 2 px dot
    };
    Kind kind;
    juce::Rectangle<float> box; // rectangles as they are; round shapes: the centre is box's centre, the radius half its width
    float size = 0.0f;
    float angle = 0.0f;
    float alpha = 0.0f;
};

// The particles of model m's heat effect (two effects for Tube+Xfmr and Tape+Xfmr) in the area, at
// the given heat level and animation phase; particles that do not show in this cycle are left out.
std::vector<Particle> heatParticles (int model, juce::Rectangle<float> area, float heatLevel, float animationPhase);

// Backdrop, heat effect and curve in the area.
void paintTransferDisplay (juce::Graphics&, juce::Rectangle<float> area, const CurveInputs&, float heatLevel, float thdGlow,
                           float gaugeSmoothed, float animationPhase);

// Strokes a path twice: a wide faint glow, then the line colour.
void strokeWithGlow (juce::Graphics&, const juce::Path&, float width, juce::Colour k, float intensity);

// The model emblem under its glow disc, with the model's name below; v is the activity 0..1. An
// area 8 px wide or less draws nothing; a model outside 0..14 only the glow disc.
void paintModelGraphic (juce::Graphics&, juce::Rectangle<float> area, int model, juce::Colour k, float v);

// One step chevron of the model area.
void paintStepArrow (juce::Graphics&, juce::Rectangle<float> area, bool up, bool highlighted, juce::Colour k);
} // namespace SaturatorPictures
