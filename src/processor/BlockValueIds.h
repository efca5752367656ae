#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

// The parameters the per-block code reads, resolved to their raw values once when the processor is
// built (MasteringChainProcessor::blockValues, in this order), so the block reads a pointer where it
// would search the id table. blockSlot names a parameter at compile time; an id missing here does not
// compile.
inline constexpr std::string_view blockValueIds[] = {
    "wide_band_en", "wide_locut", "wide_hicut", "wide_mono_band_en", "wide_slope", "wide_mono_locut",
    "wide_mono_hicut", "wide_mono_slope", "eq_power", "eq_bypass", "eq_model", "eq_hq", "eq_listen",
    "eq_scale", "locut_en", "locut_freq", "hicut_en", "hicut_freq", "locut_slope", "hicut_slope", "comp_power",
    "comp_bypass", "comp_thresh", "comp_ratio", "comp_attack", "comp_release", "comp_knee", "comp_makeup",
    "comp_mode", "comp_band_en", "comp_lc", "comp_hc", "comp_key_en", "comp_key", "comp_key_hc",
    "comp_key_slope", "comp_mix", "comp_flexflow", "comp_range", "comp_detect", "comp_chara", "comp_devel",
    "comp_band_slope", "comp_hq", "comp_lr_link", "comp_solo", "sat_power", "sat_bypass", "sat_drive",
    "sat_mix", "sat_soft", "sat_tilt", "sat_punch", "sat_sag", "sat_mode", "sat_os", "sat_band_en",
    "sat_locut", "sat_hicut", "sat_slope", "sat_post_en", "sat_post_lo", "sat_post_hi", "sat_post_slope",
    "sat_outgain", "sat_input", "sat_makeup", "sat_evenodd", "de_power", "de_bypass", "de_listen",
    "wide_power", "wide_bypass", "wide_amt_en", "wide_amt", "wide_mono_en", "wide_mono", "wide_route",
    "wide_ss_mode", "wide_partial_add", "wide_mf_mode", "wide_safe", "lim_power", "lim_bypass", "lim_mode",
    "lim_ceil", "lim_release", "lim_transient", "lim_ingain", "lim_link", "lim_st_rel", "lim_quality",
    "lim_os", "de_en", "de_freq", "de_thresh", "de_link", "de_weight", "de_ratio", "de_bw", "de_reduction",
    "de_transient", "de_mode", "de_phase", "de_hq", "de2_en", "de2_freq", "de2_thresh", "de2_link",
    "de2_weight", "de2_ratio", "de2_bw", "de2_reduction", "de2_transient", "de2_mode", "de2_phase", "de2_hq",
    "eq_intrim", "comp_intrim", "de_intrim", "dc_cut", "master_power", "in_gain", "match_en", "unity_render",
    "de_wmode", "de2_wmode", "lim_dither_en", "lim_dither_type", "lim_bitdepth", "mono_monitor", "mon_dim",
    "mon_pol"
};

consteval size_t blockSlot (std::string_view id)
{
    for (size_t i = 0; i < std::size (blockValueIds); ++i)
        if (blockValueIds[i] == id)
            return i;
    throw "parameter id missing from blockValueIds";
}
