// The session's curve, drawn by Chart.js (window.Chart, Debian's build):
// pH against time, or during and after a titration pH against volume with
// its first derivative (right axis) and the equivalence points the
// server's analysis found. One curve per canvas, so that a page may hold
// several (a tile per bench). Colours that stay apart for every kind of
// colour blindness, and line styles that differ besides; lettering read
// from the back of a classroom; and a table of the readings after the
// canvas for a screen reader, which cannot read a drawing.
import '/lib/chart.min.js';

const PH = 0, SLOPE = 1, EQUIVALENCE = 2;
// Blue, vermilion and bluish green of the palette made for colour-blind readers.
const COLOURS = ['#0072b2', '#d55e00', '#009e73'];

// Lettering of a 45th of the window's height (24 px at 1080 lines), but
// never more than an eighth of the chart's own height (a tile's curve).
function letteringPx(canvas) {
  const box = canvas.parentElement.clientHeight || window.innerHeight;
  return Math.max(10, Math.min(Math.round(window.innerHeight / 45), Math.round(box / 8)));
}

// A table of a chart's readings, seen by screen readers alone.
function readingsTable(canvas) {
  const table = document.createElement('table');
  table.className = 'for-screen-readers';
  const caption = document.createElement('caption');
  const head = document.createElement('tr');
  const body = document.createElement('tbody');
  table.append(caption, head, body);
  canvas.after(table);
  const row = (cells, tag = 'td') => {
    const line = document.createElement('tr');
    for (const text of cells) {
      const cell = document.createElement(tag);
      cell.textContent = text;
      line.append(cell);
    }
    return line;
  };
  return {
    // A new table: its caption, its column heads and its rows.
    fill(title, heads, rows) {
      caption.textContent = title;
      head.replaceChildren(...row(heads, 'th').children);
      body.replaceChildren(...rows.map((cells) => row(cells)));
    },
    add(cells) { body.append(row(cells)); },
  };
}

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
        { label: 'pH', data: [], borderColor: COLOURS[0], backgroundColor: COLOURS[0],
          pointRadius: 0, borderWidth: 3, yAxisID: 'y' },
        { label: 'dpH/dV', data: [], borderColor: COLOURS[1], backgroundColor: COLOURS[1],
          pointRadius: 0, borderWidth: 2.5, borderDash: [10, 6], yAxisID: 'y2' },
        { label: 'equivalence point', data: [], type: 'scatter', pointStyle: 'crossRot',
          pointRadius: 14, borderWidth: 4, borderColor: COLOURS[2], backgroundColor: COLOURS[2],
          yAxisID: 'y' },
      ],
    },
    options: {
      animation: false, parsing: false, normalized: true, spanGaps: false,
      responsive: true, maintainAspectRatio: false,
      color: '#111',
      onResize: (resized) => letter(resized),
      scales: {
        x: { type: 'linear', title: { display: true, text: 'time (s)' } },
        y: { title: { display: true, text: 'pH' } },
        y2: { position: 'right', display: false, grid: { drawOnChartArea: false },
              title: { display: true, text: 'dpH/dV (pH per mL)' } },
      },
      plugins: {
        decimation: { enabled: true, algorithm: 'lttb', samples: 1000 },
        legend: { position: 'bottom', labels: { usePointStyle: true } },
      },
    },
  });
  // The lettering of axes, ticks and legend at the size for this window.
  function letter(target) {
    const font = { size: letteringPx(canvas) };
    const options = target.options;
    for (const axis of Object.values(options.scales)) {
      axis.ticks.font = font;
      axis.ticks.color = '#111';
      axis.title.font = font;
      axis.title.color = '#111';
    }
    options.plugins.legend.labels.font = font;
  }
  letter(chart);
  chart.update('none');

  const table = readingsTable(canvas);
  const timeRow = (p) => [p.x.toFixed(inMinutes ? 2 : 1), p.y.toFixed(2)];
  const fillTable = () => {
    const ph = (y) => y.toFixed(2);
    if (mode === 'volume')
      table.fill('The readings of the titration: pH against the titrant added',
                 ['titrant added (mL)', 'pH'], titration.points.map((p) => [p.x.toFixed(2), ph(p.y)]));
    else
      table.fill('The readings: pH against time', [inMinutes ? 'time (min)' : 'time (s)', 'pH'],
                 byTime.map(timeRow));
  };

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
    fillTable();
  };

  const addSample = (sample) => {
    if (sample.ph === null) return;
    const point = { x: inMinutes ? sample.seconds / 60 : sample.seconds, y: sample.ph };
    byTime.push(point);
    if (mode !== 'time') return;
    chart.update('none');
    table.add(timeRow(point));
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
