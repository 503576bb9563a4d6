// The session's curve, drawn by Chart.js (window.Chart, Debian's build):
// pH against time, or during and after a titration pH against volume with
// its first derivative (right axis) and the equivalence points the
// server's analysis found. One curve per canvas, so that a page may hold
// several (a tile per bench).
import '/lib/chart.min.js';

const PH = 0, SLOPE = 1, EQUIVALENCE = 2;

export function createCurve(canvas) {
  const byTime = [];
  let firstTime = null;  // of a sample that comes with its time alone
  let titration = { points: [], derivative: [], equivalences: [] };
  let mode = 'time';
  let inMinutes = false;  // a curve of samples with their time alone (a bench of the class)

  const chart = new Chart(canvas, {
    type: 'line',
    data: {
      datasets: [
        { label: 'pH', data: [], borderColor: '#0060a0', backgroundColor: '#0060a0',
          pointRadius: 0, borderWidth: 2, yAxisID: 'y' },
        { label: 'dpH/dV', data: [], borderColor: '#c04000', backgroundColor: '#c04000',
          pointRadius: 0, borderWidth: 1.5, yAxisID: 'y2' },
        { label: 'equivalence point', data: [], type: 'scatter', pointStyle: 'crossRot',
          pointRadius: 14, borderWidth: 3, borderColor: '#008000', backgroundColor: '#008000',
          yAxisID: 'y' },
      ],
    },
    options: {
      animation: false, parsing: false, normalized: true, spanGaps: false,
      responsive: true, maintainAspectRatio: false,
      scales: {
        x: { type: 'linear', title: { display: true, text: 'time (s)' } },
        y: { title: { display: true, text: 'pH' } },
        y2: { position: 'right', display: false, grid: { drawOnChartArea: false },
              title: { display: true, text: 'dpH/dV (pH per mL)' } },
      },
      plugins: {
        decimation: { enabled: true, algorithm: 'lttb', samples: 1000 },
        legend: { position: 'bottom' },
      },
    },
  });

  const redraw = () => {
    const volume = mode === 'volume';
    const sets = chart.data.datasets;
    sets[PH].data = volume ? titration.points : byTime;
    sets[SLOPE].data = volume ? titration.derivative : [];
    sets[EQUIVALENCE].data = volume ? titration.equivalences : [];
    sets[SLOPE].hidden = sets[EQUIVALENCE].hidden = !volume;
    chart.options.scales.y2.display = volume && titration.derivative.length > 0;
    chart.options.scales.x.title.text = volume ? 'titrant added (mL)' : inMinutes ? 'time (min)' : 'time (s)';
    chart.update('none');
  };

  const addSample = (sample) => {
    if (sample.ph !== null) byTime.push({ x: inMinutes ? sample.seconds / 60 : sample.seconds, y: sample.ph });
    if (mode === 'time') chart.update('none');
  };

  return {
    chart,
    mode: () => mode,
    addSample,
    // A sample with its time alone (a bench of the class), placed at its
    // minutes since the first such sample.
    addTimedSample(sample) {
      const at = Date.parse(sample.time);
      if (firstTime === null) {
        firstTime = at;
        inMinutes = true;
        redraw();
      }
      addSample({ ...sample, seconds: (at - firstTime) / 1000 });
    },
    // state.titration as /api/state gives it.
    setTitration(t) {
      const pairs = (list) => list.map(([x, y]) => ({ x, y })).filter((p) => p.y !== null);
      const summary = t && t.analysis ? t.analysis.summary : null;
      titration = {
        points: t ? pairs(t.points) : [],
        derivative: t ? pairs(t.derivative) : [],
        equivalences: summary
          ? summary.equivalence_ml.map((x, i) => ({ x, y: summary.equivalence_ph[i] })).filter((p) => p.x !== null && p.y !== null)
          : [],
      };
      redraw();
    },
    show(newMode) { mode = newMode; redraw(); },
  };
}
