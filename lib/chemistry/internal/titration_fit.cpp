#include "chemistry/internal/titration_fit.h"

#include "chemistry/ph_standards.h"

#include "chemistry/internal/same_math.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double LN10 = 2.302585092994046;
constexpr double LOWEST_PH = -2.0;
constexpr double HIGHEST_PH = 16.0;
constexpr int HALVINGS = 60;
// A reading whose pH the model cannot reach counts as this many standard
// deviations off, whatever the parameters.
constexpr double OUT_OF_REACH = 30.0;
// pKa values are kept within 0 - PKA_BOUND ... pKw + PKA_BOUND.
constexpr double PKA_BOUND = 2.0;
constexpr int MOST_ITERATIONS = 100;
constexpr double DERIVATIVE_PH_STEP = 1e-4;
// The water's pKw as fitted: the temperature's, the ionic strength and the
// electrode's calibration at high pH move it within this range.
constexpr double LOWEST_PKW = 13.0, HIGHEST_PKW = 15.0;

// The protons the fully protonated acid has given up on average at a pH:
// the shares of its P+1 forms go as 10^(i pH - pKa1 - ... - pKai), summed in
// logarithms so that no pKa far from the pH overflows them.
double protons_given_up(const std::vector<double> &pka, double ph)
{
    std::vector<double> logs(pka.size() + 1, 0.0);
    for (size_t i = 0; i < pka.size(); i++)
        logs[i + 1] = logs[i] + (ph - pka[i]) * LN10;
    double highest = *std::max_element(logs.begin(), logs.end());
    double total = 0.0, weighted = 0.0;
    for (size_t i = 0; i < logs.size(); i++) {
        double share = same_exp(logs[i] - highest);
        total += share;
        weighted += static_cast<double>(i) * share;
    }
    return weighted / total;
}

double pkw_of(const charge_balance_model &m)
{
    return -same_log10(m.kw);
}

// The parameters as one vector: the first equivalence volume, the pKa
// values, then the log of the titrant's concentration when it is not known,
// or else pKw when asked (not both: they move the excess titrant's pH
// alike).
struct parameters {
    std::vector<double> values;
    bool titrant = false;
    bool pkw = false;
};

charge_balance_model model_of(const charge_balance_model &base, const parameters &p)
{
    charge_balance_model m = base;
    m.first_equivalence_ml = p.values[0];
    for (size_t i = 0; i < m.pka.size(); i++)
        m.pka[i] = p.values[1 + i];
    if (p.titrant)
        m.titrant_molar = same_pow10(p.values.back());
    else if (p.pkw)
        m.kw = same_pow10(-p.values.back());
    return m;
}

void keep_in_bounds(parameters &p, const charge_balance_model &m)
{
    p.values[0] = std::max(p.values[0], 1e-6);
    for (size_t i = 0; i < m.pka.size(); i++)
        p.values[1 + i] = std::clamp(p.values[1 + i], -PKA_BOUND, pkw_of(m) + PKA_BOUND);
    if (p.titrant)
        p.values.back() = std::clamp(p.values.back(), -6.0, 1.5);
    else if (p.pkw)
        p.values.back() = std::clamp(p.values.back(), LOWEST_PKW, HIGHEST_PKW);
}

// Each reading's misfit in its own standard deviation.
std::vector<double> misfits(const charge_balance_model &m, const std::vector<titration_point> &points,
                            double noise_ph)
{
    std::vector<double> r;
    r.reserve(points.size());
    for (const titration_point &p : points) {
        double v = model_volume_at_ph(m, p.ph);
        double dv = (model_volume_at_ph(m, p.ph + DERIVATIVE_PH_STEP) -
                     model_volume_at_ph(m, p.ph - DERIVATIVE_PH_STEP)) / (2.0 * DERIVATIVE_PH_STEP);
        double sd = std::sqrt(VOLUME_SD_ML * VOLUME_SD_ML + noise_ph * noise_ph * dv * dv);
        double misfit = (p.ml - v) / sd;
        r.push_back(std::isfinite(misfit) ? misfit : OUT_OF_REACH);
    }
    return r;
}

double sum_of_squares(const std::vector<double> &r)
{
    double sum = 0.0;
    for (double x : r)
        sum += x * x;
    return sum;
}

// Solves a x = b for a small symmetric positive matrix by Gaussian
// elimination with partial pivoting; false when it is singular.
bool solve(std::vector<std::vector<double>> a, std::vector<double> b, std::vector<double> *x)
{
    size_t n = b.size();
    for (size_t col = 0; col < n; col++) {
        size_t pivot = col;
        for (size_t row = col + 1; row < n; row++)
            if (std::fabs(a[row][col]) > std::fabs(a[pivot][col]))
                pivot = row;
        if (!(std::fabs(a[pivot][col]) > 0.0))
            return false;
        std::swap(a[col], a[pivot]);
        std::swap(b[col], b[pivot]);
        for (size_t row = col + 1; row < n; row++) {
            double factor = a[row][col] / a[col][col];
            for (size_t k = col; k < n; k++)
                a[row][k] -= factor * a[col][k];
            b[row] -= factor * b[col];
        }
    }
    x->assign(n, 0.0);
    for (size_t i = n; i-- > 0;) {
        double sum = b[i];
        for (size_t k = i + 1; k < n; k++)
            sum -= a[i][k] * (*x)[k];
        (*x)[i] = sum / a[i][i];
    }
    return std::all_of(x->begin(), x->end(), [](double v) { return std::isfinite(v); });
}

struct normal_equations {
    std::vector<std::vector<double>> jtj;
    std::vector<double> jtr;
};

// The Jacobian of the misfits by forward differences, folded into the
// normal equations.
normal_equations normal_equations_at(const charge_balance_model &base, const parameters &p,
                                      const std::vector<titration_point> &points, double noise_ph,
                                      const std::vector<double> &r)
{
    size_t n = p.values.size();
    std::vector<std::vector<double>> columns(n);
    for (size_t j = 0; j < n; j++) {
        parameters moved = p;
        double step = 1e-6 * std::max(std::fabs(p.values[j]), 1.0);
        moved.values[j] += step;
        std::vector<double> r2 = misfits(model_of(base, moved), points, noise_ph);
        columns[j].resize(r.size());
        for (size_t i = 0; i < r.size(); i++)
            columns[j][i] = (r2[i] - r[i]) / step;
    }
    normal_equations e{std::vector<std::vector<double>>(n, std::vector<double>(n, 0.0)), std::vector<double>(n, 0.0)};
    for (size_t j = 0; j < n; j++) {
        for (size_t k = 0; k < n; k++)
            for (size_t i = 0; i < r.size(); i++)
                e.jtj[j][k] += columns[j][i] * columns[k][i];
        for (size_t i = 0; i < r.size(); i++)
            e.jtr[j] += columns[j][i] * r[i];
    }
    return e;
}

struct fit_run {
    parameters p;
    double misfit;
    bool converged;
};

fit_run levenberg_marquardt(const charge_balance_model &base, parameters p,
                            const std::vector<titration_point> &points, double noise_ph)
{
    keep_in_bounds(p, base);
    std::vector<double> r = misfits(model_of(base, p), points, noise_ph);
    double misfit = sum_of_squares(r);
    double damping = 1e-3;
    for (int iteration = 0; iteration < MOST_ITERATIONS; iteration++) {
        normal_equations e = normal_equations_at(base, p, points, noise_ph, r);
        bool improved = false;
        while (damping < 1e12) {
            std::vector<std::vector<double>> a = e.jtj;
            for (size_t j = 0; j < a.size(); j++)
                a[j][j] *= 1.0 + damping;
            std::vector<double> minus_g(e.jtr.size());
            for (size_t j = 0; j < e.jtr.size(); j++)
                minus_g[j] = -e.jtr[j];
            // A pKa at the end of its range that the misfit would push
            // beyond it stays there.
            for (size_t j = 1; j <= base.pka.size(); j++) {
                double v = p.values[j];
                bool low = v <= -PKA_BOUND + 1e-9 && minus_g[j] < 0.0;
                bool high = v >= pkw_of(base) + PKA_BOUND - 1e-9 && minus_g[j] > 0.0;
                if (low || high) {
                    for (size_t k = 0; k < a.size(); k++)
                        a[j][k] = a[k][j] = 0.0;
                    a[j][j] = 1.0;
                    minus_g[j] = 0.0;
                }
            }
            std::vector<double> step;
            parameters tried = p;
            if (solve(a, minus_g, &step))
                for (size_t j = 0; j < step.size(); j++)
                    tried.values[j] += step[j];
            keep_in_bounds(tried, base);
            std::vector<double> r2 = misfits(model_of(base, tried), points, noise_ph);
            double misfit2 = sum_of_squares(r2);
            if (misfit2 < misfit) {
                bool settled = misfit - misfit2 < 1e-7 * misfit + 1e-10;
                p = tried;
                r = r2;
                misfit = misfit2;
                damping = std::max(damping / 3.0, 1e-9);
                improved = true;
                if (settled)
                    return {p, misfit, true};
                break;
            }
            damping *= 4.0;
        }
        if (!improved)
            return {p, misfit, true};  // no step lowers the misfit: a minimum
    }
    return {p, misfit, false};
}

// The inverse of the normal matrix, column by column.
bool covariance(const std::vector<std::vector<double>> &jtj, std::vector<std::vector<double>> *inverse)
{
    size_t n = jtj.size();
    inverse->assign(n, std::vector<double>(n, 0.0));
    for (size_t j = 0; j < n; j++) {
        std::vector<double> unit(n, 0.0), column;
        unit[j] = 1.0;
        if (!solve(jtj, unit, &column))
            return false;
        for (size_t i = 0; i < n; i++)
            (*inverse)[i][j] = column[i];
    }
    return true;
}

}  // namespace

double model_volume_at_ph(const charge_balance_model &m, double ph)
{
    double h = same_pow10(-ph);
    double d = h - m.kw / h;
    double sign = m.direction == titration_direction::rising ? 1.0 : -1.0;
    double taken_up = m.direction == titration_direction::rising ? 0.0 : static_cast<double>(m.pka.size());
    double sample_molar = m.first_equivalence_ml * m.titrant_molar / m.sample_ml;
    double denominator = d + sign * m.titrant_molar;
    if (!(sign * denominator > 0.0))
        return NAN;
    return -m.sample_ml * (d + sample_molar * (taken_up - protons_given_up(m.pka, ph))) / denominator;
}

double model_ph_at_volume(const charge_balance_model &m, double ml)
{
    // The volume the model gives grows with the pH on a rising curve and
    // falls on a falling one; the titrant cannot bring the pH beyond its
    // own (above it for a base, below it for an acid).
    bool rising = m.direction == titration_direction::rising;
    double low = LOWEST_PH, high = HIGHEST_PH;
    for (int i = 0; i < HALVINGS; i++) {
        double ph = (low + high) / 2.0;
        double v = model_volume_at_ph(m, ph);
        bool too_high = rising ? std::isnan(v) || v > ml : !std::isnan(v) && v < ml;
        if (too_high)
            high = ph;
        else
            low = ph;
    }
    return (low + high) / 2.0;
}

fit_result fit_charge_balance(const std::vector<titration_point> &prepared, const fit_start &start)
{
    fit_result result;
    charge_balance_model base;
    base.direction = start.direction;
    base.sample_ml = start.sample_ml;
    base.titrant_molar = start.titrant_molar;
    base.kw = water_ion_product(start.celsius);
    base.pka = start.pka;
    base.first_equivalence_ml = start.first_equivalence_ml;
    result.model = base;
    size_t count = 1 + start.pka.size() + (start.fit_titrant || start.fit_pkw ? 1 : 0);
    if (prepared.size() <= count + 2 || !(start.sample_ml > 0.0) || !(start.first_equivalence_ml > 0.0))
        return result;
    double noise = std::max(start.noise_ph, LEAST_NOISE_PH);

    // From the derivative's estimates, and again with the pKa values moved
    // towards the middle of the range (a start at a strong acid's end would
    // leave the fit there).
    // Several pKa values are also started closer together and further
    // apart about their middle.
    std::vector<parameters> starts;
    double middle = 0.0;
    for (double pka : start.pka)
        middle += pka / static_cast<double>(start.pka.size());
    std::vector<double> spreads = start.pka.size() > 1 ? std::vector<double>{1.0, 0.6, 1.6} : std::vector<double>{1.0};
    for (double shift : {0.0, 1.0, -1.0}) {
        for (double spread : spreads) {
            if (shift != 0.0 && spread != 1.0)
                continue;
            parameters p;
            p.titrant = start.fit_titrant;
            p.pkw = !start.fit_titrant && start.fit_pkw;
            p.values.push_back(start.first_equivalence_ml);
            for (double pka : start.pka)
                p.values.push_back(std::clamp(middle + spread * (pka - middle), 1.0, pkw_of(base) - 1.0) + shift);
            if (start.fit_titrant)
                p.values.push_back(same_log10(start.titrant_molar));
            else if (p.pkw)
                p.values.push_back(pkw_of(base));
            starts.push_back(p);
        }
    }
    fit_run best{starts[0], INFINITY, false};
    for (const parameters &p : starts) {
        fit_run run = levenberg_marquardt(base, p, prepared, noise);
        if (run.misfit < best.misfit)
            best = run;
    }
    result.model = model_of(base, best.p);
    result.converged = best.converged && std::isfinite(best.misfit);
    double dof = static_cast<double>(prepared.size() - count);
    result.misfit_per_dof = best.misfit / dof;
    std::vector<double> r = misfits(result.model, prepared, noise);
    normal_equations e = normal_equations_at(base, best.p, prepared, noise, r);
    // A pKa at the end of its range is a strong acid's (or base's): the
    // misfit hardly changes with it, so it is held there, out of the
    // covariance.
    double pkw = pkw_of(base);
    std::vector<size_t> free;
    for (size_t j = 0; j < count; j++) {
        bool pka = j >= 1 && j < 1 + base.pka.size();
        double v = best.p.values[j];
        if (!pka || (v > -PKA_BOUND + 0.01 && v < pkw + PKA_BOUND - 0.01))
            free.push_back(j);
    }
    std::vector<std::vector<double>> reduced(free.size(), std::vector<double>(free.size()));
    for (size_t a = 0; a < free.size(); a++)
        for (size_t b = 0; b < free.size(); b++)
            reduced[a][b] = e.jtj[free[a]][free[b]];
    std::vector<std::vector<double>> inverse;
    if (!covariance(reduced, &inverse))
        result.converged = false;
    auto sd_of = [&](size_t j) -> double {
        auto at = std::find(free.begin(), free.end(), j);
        if (!result.converged || at == free.end())
            return NAN;
        size_t k = static_cast<size_t>(at - free.begin());
        // Readings that scatter less about the fit than their noise says
        // make it no surer than that noise.
        return std::sqrt(std::max(inverse[k][k], 0.0) * std::max(result.misfit_per_dof, 1.0));
    };
    result.first_equivalence_sd = sd_of(0);
    for (size_t i = 0; i < base.pka.size(); i++) {
        double pka = result.model.pka[i], sd = sd_of(1 + i);
        result.pka_sd.push_back(sd);
        result.pka_determined.push_back(pka > PKA_SHOWN_INSIDE && pka < pkw - PKA_SHOWN_INSIDE &&
                                        sd < PKA_UNDETERMINED);
    }
    if (start.fit_titrant)
        result.titrant_molar_sd = LN10 * result.model.titrant_molar * sd_of(count - 1);
    double squares = 0.0;
    for (const titration_point &p : prepared) {
        double off = p.ph - model_ph_at_volume(result.model, p.ml);
        squares += off * off;
    }
    result.residual_ph = std::sqrt(squares / static_cast<double>(prepared.size()));
    result.consistent = result.converged && result.misfit_per_dof <= CONSISTENT_MISFIT;
    return result;
}
