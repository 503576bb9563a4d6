/*
 * Reads a burette volume typed by hand and words the refusals. parse_burette_answer sorts the line
 * and sets the volume only when it answers answer_kind::volume; whether that volume fits the
 * titration is judged separately by burette_refusal.
 */
#include "burette_entry.h"

#include <cstdio>
#include <cstdlib>

answer_kind parse_burette_answer(const std::string &line, double *volume)
{
    if (line.size() > LONGEST_BURETTE_ANSWER)
        return answer_kind::too_long;
    size_t first = line.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return answer_kind::step;
    // Only the blanks around the answer go; one inside, as in "1 2", makes it unclear.
    std::string text = line.substr(first, line.find_last_not_of(" \t\r\n") - first + 1);
    if (text == "q" || text == "quit" || text == "end")
        return answer_kind::finish;
    size_t separators = 0, digits = 0;
    // Signs and letters end here, so strtod is not reached with "-3" or "1e6". A comma becomes a
    // point: "12,5" is read as "12.5".
    for (char &c : text) {
        if (c == ',' || c == '.') {
            c = '.';
            separators++;
        } else if (static_cast<unsigned>(c - '0') < 10U) {
            digits++;
        } else {
            return answer_kind::unclear;
        }
    }
    // Refuses "." and "1.250,5", while "5." and ".5" pass.
    if (digits == 0 || separators > 1)
        return answer_kind::unclear;
    *volume = strtod(text.c_str(), nullptr);
    return answer_kind::volume;
}

std::string burette_refusal(double volume, double last_ml, double burette_ml)
{
    char sentence[200];
    // A volume equal to either limit is taken.
    if (volume < last_ml)
        snprintf(sentence, sizeof sentence,
                 "%.2f mL is less than the %.2f mL added so far: the volume added in all, please", volume, last_ml);
    else if (volume > burette_ml)
        snprintf(sentence, sizeof sentence, "%.2f mL is more than the burette's %.2f mL (--burette-ml)", volume,
                 burette_ml);
    else
        return "";
    return sentence;
}

std::string burette_unclear(answer_kind kind)
{
    if (kind == answer_kind::too_long)
        return "that line is longer than " + std::to_string(LONGEST_BURETTE_ANSWER) +
               " characters: a volume in mL, please";
    return "a volume in mL, please, such as 12.5 or 12,5";
}
