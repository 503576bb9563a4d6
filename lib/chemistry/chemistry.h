// The chemistry library's front door, for every program that uses it (the
// host's commands, the front-ends, the simulated meter): titration analysis
// (the derivative, Gran plots, the fit by the charge balance: the estimate,
// and its words and JSON), the titration CSV, the electrode fit and the
// calibration buffers' tables. Numbers and text in, results out. How the
// fits and plots are computed (internal/) is the library's own.
#pragma once

#include "chemistry/burette_entry.h"
#include "chemistry/calibrated_ph.h"
#include "chemistry/electrode_fit.h"
#include "chemistry/ph_standards.h"
#include "chemistry/titration_analysis.h"
#include "chemistry/titration_csv.h"
#include "chemistry/titration_estimate.h"
#include "chemistry/titration_methods.h"
#include "chemistry/titration_report.h"
#include "chemistry/titration_runs.h"
