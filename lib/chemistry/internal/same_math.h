// The exponential and the logarithm of the chemistry, the same to the last
// bit on both targets: built of additions, multiplications and divisions
// of doubles (SSE arithmetic on both; the C library's exp and log differ
// between its i386 and x86-64 builds in the last bit, which moved a fit's
// result). Accurate to a few units in the last place, which the chemistry
// needs by far not; square roots are exact on both and stay the library's.
#pragma once

double same_exp(double x);
double same_log(double x);       // NaN below 0, -infinity at 0
double same_pow10(double x);     // 10^x
double same_log10(double x);
