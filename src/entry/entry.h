// The exported boundary. Each of the 58 exported names is a short routine in
// the calling-convention glue (glue_i386.S, driven by the table in
// exports.def) that takes its arguments where its convention puts them, calls
// one of the form functions below in the C convention, and hands the result
// back where its convention wants it. The form functions do the conversions
// of each calling form and know nothing of registers or stack offsets, so a
// build for another processor needs only another glue.
#pragma once

#include "channels/channels.h"

#include <stdint.h>

extern "C" {

// The seventeen operations as they are.
int32_t form_ea(int32_t channel);
const char *form_nea(int32_t channel);
double form_ead(int32_t channel);
const char *form_nead(int32_t channel);
int32_t form_sa(int32_t channel, int32_t value);
const char *form_nsa();
double form_sad(int32_t channel, double value);
const char *form_nsad(int32_t channel);
int32_t form_rsa(int32_t channel);
double form_rsad(int32_t channel);
int32_t form_eb(int32_t channel);
const char *form_neb(int32_t channel);
int32_t form_sb(int32_t channel, int32_t value);
const char *form_nsb(int32_t channel);
int32_t form_rsb(int32_t channel);
const char *form_titre();
const char *form_detail();

// Single-precision forms. The glue rounds the returned value to single
// precision once more, so that no excess precision reaches the host.
float form_stdeas(int32_t channel);
float form_stdrsas(int32_t channel);
float form_stdsas(int32_t channel, float value);

// Forms whose every numeric argument and result is a double. A double that
// is only rounded to a channel (or to an integer value) arrives as its bits,
// so that it never reaches the x87; the value of the sad forms is handed on
// as the double it is.
double form_eadouble(double_bits channel);
const char *form_neadouble(double_bits channel);
double form_sadouble(double_bits channel, double value);
const char *form_nsadouble(double_bits channel);
double form_rsadouble(double_bits channel);
double form_ebdouble(double_bits channel);
const char *form_nebdouble(double_bits channel);
double form_sbdouble(double_bits channel, double_bits value);
const char *form_nsbdouble(double_bits channel);
double form_rsbdouble(double_bits channel);

// Forms that hand doubles over through addresses; each answers the address
// of its own result cell.
double *form_peaD(int32_t channel);
double *form_PSAD(int32_t channel, const double *value);
// PSAD's cell (channels/answers.h names the symbol).
extern double PSAD_CELL_SYMBOL;

}
