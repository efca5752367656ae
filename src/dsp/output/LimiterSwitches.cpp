/*
 * Turns environment variables into one constant set of limiter settings. readEnvNumber fetches the
 * text and parseEnvNumber decides whether it holds a usable number. fromEnvironment starts from
 * the defaults of the struct and replaces a numeric setting only when such a number was found,
 * often clamped to a range, while presence switches ask only whether the variable exists.
 * limiterSwitches does this on its first call and returns the same object from then on.
 */
#include "dsp/output/LimiterSwitches.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

EnvNumber parseEnvNumber (const char* text, bool integer) noexcept
{
    EnvNumber r;
    if (text == nullptr)
        return r;
    // The C parsers set errno on a range error but do not clear it on success, so a leftover
    // ERANGE would reject a good number.
    errno = 0;
    char* end = nullptr;
    double v = 0.0;
    if (integer)
    {
        // Parsing stops at the first character that is not a digit: "2.7" gives 2 and "1e3" gives
        // 1.
        const long long n = std::strtoll (text, &end, 10);
        if (errno == ERANGE)
            return r;
        v = (double) n;
        // Holds the value to the 32-bit int range, which keeps the (int) casts in fromEnvironment
        // defined.
        if (v > 2147483647.0 || v < -2147483648.0)
            return r;
    }
    else
    {
        v = std::strtod (text, &end);
        // ERANGE covers both ends, so the magnitude tells them apart: "1e999" returns infinity and
        // is rejected, "1e-400" returns about zero and is kept.
        if (errno == ERANGE && std::abs (v) > 1.0)
            return r; // overflow; an underflow reads as the (tiny or zero) value
    }
    if (end == text)
        v = 0.0; // unparsable: 0
    // strtod accepts the words "inf" and "nan" without an error; they are dropped here and leave
    // the default in place.
    if (! std::isfinite (v))
        return r;
    r.set = true;
    r.value = v;
    return r;
}

EnvNumber readEnvNumber (const char* name, bool integer) noexcept
{
    return parseEnvNumber (std::getenv (name), integer);
}

bool envPresent (const char* name) noexcept
{
    return std::getenv (name) != nullptr;
}

namespace
{
// Clamps while still in double, so that 1e300 becomes the upper bound before the narrowing cast.
template <typename T>
T clampTo (double v, double lo, double hi)
{
    return (T) std::min (hi, std::max (lo, v));
}
} // namespace

LimiterSwitches LimiterSwitches::fromEnvironment()
{
    LimiterSwitches s;
    auto num = [] (const char* name) { return readEnvNumber (name, false); };
    auto integer = [] (const char* name) { return readEnvNumber (name, true); };

    if (auto e = num ("KESTAL_ALLOWSC"); e.set) s.allowScale = clampTo<float> (e.value, 0.0, 8.0);
    if (auto e = num ("KESTAL_ASYM"); e.set) s.asym = clampTo<float> (e.value, 0.0, 4.0);
    // A negative value counts as unset. The rest is decibels turned into gain, capped at 24: 6
    // gives about 1.995.
    if (auto e = num ("KESTAL_BASELIFT"); e.set && e.value >= 0.0)
    {
        s.baseLiftSet = true;
        s.baseLift = (float) std::pow (10.0, std::min (e.value, 24.0) / 20.0);
    }
    if (auto e = num ("KESTAL_BEXT"); e.set) s.bextDb = clampTo<float> (e.value, 0.0, 48.0);
    if (auto e = integer ("KESTAL_BGATE"); e.set) s.bgate = (int) e.value;
    // Presence alone switches this on, even with the value 0. The other envPresent switches work
    // the same way.
    s.box = envPresent ("KESTAL_BOX");
    s.cleanDens = envPresent ("KESTAL_CLEANDENS");
    // Text without a number parses as 0, so it selects false here instead of keeping the default
    // true.
    if (auto e = integer ("KESTAL_CURV5"); e.set) s.expCurve = e.value != 0.0;
    if (auto e = num ("KESTAL_DENS5"); e.set) s.dens5 = clampTo<float> (e.value, 0.0, 1.0);
    if (auto e = num ("KESTAL_DENSTR"); e.set) s.densTr = clampTo<float> (e.value, 0.0, 1.0);
    if (auto e = num ("KESTAL_DRVDB"); e.set) s.driveGain = (float) std::pow (10.0, clampTo<double> (e.value, 0.0, 24.0) / 20.0);
    if (auto e = num ("KESTAL_ENVLIFT"); e.set && e.value >= 0.0)
    {
        s.envLiftSet = true;
        // Stored as gain minus one, so 0 dB means no lift: 2 dB gives 1.2589 - 1 = 0.2589, which
        // is also the default.
        s.envLift = (float) (std::pow (10.0, std::min (e.value, 24.0) / 20.0) - 1.0);
    }
    s.exOpen = envPresent ("KESTAL_EXOPEN");
    if (auto e = num ("KESTAL_FASTMS"); e.set) s.fastMs = clampTo<float> (e.value, 0.1, 10000.0);
    if (auto e = num ("KESTAL_FASTRANGE"); e.set) s.fastRange = clampTo<float> (e.value, 1.0e-3, 1.0);
    s.gateDump = envPresent ("KESTAL_GATEDUMP");
    s.govFadeOff = envPresent ("KESTAL_GOVFADE_OFF");
    if (auto e = num ("KESTAL_GOVMARGIN"); e.set) s.govMargin = clampTo<float> (e.value, 0.1, 1.5);
    s.imagDepth = envPresent ("KESTAL_IMAG_DEPTH");
    s.imagKdet = envPresent ("KESTAL_IMAG_KDET");
    s.imagLcr = envPresent ("KESTAL_IMAG_LCR");
    if (auto e = num ("KESTAL_INFL"); e.set) s.infl = clampTo<float> (e.value, 0.0, 2.0);
    if (auto e = num ("KESTAL_KNEEV5"); e.set) s.kneeV5 = clampTo<float> (e.value, 0.0, 1.5);
    s.ledOpenOld = envPresent ("KESTAL_LEDOPEN_OLD");
    if (auto e = integer ("KESTAL_LIFTMODE"); e.set) s.liftMode = (int) e.value;
    s.limOldWin = envPresent ("KESTAL_LIM_OLDWIN");
    if (auto e = num ("KESTAL_LOPEN_DECAY"); e.set)
    {
        s.lopenDecaySet = true;
        s.lopenDecayMs = clampTo<float> (e.value, 0.01, 100000.0);
    }
    if (auto e = num ("KESTAL_LOPEN_GAIN"); e.set) s.lopenGain = clampTo<float> (e.value, 0.0, 100.0);
    if (auto e = num ("KESTAL_LOPEN_TH"); e.set) s.lopenTh = clampTo<float> (e.value, 1.0e-3, 0.999);
    s.nanDbg = envPresent ("KESTAL_NANDBG");
    s.noAdaa5 = envPresent ("KESTAL_NOADAA5");
    s.noBand = envPresent ("KESTAL_NOBAND");
    s.noClip = envPresent ("KESTAL_NOCLIP");
    if (auto e = integer ("KESTAL_PHROT"); e.set) s.phRot = clampTo<int> (e.value, 0.0, 4.0);
    if (auto e = integer ("KESTAL_PKSHAPE"); e.set) s.pkShape = (int) e.value;
    // Inverted sense: 0 sets the "off" flag, another number leaves it false.
    if (auto e = integer ("KESTAL_PKWIN"); e.set) s.pkWinOff = e.value == 0.0;
    if (auto e = num ("KESTAL_PKWIN_C"); e.set) s.pkWinC = clampTo<float> (e.value, 0.0, 2.0);
    if (auto e = num ("KESTAL_PKWIN_MS"); e.set) s.pkWinMs = clampTo<double> (e.value, 0.0, 1000.0);
    if (auto e = integer ("KESTAL_RELORG"); e.set) s.relOrg = e.value != 0.0;
    if (auto e = num ("KESTAL_RELPH"); e.set) s.relPhMs = clampTo<float> (e.value, 0.01, 100000.0);
    if (auto e = num ("KESTAL_RELSCALE"); e.set)
    {
        s.relScaleSet = true;
        s.relScale = clampTo<float> (e.value, 0.0, 1000.0);
    }
    if (auto e = num ("KESTAL_SPAN5"); e.set) s.span5 = clampTo<double> (e.value, 0.0, 1000.0);
    if (auto e = num ("KESTAL_STDSAT"); e.set) s.stdSat = clampTo<float> (e.value, 0.0, 1.0);
    if (auto e = num ("KESTAL_STDSAT_ASYM"); e.set) s.stdSatAsym = clampTo<float> (e.value, 0.0, 1.0);
    if (auto e = num ("KESTAL_STDSAT_EVN"); e.set) s.stdSatEvn = clampTo<float> (e.value, -1.0, 10.0);
    if (auto e = integer ("KESTAL_STDSAT_EVP"); e.set) s.stdSatEvp = clampTo<int> (e.value, 1.0, 9.0);
    if (auto e = num ("KESTAL_STDSAT_HPC"); e.set) s.stdSatHpc = clampTo<float> (e.value, 0.0, 1.0);
    if (auto e = num ("KESTAL_STDSAT_LPC"); e.set) s.stdSatLpc = clampTo<float> (e.value, -1.0, 1.0);
    if (auto e = integer ("KESTAL_STLINK825"); e.set) s.stLinkOff = e.value == 0.0;
    s.stLinkOld = envPresent ("KESTAL_STLINK_OLD");
    s.strelOld = envPresent ("KESTAL_STREL_OLD");
    if (auto e = integer ("KESTAL_UNITY5"); e.set) s.unity5 = e.value != 0.0;
    if (auto e = num ("KESTAL_WEXP"); e.set && e.value >= 0.0) s.wExp = clampTo<float> (e.value, 0.0, 4.0);
    // Must follow KESTAL_WEXP, because its presence overrides whatever number that variable gave.
    if (envPresent ("KESTAL_WFREEZE")) s.wExp = 1.0f;
    if (auto e = num ("KESTAL_WILDKNEE"); e.set) s.wildKnee = clampTo<float> (e.value, -1.0, 2.0);
    if (auto e = num ("KESTAL_WINEFF"); e.set) s.winEffMs = clampTo<float> (e.value, 0.0, 1000.0);
    if (auto e = num ("KESTAL_WLO"); e.set && e.value >= 0.0) s.wlo = clampTo<float> (e.value, 0.0, 4.0);
    s.noGovernor = envPresent ("KESTAL_NOGOV");
    // Presence sets the flag even when the number is unusable; the amount is then 0.
    if (envPresent ("KESTAL_WMINCAP"))
    {
        s.wMinCap = true;
        const auto e = num ("KESTAL_WMINCAP");
        s.wMinCapAmount = e.set ? clampTo<float> (e.value, 0.0, 1.0) : 0.0f;
    }
    if (auto e = num ("KESTAL_ISPDISC"); e.set) s.ispDiscount = clampTo<float> (e.value, 0.0, 1.0);
    return s;
}

const LimiterSwitches& limiterSwitches()
{
    // A local static is initialised once, even with several threads calling. Later changes to the
    // environment have no effect, and the first caller pays for the lookups.
    static const LimiterSwitches s = LimiterSwitches::fromEnvironment();
    return s;
}
