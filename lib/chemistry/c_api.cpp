/*
 * Offers the chemistry to other languages through plain C functions. The caller's arrays are
 * copied into points and analysed, and the report comes back as JSON in memory that the caller
 * owns until vantrel_free_text takes it back.
 */
#include "chemistry/c_api.h"

#include "chemistry/calibrated_ph.h"
#include "chemistry/titration_analysis.h"
#include "chemistry/titration_report.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#define EXPORTED __attribute__((visibility("default")))

extern "C" EXPORTED char *vantrel_analyze_titration(const double *ml, const double *ph, size_t count,
                                                    double sample_ml, double titrant_molar)
{
    // NaN stands for a temperature not given.
    return vantrel_analyze_titration_at(ml, ph, count, sample_ml, titrant_molar, NAN);
}

extern "C" EXPORTED char *vantrel_analyze_titration_at(const double *ml, const double *ph, size_t count,
                                                       double sample_ml, double titrant_molar, double celsius)
{
    // Null arrays are refused only when count promises readings; with count 0 the analysis runs on
    // no points.
    if (count > 0 && (ml == nullptr || ph == nullptr))
        return nullptr;
    try {
        std::vector<titration_point> points;
        points.reserve(count);
        for (size_t i = 0; i < count; i++)
            points.push_back({ml[i], ph[i]});
        analysis_request request;
        request.sample_ml = sample_ml;
        request.titrant_molar = titrant_molar;
        request.celsius = celsius;
        std::string json = report_json(analyse_report(points, request), request) + "\n";
        // Allocated with malloc because vantrel_free_text uses free; the extra byte holds the
        // terminating zero.
        char *text = static_cast<char *>(malloc(json.size() + 1));
        if (text != nullptr)
            memcpy(text, json.c_str(), json.size() + 1);
        return text;
    } catch (const std::bad_alloc &) {
        // Gives the caller the same null as a failed malloc above, since C callers cannot catch
        // the exception.
        return nullptr;
    }
}

extern "C" EXPORTED double vantrel_calibrated_ph(double millivolts, double celsius, double slope_percent,
                                                 double offset_mv)
{
    return calibrated_ph(millivolts, celsius, {slope_percent, offset_mv});
}

extern "C" EXPORTED void vantrel_free_text(char *text)
{
    free(text);
}
