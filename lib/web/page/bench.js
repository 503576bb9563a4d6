// One bench of the class in full: its digits and its whole curve, from the
// class view's data (/api/class and its events), for the bench named in
// the address (?bench=NAME); while it titrates, and after, the curve
// against the volume, the volume added and the summary of the analysis.
import { followClass } from './stream.js';
import { createCurve } from './curve.js';
import { formatValue, placeReadings, showReading } from './projector.js';
import { curveTitration, pointWords, titrationShown } from './titration_tile.js';
import { offerContrast } from './viewer_address.js';

offerContrast(document);

const bench = new URLSearchParams(location.search).get('bench') || '';
document.getElementById('bench-name').textContent = 'Bench ' + bench;
placeReadings(document);
const curve = createCurve(document.getElementById('curve'));
curve.show('time');
let lastTime = null;
let titration = null;

function show(sample) {
  showReading(document, sample);
  lastTime = sample.time;
  curve.addTimedSample(sample);
}

const STATE_WORDS = { finished: 'this bench has finished', offline: 'this bench is lost: gone without a word' };

function showState(state) {
  const mark = document.getElementById('state');
  mark.textContent = STATE_WORDS[state] || '';
  mark.hidden = !STATE_WORDS[state];
}

function showTitration() {
  const shown = titrationShown(titration, lastTime);
  document.getElementById('titration').hidden = !shown;
  document.getElementById('chart-title').textContent = shown ? 'pH against the volume added' : 'pH against time';
  if (shown) {
    document.getElementById('bench-ml').textContent = formatValue(titration.ml, 2);
    document.getElementById('bench-point').textContent = pointWords(titration);
    document.getElementById('bench-summary').textContent = titration.words;
    curve.setTitration(curveTitration(titration));
  }
  if (curve.mode() !== (shown ? 'volume' : 'time')) curve.show(shown ? 'volume' : 'time');
}

function take(state, sample, t) {
  if (sample) show(sample);
  if (t) titration = t;
  showState(state);
  showTitration();
}

followClass({
  onClass(all) {
    const mine = all.benches.find((b) => b.bench === bench);
    if (mine) {
      for (const sample of mine.samples) show(sample);
      take(mine.state, null, mine.titration);
    }
  },
  onChange(change) {
    if (change.broker || change.bench !== bench) return;
    take(change.state, change.sample, change.titration);
  },
});

window.vantrelBench = { curve };
