#include "chemistry/titration_analysis.h"

#include <algorithm>
#include <cmath>

namespace {

// The median absolute deviation of normal noise is 0.6745 standard
// deviations.
constexpr double MAD_TO_SIGMA = 1.4826;
// A quarter of the deviations of normal noise lie within 0.3186 standard
// deviations.
constexpr double LOWER_QUARTILE_TO_SIGMA = 1.0 / 0.3186;
// Readings around one from which its noise is estimated.
constexpr size_t NOISE_READINGS = 25;
// How much faster the pH rises at first than in the middle of a buffer
// region (about 3 for acetic acid; below 1 for a strong acid).
constexpr double BUFFER_RATE_RATIO = 1.5;
// The fewest readings a parabola goes through.
constexpr size_t FEWEST_READINGS = 5;

struct parabola_fit {
    double value;           // at the reading's own volume
    double slope;
    double slope_per_noise; // the slope's standard deviation per unit of pH noise
    double leverage;        // the reading's weight in its own smoothed value
};

// Least-squares parabola y = a0 + a1 x + a2 x^2 through the readings lo..hi,
// x the volume less the centre's, scaled to at most 1 so that the normal
// equations stay well conditioned.
parabola_fit fit_parabola(const std::vector<titration_point> &p, size_t lo, size_t hi, size_t centre)
{
    double scale = std::max(p[centre].ml - p[lo].ml, p[hi].ml - p[centre].ml);
    double s[5] = {0, 0, 0, 0, 0};  // sums of x^0 .. x^4
    double t[3] = {0, 0, 0};        // sums of y x^0 .. y x^2
    for (size_t j = lo; j <= hi; j++) {
        double x = (p[j].ml - p[centre].ml) / scale;
        double power = 1.0;
        for (int k = 0; k < 5; k++, power *= x) {
            s[k] += power;
            if (k < 3)
                t[k] += p[j].ph * power;
        }
    }
    // The normal matrix [[s0 s1 s2] [s1 s2 s3] [s2 s3 s4]] is symmetric:
    // its inverse from the cofactors.
    double c00 = s[2] * s[4] - s[3] * s[3];
    double c01 = s[2] * s[3] - s[1] * s[4];
    double c02 = s[1] * s[3] - s[2] * s[2];
    double c11 = s[0] * s[4] - s[2] * s[2];
    double c12 = s[1] * s[2] - s[0] * s[3];
    double determinant = s[0] * c00 + s[1] * c01 + s[2] * c02;
    parabola_fit fit;
    fit.value = (c00 * t[0] + c01 * t[1] + c02 * t[2]) / determinant;
    fit.slope = (c01 * t[0] + c11 * t[1] + c12 * t[2]) / determinant / scale;
    fit.slope_per_noise = std::sqrt(c11 / determinant) / scale;
    fit.leverage = c00 / determinant;
    return fit;
}

struct window_span {
    size_t lo, hi;
};

// The readings a reading's parabola goes through: centred on it, narrower
// towards the ends (a wide window pushed in from an end would see the same
// readings from several places and flatten a jump just before the end),
// but FEWEST_READINGS at least, which the last readings share.
window_span window_around(size_t i, size_t n)
{
    size_t fewest = std::min(FEWEST_READINGS, n);
    size_t half = std::min<size_t>({SMOOTHING_READINGS / 2, i, n - 1 - i});
    if (2 * half + 1 >= fewest)
        return {i - half, i + half};
    size_t lo = std::min(i >= fewest / 2 ? i - fewest / 2 : 0, n - fewest);
    return {lo, lo + fewest - 1};
}

// The value a given share of the values lie below (0.5: the median).
double quantile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0.0;
    size_t rank = static_cast<size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    std::nth_element(values.begin(), values.begin() + rank, values.end());
    return values[rank];
}

double median(const std::vector<double> &values)
{
    return quantile(values, 0.5);
}

// The noise around a reading, from the residuals of the readings near it:
// a display that shows fewer decimals at high pH is noisier there.
double local_noise(const std::vector<double> &residuals, size_t i)
{
    size_t half = NOISE_READINGS / 2;
    size_t lo = i > half ? i - half : 0;
    size_t hi = std::min(residuals.size(), i + half + 1);
    return MAD_TO_SIGMA * median(std::vector<double>(residuals.begin() + lo, residuals.begin() + hi));
}

// Linear interpolation in a curve with increasing xs; NaN outside it.
double interpolate(const std::vector<double> &xs, const std::vector<double> &ys, double x)
{
    if (xs.empty() || !(x >= xs.front() && x <= xs.back()))
        return NAN;
    size_t above = std::upper_bound(xs.begin(), xs.end(), x) - xs.begin();
    if (above >= xs.size())
        return ys.back();
    size_t below = above - 1;
    double part = (x - xs[below]) / (xs[above] - xs[below]);
    return ys[below] + part * (ys[above] - ys[below]);
}

// Local maxima of the slope: a plateau counts once, at its right end.
std::vector<size_t> slope_maxima(const smoothed_curve &c)
{
    std::vector<size_t> maxima;
    for (size_t i = 1; i + 1 < c.slope.size(); i++)
        if (c.slope[i] >= c.slope[i - 1] && c.slope[i] > c.slope[i + 1])
            maxima.push_back(i);
    return maxima;
}

// A maximum of the slope and the ground around it: walking out from it on
// each side until the slope is higher (on the right: as high) marks its
// surroundings, and the lower quartile of the slope there is its base (a
// quantile, so that a few noisy slopes, as at the ends, do not lower it;
// the lower quartile, as a jump may take up a good part of a short
// curve). Its flanks are the readings nearest the peak where the slope has
// come down halfway to the base: the steep part of the curve, where noise
// alone makes no more than a few readings. A slope still high at the first
// or last reading (as at the start of a weak acid) has no flank there: no
// peak.
struct slope_peak {
    double base;
    size_t left, right;
    bool flanked;
};

slope_peak measure_peak(const smoothed_curve &c, size_t top)
{
    size_t first = top, last = top;
    while (first > 0 && c.slope[first - 1] <= c.slope[top])
        first--;
    while (last + 1 < c.slope.size() && c.slope[last + 1] < c.slope[top])
        last++;
    std::vector<double> around(c.slope.begin() + first, c.slope.begin() + last + 1);
    slope_peak p{quantile(around, 0.25), top, top, false};
    double halfway = (c.slope[top] + p.base) / 2.0;
    while (p.left > first && c.slope[p.left] > halfway)
        p.left--;
    while (p.right < last && c.slope[p.right] > halfway)
        p.right++;
    p.flanked = c.slope[p.left] <= halfway && c.slope[p.right] <= halfway;
    return p;
}

// The interval between readings over which the pH rises most, within a
// peak's flanks.
size_t steepest_interval(const smoothed_curve &c, const slope_peak &p)
{
    auto slope_after = [&c](size_t k) { return (c.ph[k + 1] - c.ph[k]) / (c.ml[k + 1] - c.ml[k]); };
    size_t steepest = p.left;
    for (size_t k = p.left; k < p.right && k + 1 < c.ml.size(); k++)
        if (slope_after(k) > slope_after(steepest))
            steepest = k;
    return steepest;
}

// Whether the jump spreads to the readings beside it. Near an equivalence
// point the pH changes as the logarithm of the distance from it, so the
// interval just before the steepest one, or just after it, rises by some
// 0.3 pH more than the curve's own slope further out (the interval two
// beyond) gives over it: by SPREAD_LEAST_PH, and out of the noise, at
// least. A held step rises in its one interval alone.
bool spreads_like_a_titration(const smoothed_curve &c, const slope_peak &p)
{
    size_t k = steepest_interval(c, p);
    size_t n = c.ml.size();
    auto slope_after = [&c](size_t i) { return (c.ph[i + 1] - c.ph[i]) / (c.ml[i + 1] - c.ml[i]); };
    // The rise from reading from to reading to beyond what the curve's
    // smoothed slope at reading far (beyond the reach of the jump's own
    // smoothing) gives over that span.
    auto excess = [&](size_t from, size_t to, bool far_exists, size_t far) {
        double slope = far_exists ? c.slope[far] : p.base;
        return (c.ph[to] - c.ph[from]) - slope * (c.ml[to] - c.ml[from]);
    };
    const size_t reach = SMOOTHING_READINGS / 2 + 1;
    // Where few readings span the curve's bends the parabolas cannot follow
    // them and the noise seems larger than it is: the noise raises the
    // threshold to SPREAD_MOST_PH at most.
    double needed = std::clamp(SPREAD_IN_NOISE * std::sqrt(2.0) * c.quiet_noise, SPREAD_LEAST_PH, SPREAD_MOST_PH);
    // Beside the steepest interval: the interval next to it, or, where the
    // readings are dense, the peak's flank on that side.
    size_t lo = k >= 1 ? std::min(p.left, k - 1) : 0;
    size_t hi = std::min(std::max(p.right, k + 2), n - 1);
    // The interval next to it against the interval two beyond, as read.
    auto interval_excess = [&](size_t i, bool far_exists, size_t far) {
        double slope = far_exists ? slope_after(far) : p.base;
        return (c.ph[i + 1] - c.ph[i]) - slope * (c.ml[i + 1] - c.ml[i]);
    };
    bool before = k >= 1 && (interval_excess(k - 1, k >= 3, k >= 3 ? k - 3 : 0) >= needed ||
                             excess(lo, k, lo >= reach, lo >= reach ? lo - reach : 0) >= needed);
    bool after = k + 2 < n && (interval_excess(k + 1, k + 4 < n, k + 3) >= needed ||
                               excess(k + 1, hi, hi + reach < n, hi + reach) >= needed);
    // A broad point (carbonate's first, between two buffers) rises on both
    // sides nearly as steeply as in its steepest interval.
    bool broad = k >= 1 && k + 2 < n && slope_after(k - 1) >= BROAD_SHARE * slope_after(k) &&
                 slope_after(k + 1) >= BROAD_SHARE * slope_after(k);
    return before || after || broad;
}

// Prominent out of the noise, steeper than the curve around it, the pH
// rises across its flanks, and the jump spreads as a titration's does.
bool stands_out(const smoothed_curve &c, size_t top, const slope_peak &p)
{
    double prominence = c.slope[top] - p.base;
    double rise = c.ph_smooth[p.right] - c.ph_smooth[p.left];
    return p.flanked && prominence > PROMINENCE_IN_NOISE * c.slope_noise[top] &&
           c.slope[top] >= STEEPER_THAN_BASE * p.base && rise >= MIN_RISE_PH && spreads_like_a_titration(c, p);
}

// Where the second derivative, the change of the slope between readings,
// crosses from rising to falling around the peak: interpolated between the
// midpoints of the readings on either side.
double smoothed_second_derivative_zero(const smoothed_curve &c, size_t peak)
{
    double before_ml = (c.ml[peak - 1] + c.ml[peak]) / 2.0;
    double after_ml = (c.ml[peak] + c.ml[peak + 1]) / 2.0;
    double before = (c.slope[peak] - c.slope[peak - 1]) / (c.ml[peak] - c.ml[peak - 1]);
    double after = (c.slope[peak + 1] - c.slope[peak]) / (c.ml[peak + 1] - c.ml[peak]);
    return before_ml + (after_ml - before_ml) * before / (before - after);
}

// The same from the readings themselves, for a jump sharper than the
// smoothing (a coarse titration): the slope of each interval between
// readings, the steepest interval within the flanks, the second derivative
// on either side of it from the intervals around, and its zero between.
// NaN when the steepest interval has no neighbour or is no maximum.
double raw_second_derivative_zero(const smoothed_curve &c, const slope_peak &p)
{
    auto slope_after = [&c](size_t k) { return (c.ph[k + 1] - c.ph[k]) / (c.ml[k + 1] - c.ml[k]); };
    auto middle_after = [&c](size_t k) { return (c.ml[k] + c.ml[k + 1]) / 2.0; };
    size_t steepest = steepest_interval(c, p);
    if (steepest == 0 || steepest + 2 >= c.ml.size())
        return NAN;
    size_t k = steepest;
    double before_ml = (middle_after(k - 1) + middle_after(k)) / 2.0;
    double after_ml = (middle_after(k) + middle_after(k + 1)) / 2.0;
    double before = (slope_after(k) - slope_after(k - 1)) / (middle_after(k) - middle_after(k - 1));
    double after = (slope_after(k + 1) - slope_after(k)) / (middle_after(k + 1) - middle_after(k));
    if (!(before >= 0.0 && after < 0.0))
        return NAN;  // the steepest interval within the flanks is no maximum of the readings' slopes
    return before_ml + (after_ml - before_ml) * before / (before - after);
}

// The smoothed slope where the jump spans the parabolas' width at least,
// the readings' own where it is sharper.
double second_derivative_zero(const smoothed_curve &c, size_t top, const slope_peak &p)
{
    if (p.right - p.left + 1 >= static_cast<size_t>(SMOOTHING_READINGS))
        return smoothed_second_derivative_zero(c, top);
    double raw = raw_second_derivative_zero(c, p);
    return std::isnan(raw) ? smoothed_second_derivative_zero(c, top) : raw;
}

// A buffer region before an equivalence point: on the way to it from the
// start (or the previous one), the pH rises faster over the first quarter
// than over the middle half, where the buffer holds it. A strong acid's pH
// rises ever faster instead. Over such spans the noise does not matter.
bool buffer_region_between(const smoothed_curve &c, double from_ml, double to_ml)
{
    double span = to_ml - from_ml;
    double start = interpolate(c.ml, c.ph_smooth, from_ml);
    double quarter = interpolate(c.ml, c.ph_smooth, from_ml + span / 4.0);
    double three_quarters = interpolate(c.ml, c.ph_smooth, from_ml + 3.0 * span / 4.0);
    double first_quarter_rate = (quarter - start) / (span / 4.0);
    double middle_rate = (three_quarters - quarter) / (span / 2.0);
    return first_quarter_rate > BUFFER_RATE_RATIO * middle_rate;
}

// Between two equivalence points the pH is that of the next proton's
// buffer, pKa + log10((V - Vprev) / (Vnext - V)) whatever its pKa, so over
// the middle half of the span it rises by 2 log10(3), 0.95. A disturbed
// electrode that jumps and holds its new value until the curve's jump
// makes a span that rises far less (the rest of the first buffer's
// course, shifted, or nothing at all).
bool buffer_rises_between(const smoothed_curve &c, double from_ml, double to_ml)
{
    double span = to_ml - from_ml;
    double quarter = interpolate(c.ml, c.ph_smooth, from_ml + span / 4.0);
    double three_quarters = interpolate(c.ml, c.ph_smooth, from_ml + 3.0 * span / 4.0);
    return !(three_quarters - quarter < LEAST_BUFFER_RISE_PH);
}

// The rise of the pH between readings k and k + 1, and its slope.
double interval_rise(const smoothed_curve &c, size_t k)
{
    return c.ph[k + 1] - c.ph[k];
}

double interval_slope(const smoothed_curve &c, size_t k)
{
    return interval_rise(c, k) / (c.ml[k + 1] - c.ml[k]);
}

// Where the readings' second derivative crosses zero around interval k, the
// steepest of its jump: between the middles of the intervals on either
// side; the middle of interval k where it has no neighbour or is no
// maximum.
double bracket_volume(const smoothed_curve &c, size_t k)
{
    auto middle = [&c](size_t i) { return (c.ml[i] + c.ml[i + 1]) / 2.0; };
    if (k == 0 || k + 2 >= c.ml.size())
        return middle(k);
    double before = (interval_slope(c, k) - interval_slope(c, k - 1)) / (middle(k) - middle(k - 1));
    double after = (interval_slope(c, k + 1) - interval_slope(c, k)) / (middle(k + 1) - middle(k));
    if (!(before >= 0.0 && after < 0.0))
        return middle(k);
    double before_ml = (middle(k - 1) + middle(k)) / 2.0, after_ml = (middle(k) + middle(k + 1)) / 2.0;
    return before_ml + (after_ml - before_ml) * before / (before - after);
}

// The jumps few readings span (titration_analysis.h), away from the points
// found already.
std::vector<equivalence_point> bracketed_points(const smoothed_curve &c, const std::vector<equivalence_point> &found)
{
    std::vector<equivalence_point> points;
    size_t n = c.ml.size();
    if (n < 4)
        return points;
    size_t intervals = n - 1;
    std::vector<size_t> order(intervals);
    for (size_t k = 0; k < intervals; k++)
        order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&c](size_t a, size_t b) { return interval_slope(c, a) > interval_slope(c, b); });
    std::vector<bool> taken(intervals, false);
    double needed = std::clamp(SPREAD_IN_NOISE * std::sqrt(2.0) * c.quiet_noise, SPREAD_LEAST_PH, SPREAD_MOST_PH);
    for (size_t k : order) {
        double steepest = interval_slope(c, k);
        if (taken[k] || !(steepest > 0.0))
            continue;
        size_t first = k, last = k;
        while (first > 0 && !taken[first - 1] && interval_slope(c, first - 1) >= steepest / 2.0)
            first--;
        while (last + 1 < intervals && !taken[last + 1] && interval_slope(c, last + 1) >= steepest / 2.0)
            last++;
        // Beside a steeper run of steps: the flank of its jump.
        bool flank = (first > 0 && taken[first - 1]) || (last + 1 < intervals && taken[last + 1]);
        for (size_t i = first; i <= last; i++)
            taken[i] = true;
        if (flank || first == 0 || last + 1 >= intervals || last - first + 1 > BRACKET_MOST_INTERVALS)
            continue;
        double from_ml = c.ml[first], to_ml = c.ml[last + 1];
        bool known = std::any_of(found.begin(), found.end(), [&](const equivalence_point &e) {
            return e.ml >= c.ml[first - 1] && e.ml <= c.ml[last + 2 < n ? last + 2 : last + 1];
        });
        if (known || c.ph[last + 1] - c.ph[first] < MIN_RISE_PH)
            continue;
        std::vector<double> elsewhere;
        for (size_t i = 0; i < intervals; i++)
            if (i + 1 < first || i > last + 1)
                elsewhere.push_back(std::max(interval_slope(c, i), 0.0));
        if (elsewhere.empty() || steepest < STEEPER_THAN_BASE * median(elsewhere))
            continue;
        // The interval beside the jump against the one beyond it; without
        // one beyond, against the curve elsewhere.
        auto excess = [&](size_t beside, bool beyond_exists, size_t beyond) {
            double slope = beyond_exists ? std::max(interval_slope(c, beyond), 0.0) : median(elsewhere);
            return interval_rise(c, beside) - slope * (c.ml[beside + 1] - c.ml[beside]);
        };
        // Coarse readings may share a jump's spread between its two sides:
        // each side short of it alone, both together (a held step's sides
        // are the curve's own course, noise alone) by as much again as
        // their noise adds.
        double before = excess(first - 1, first >= 2, first - 2);
        double after = excess(last + 1, last + 2 < intervals, last + 2);
        bool spreads = last > first || before >= needed || after >= needed ||
                       before + after >= std::sqrt(2.0) * needed;
        if (!spreads)
            continue;
        equivalence_point e;
        e.ml = bracket_volume(c, k);
        e.ph = interpolate(c.ml, c.ph, e.ml);
        e.steepest_slope = steepest;
        e.bracketed = true;
        e.bracket_from_ml = from_ml;
        e.bracket_to_ml = to_ml;
        points.push_back(e);
    }
    return points;
}

}  // namespace

std::vector<titration_point> prepared_points(std::vector<titration_point> points)
{
    points.erase(std::remove_if(points.begin(), points.end(),
                                [](const titration_point &p) { return !std::isfinite(p.ml) || !std::isfinite(p.ph); }),
                 points.end());
    std::stable_sort(points.begin(), points.end(),
                     [](const titration_point &a, const titration_point &b) { return a.ml < b.ml; });
    std::vector<titration_point> merged;
    for (size_t i = 0; i < points.size();) {
        size_t same = i;
        double sum = 0.0;
        for (; same < points.size() && points[same].ml == points[i].ml; same++)
            sum += points[same].ph;
        merged.push_back({points[i].ml, sum / static_cast<double>(same - i)});
        i = same;
    }
    return merged;
}

smoothed_curve smooth_curve(const std::vector<titration_point> &prepared)
{
    smoothed_curve c;
    size_t n = prepared.size();
    if (n < 3)
        return c;
    std::vector<double> residuals;
    std::vector<double> slope_per_noise;
    for (size_t i = 0; i < n; i++) {
        window_span w = window_around(i, n);
        parabola_fit fit = fit_parabola(prepared, w.lo, w.hi, i);
        c.ml.push_back(prepared[i].ml);
        c.ph.push_back(prepared[i].ph);
        c.ph_smooth.push_back(fit.value);
        c.slope.push_back(fit.slope);
        slope_per_noise.push_back(fit.slope_per_noise);
        // A residual is smaller than the noise by the reading's own weight.
        double unexplained = std::max(1.0 - fit.leverage, 1e-9);
        residuals.push_back(std::fabs(prepared[i].ph - fit.value) / std::sqrt(unexplained));
    }
    c.quiet_noise = LOWER_QUARTILE_TO_SIGMA * quantile(residuals, 0.25);
    for (size_t i = 0; i < n; i++) {
        c.ph_noise.push_back(local_noise(residuals, i));
        c.slope_noise.push_back(slope_per_noise[i] * c.ph_noise[i]);
    }
    return c;
}

std::vector<equivalence_point> find_equivalence_points(const smoothed_curve &curve)
{
    std::vector<equivalence_point> found;
    for (size_t peak : slope_maxima(curve)) {
        slope_peak p = measure_peak(curve, peak);
        if (!stands_out(curve, peak, p))
            continue;
        equivalence_point e;
        e.ml = second_derivative_zero(curve, peak, p);
        e.ph = interpolate(curve.ml, curve.ph, e.ml);
        e.steepest_slope = curve.slope[peak];
        found.push_back(e);
    }
    for (const equivalence_point &e : bracketed_points(curve, found))
        found.push_back(e);
    std::sort(found.begin(), found.end(),
              [](const equivalence_point &a, const equivalence_point &b) { return a.ml < b.ml; });
    // Between two points lies the buffer of the next proton: a step held
    // flat before the curve's jump is none.
    for (size_t i = found.size(); i-- > 1;)
        if (!buffer_rises_between(curve, found[i - 1].ml, found[i].ml))
            found.erase(found.begin() + static_cast<std::ptrdiff_t>(i - 1));
    for (size_t i = 0; i < found.size(); i++) {
        equivalence_point &e = found[i];
        double previous_ml = i == 0 ? 0.0 : found[i - 1].ml;
        e.half_ml = (previous_ml + e.ml) / 2.0;
        e.half_ph = interpolate(curve.ml, curve.ph_smooth, e.half_ml);
        e.buffer_region = buffer_region_between(curve, i == 0 ? curve.ml.front() : previous_ml, e.ml);
    }
    return found;
}

std::vector<titration_point> without_spikes(const std::vector<titration_point> &prepared, size_t *left_out)
{
    std::vector<titration_point> kept;
    size_t n = prepared.size();
    *left_out = 0;
    for (size_t i = 0; i < n; i++) {
        if (i > 0 && i + 1 < n) {
            double before = prepared[i - 1].ph, after = prepared[i + 1].ph, ph = prepared[i].ph;
            if (ph - std::max(before, after) >= SPIKE_PH || std::min(before, after) - ph >= SPIKE_PH) {
                (*left_out)++;
                continue;
            }
        }
        kept.push_back(prepared[i]);
    }
    return kept;
}

titration_direction direction_of(const std::vector<titration_point> &prepared)
{
    // The medians of the first and last few readings, so that one stray
    // reading at an end does not turn the curve round.
    constexpr size_t ENDS = 3;
    size_t few = std::min(ENDS, prepared.size() / 2);
    if (few == 0)
        return titration_direction::rising;
    std::vector<double> first, last;
    for (size_t i = 0; i < few; i++) {
        first.push_back(prepared[i].ph);
        last.push_back(prepared[prepared.size() - 1 - i].ph);
    }
    return median(last) >= median(first) ? titration_direction::rising : titration_direction::falling;
}

double curve_noise(const smoothed_curve &curve)
{
    return curve.quiet_noise;
}

titration_summary derivative_summary(const std::vector<titration_point> &points)
{
    titration_summary s;
    std::vector<titration_point> prepared = without_spikes(prepared_points(points), &s.spikes_left_out);
    s.points = prepared.size();
    if (prepared.empty())
        return s;
    s.first_ml = prepared.front().ml;
    s.last_ml = prepared.back().ml;
    s.direction = direction_of(prepared);
    // A falling curve is found as the rising curve of its negated pH.
    double sign = s.direction == titration_direction::rising ? 1.0 : -1.0;
    for (titration_point &p : prepared)
        p.ph *= sign;
    smoothed_curve curve = smooth_curve(prepared);
    s.noise_ph = curve_noise(curve);
    s.equivalences = find_equivalence_points(curve);
    for (equivalence_point &e : s.equivalences) {
        e.ph *= sign;
        e.half_ph *= sign;
    }
    return s;
}
