// Annual illuminance: for every analysis surface, the illuminance at each sensor for every
// time step of the run's weather rows, through the staged annual worker (annualstages) with
// the literals of yearlight_literals(). Per surface it leaves in ctx.tmp the daylight
// coefficients <surface>_DA_DC.dmx, the hourly illuminance <surface>_DA_illu.dat and the survey
// <surface>_DA_illu.txt: the sensor file's header, then per time step "month day hour direct
// diffuse" and one illuminance in lux per sensor, cut to a whole number.
#pragma once

#include "karvo/core/pyvalue.hpp"
#include "karvo/utils/ctx.hpp"
#include "karvo/utils/fanout.hpp"

namespace karvo::dizuruvi_davudurare::yearlight {

// The run: north angle; weather rows, sky matrix, sky receiver and octree built in ctx.tmp;
// space types merged for BREEAM; the surfaces with sensors fanned out one per task, largest
// first; ctx.surfaces becomes the returned records and the three fingerprints go.
void da(utils::Ctx& ctx, const utils::Progress& progress = nullptr);

// One surface: the worker frame and the three cached stages; the report's value is a copy of
// `item` with survey, steps and, with the cache, survey_print.
utils::Report calculate_surface(utils::Ctx& ctx, const core::Json& item);

}  // namespace karvo::dizuruvi_davudurare::yearlight
