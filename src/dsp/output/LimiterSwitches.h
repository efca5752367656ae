#pragma once

// Environment switches of the limiter core ("KESTAL_..." variables). None is needed in normal
// operation; unset, each selects the plain behaviour. They are read once per process, the first
// time a limiter core is prepared or run, and shared by every core.

// One numeric environment value. Text that does not start with a number counts as 0 (as the C
// library's atof / atoi read it); a value that is not finite or overflows counts as unset.
struct EnvNumber
{
    bool set = false;
    double value = 0.0;
};

EnvNumber parseEnvNumber (const char* text, bool integer) noexcept;
EnvNumber readEnvNumber (const char* name, bool integer) noexcept;
bool envPresent (const char* name) noexcept;

struct LimiterSwitches
{
    float allowScale = 0.5f;        // KESTAL_ALLOWSC
    float asym = 0.999f;            // KESTAL_ASYM
    bool baseLiftSet = false;       // KESTAL_BASELIFT >= 0
    float baseLift = 1.4125375f;    //   as a gain
    float bextDb = 0.0f;            // KESTAL_BEXT
    int bgate = 2;                  // KESTAL_BGATE
    bool box = false;               // KESTAL_BOX
    bool cleanDens = false;         // KESTAL_CLEANDENS
    bool expCurve = true;           // KESTAL_CURV5 (0: tanh)
    float dens5 = 0.15f;            // KESTAL_DENS5
    float densTr = 0.25f;           // KESTAL_DENSTR
    float driveGain = 1.0f;         // KESTAL_DRVDB
    bool envLiftSet = false;        // KESTAL_ENVLIFT >= 0
    float envLift = 0.25892544f;    //   threshold lift factor - 1
    bool exOpen = false;            // KESTAL_EXOPEN
    float fastMs = 30.0f;           // KESTAL_FASTMS
    float fastRange = 0.21f;        // KESTAL_FASTRANGE
    bool gateDump = false;          // KESTAL_GATEDUMP
    bool govFadeOff = false;        // KESTAL_GOVFADE_OFF
    float govMargin = 0.9716f;      // KESTAL_GOVMARGIN
    bool imagDepth = false;         // KESTAL_IMAG_DEPTH
    bool imagKdet = false;          // KESTAL_IMAG_KDET
    bool imagLcr = false;           // KESTAL_IMAG_LCR
    float infl = 0.0f;              // KESTAL_INFL
    float kneeV5 = 0.985f;          // KESTAL_KNEEV5
    bool ledOpenOld = false;        // KESTAL_LEDOPEN_OLD
    int liftMode = 1;               // KESTAL_LIFTMODE
    bool limOldWin = false;         // KESTAL_LIM_OLDWIN
    bool lopenDecaySet = false;     // KESTAL_LOPEN_DECAY
    float lopenDecayMs = 400.0f;
    float lopenGain = 2.5f;         // KESTAL_LOPEN_GAIN
    float lopenTh = 0.15f;          // KESTAL_LOPEN_TH
    bool nanDbg = false;            // KESTAL_NANDBG
    bool noAdaa5 = false;           // KESTAL_NOADAA5
    bool noBand = false;            // KESTAL_NOBAND
    bool noClip = false;            // KESTAL_NOCLIP
    bool noGovernor = false;        // KESTAL_NOGOV
    int phRot = 0;                  // KESTAL_PHROT (0..4)
    int pkShape = 1;                // KESTAL_PKSHAPE
    bool pkWinOff = false;          // KESTAL_PKWIN = 0
    float pkWinC = 0.9995f;         // KESTAL_PKWIN_C
    double pkWinMs = 1.8;           // KESTAL_PKWIN_MS
    bool relOrg = false;            // KESTAL_RELORG
    float relPhMs = 60.0f;          // KESTAL_RELPH
    bool relScaleSet = false;       // KESTAL_RELSCALE
    float relScale = 1.0f;
    double span5 = 0.0;             // KESTAL_SPAN5 (ms)
    float stdSat = 0.0f;            // KESTAL_STDSAT
    float stdSatAsym = 0.0f;        // KESTAL_STDSAT_ASYM
    float stdSatEvn = -1.0f;        // KESTAL_STDSAT_EVN
    int stdSatEvp = 1;              // KESTAL_STDSAT_EVP
    float stdSatHpc = 0.0f;         // KESTAL_STDSAT_HPC
    float stdSatLpc = -1.0f;        // KESTAL_STDSAT_LPC
    bool stLinkOff = false;         // KESTAL_STLINK825 = 0
    bool stLinkOld = false;         // KESTAL_STLINK_OLD
    bool strelOld = false;          // KESTAL_STREL_OLD
    bool unity5 = false;            // KESTAL_UNITY5
    float wExp = 0.65f;             // KESTAL_WEXP / KESTAL_WFREEZE
    float wildKnee = -1.0f;         // KESTAL_WILDKNEE
    float winEffMs = 12.0f;         // KESTAL_WINEFF
    float wlo = 0.62f;              // KESTAL_WLO
    bool wMinCap = false;           // KESTAL_WMINCAP
    float wMinCapAmount = 0.0f;
    float ispDiscount = 0.8f;       // KESTAL_ISPDISC

    static LimiterSwitches fromEnvironment();
};

// The process-wide switches, read on first use.
const LimiterSwitches& limiterSwitches();
