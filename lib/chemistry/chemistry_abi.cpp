// vantrel_analyze_json (c_api.h): the report of a CSV's text.
#include "chemistry/c_api.h"
#include "chemistry/titration_csv.h"
#include "chemistry/titration_runs.h"

#include "util/json_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

// The text goes out in malloc's memory, terminator included, so that a C caller can release it
// with free(); null when malloc fails.
char *own_text(const std::string &text)
{
    char *copy = static_cast<char *>(malloc(text.size() + 1));
    if (copy != nullptr)
        memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

char *error(const std::string &sentence)
{
    return own_text("{\"error\": " + json_string(sentence) + "}");
}

// The method by its name (method_name's); false for any other text.
bool method_named(const char *text, analysis_method *method)
{
    // Comparing with method_name's own words keeps one spelling for both directions; *method is
    // left alone when nothing matches.
    for (analysis_method m : {analysis_method::best, analysis_method::derivative, analysis_method::gran,
                              analysis_method::fit, analysis_method::all})
        if (strcmp(text, method_name(m)) == 0) {
            *method = m;
            return true;
        }
    return false;
}

// A point's number: 1 to 999, digits only.
const char *point_number(const char *text, int *number)
{
    // Stopping at three digits keeps value from overflowing and leaves a fourth for point_named to
    // refuse: "1000" gives 100 with "0" left over.
    int value = 0, digits = 0;
    for (; *text >= '0' && *text <= '9' && digits < 3; text++, digits++)
        value = value * 10 + (*text - '0');
    *number = value;
    return digits > 0 && value >= 1 ? text : nullptr;
}

// "K", or "K-J" with J below K.
bool point_named(const char *text, point_choice *choice)
{
    point_choice c;
    const char *rest = point_number(text, &c.point);
    // "3-2" reads 3, then 2, and ends at the terminator; "2-3" fails below on less >= point, and
    // "1-" with anything after it fails here, as no J lies below 1.
    if (rest != nullptr && *rest == '-')
        rest = c.point > 1 ? point_number(rest + 1, &c.less) : nullptr;
    if (rest == nullptr || *rest != '\0' || c.less >= c.point)
        return false;
    *choice = c;
    return true;
}

}  // namespace

// The checks run in order and the first failure is the answer, as JSON with an error member; a
// null use_point or method keeps the request's default.
extern "C" __attribute__((visibility("default"))) char *vantrel_analyze_json(const char *csv_text, double sample_ml,
                                                                             double titrant_molar, int protons,
                                                                             const char *use_point, const char *method)
{
    try {
        if (csv_text == nullptr)
            return error("no CSV text");
        analysis_request request;
        std::string problem = request_problem(sample_ml, titrant_molar, protons);
        if (!problem.empty())
            return error(problem);
        request.sample_ml = sample_ml;
        request.titrant_molar = titrant_molar;
        // Zero protons counts as one; request_problem has already seen the number as given.
        request.protons = protons == 0 ? 1 : protons;
        if (use_point != nullptr && !point_named(use_point, &request.use_point))
            return error("the point to use is K or K-J, points counted from 1, J below K");
        if (method != nullptr && !method_named(method, &request.method))
            return error("the method is best, derivative, gran, fit or all");
        csv_titration read = parse_titration_csv(csv_text);
        if (!read.error.empty())
            return error(read.error);
        return own_text(titration_json(read, request));
    } catch (const std::bad_alloc &) {
        // A C caller cannot catch an exception, so running out of memory becomes null, as in
        // own_text.
        return nullptr;
    }
}
