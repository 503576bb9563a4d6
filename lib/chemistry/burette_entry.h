// A volume typed by hand during a titration: the burette's total so far,
// as a student types it at titrate's prompt or in the page's burette box.
// Both take the same text and refuse it with the same sentences, so that
// no front-end stores a volume another would refuse.
#pragma once

#include <cstddef>
#include <string>

// An answer at the prompt is one line of at most this many characters.
constexpr size_t LONGEST_BURETTE_ANSWER = 255;
// The burette's largest volume unless told otherwise (--burette-ml).
constexpr double DEFAULT_BURETTE_ML = 100.0;

enum class answer_kind { step, volume, finish, unclear, too_long };

// Empty (blank): one more step; a decimal number with a point or a comma
// ("3.5", "3,5"): the volume added in all; q, quit or end: done. No other
// notation: 0x10 or 1e6 are no volumes a student types.
answer_kind parse_burette_answer(const std::string &line, double *volume);

// The sentence that refuses VOLUME after LAST_ML was entered, with a
// burette of BURETTE_ML; empty when the volume is taken.
std::string burette_refusal(double volume, double last_ml, double burette_ml);

// The sentence for an answer that is no volume (unclear or too long).
std::string burette_unclear(answer_kind kind);
