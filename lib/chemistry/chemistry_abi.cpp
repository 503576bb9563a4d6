// vantrel_analyze_json (c_api.h): the report of a CSV's text.
#include "c_api.h"
#include "titration_csv.h"
#include "titration_runs.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

char *own_text(const std::string &text)
{
    char *copy = static_cast<char *>(malloc(text.size() + 1));
    if (copy != nullptr)
        memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

char *error(const std::string &sentence)
{
    return own_text("{\"error\": " + json_text(sentence) + "}");
}

}  // namespace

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
        request.protons = protons == 0 ? 1 : protons;
        if (use_point != nullptr && !parse_point_choice(use_point, &request.use_point))
            return error("the point to use is K or K-J, points counted from 1, J below K");
        if (method != nullptr && !parse_method(method, &request.method))
            return error("the method is best, derivative, gran, fit or all");
        csv_titration read = parse_titration_csv(csv_text);
        if (!read.error.empty())
            return error(read.error);
        return own_text(titration_json(read, request));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
