// The chemistry library's one public header, for every program that uses it
// (the host's commands, the front-ends): titration analysis (the derivative,
// Gran plots, the fit by the charge balance, the report of them), the
// titration CSV, the electrode fit and the calibration buffers' tables.
// Numbers and text in, results out.
#pragma once

#include "chemistry/calibrated_ph.h"
#include "chemistry/electrode_fit.h"
#include "chemistry/ph_standards.h"
#include "chemistry/titration_analysis.h"
#include "chemistry/titration_csv.h"
#include "chemistry/titration_fit.h"
#include "chemistry/titration_gran.h"
#include "chemistry/titration_report.h"
#include "chemistry/titration_runs.h"
