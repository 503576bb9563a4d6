// One bench of the class in full: its digits and its whole curve, from the
// class view's data (/api/class and its events), for the bench named in
// the address (?bench=NAME).
import { createCurve } from './curve.js';
import { formatValue } from './projector.js';

const bench = new URLSearchParams(location.search).get('bench') || '';
document.getElementById('bench-name').textContent = 'Bench ' + bench;
const curve = createCurve(document.getElementById('curve'));
curve.show('time');
let first = null;

function show(sample) {
  for (const [id, digits] of [['ph', 2], ['mv', 0], ['celsius', 1]])
    document.getElementById(id).textContent = formatValue(sample[id], digits);
  document.getElementById('reading-time').textContent =
    'reading of ' + sample.time + ' (sample ' + sample.seq + ')';
  const at = Date.parse(sample.time);
  if (first === null) first = at;
  curve.addSample({ ...sample, seconds: (at - first) / 1000 });
}

function showState(state) {
  const mark = document.getElementById('state');
  mark.textContent = state === 'offline' ? 'this bench is offline' : '';
  mark.hidden = state !== 'offline';
}

async function follow() {
  const response = await fetch('/api/class', { cache: 'no-store' });
  const all = await response.json();
  const mine = all.benches.find((b) => b.bench === bench);
  if (mine) {
    for (const sample of mine.samples) show(sample);
    showState(mine.state);
  }
  const source = new EventSource('/api/class/events?after=' + all.last);
  source.onmessage = (event) => {
    const change = JSON.parse(event.data);
    if (change.broker || change.bench !== bench) return;
    if (change.sample) show(change.sample);
    showState(change.state);
  };
}
follow();

window.vantrelBench = { curve };
