// One bench of the class in full: its digits and its whole curve, from the
// class view's data (/api/class and its events), for the bench named in
// the address (?bench=NAME).
import { followClass } from './stream.js';
import { createCurve } from './curve.js';
import { placeReadings, showReading } from './projector.js';

const bench = new URLSearchParams(location.search).get('bench') || '';
document.getElementById('bench-name').textContent = 'Bench ' + bench;
placeReadings(document);
const curve = createCurve(document.getElementById('curve'));
curve.show('time');

function show(sample) {
  showReading(document, sample);
  curve.addTimedSample(sample);
}

const STATE_WORDS = { finished: 'this bench has finished', offline: 'this bench is lost: gone without a word' };

function showState(state) {
  const mark = document.getElementById('state');
  mark.textContent = STATE_WORDS[state] || '';
  mark.hidden = !STATE_WORDS[state];
}

followClass({
  onClass(all) {
    const mine = all.benches.find((b) => b.bench === bench);
    if (mine) {
      for (const sample of mine.samples) show(sample);
      showState(mine.state);
    }
  },
  onChange(change) {
    if (change.broker || change.bench !== bench) return;
    if (change.sample) show(change.sample);
    showState(change.state);
  },
});

window.vantrelBench = { curve };
