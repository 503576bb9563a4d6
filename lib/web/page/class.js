// The class on one screen: a tile a bench (its name, its live pH, a small
// curve against minutes, what became of it, a meter that does not answer;
// while it titrates the curve against the volume, the volume added so far
// and the point when found), fed by /api/class and then one server-sent
// event a change. A click on a tile opens that bench's full chart.
import { followClass } from './stream.js';
import { createCurve } from './curve.js';
import { formatValue } from './projector.js';
import { curveTitration, pointWords, titrationShown } from './titration_tile.js';
import { offerViewerAddress, offerContrast } from './viewer_address.js';

offerViewerAddress(document);
offerContrast(document);

const tiles = new Map();  // bench -> { element, curve, state, titration, lastTime }
const area = document.getElementById('tiles');

function part(className) {
  const element = document.createElement('span');
  element.className = className;
  return element;
}

function tileOf(bench) {
  if (tiles.has(bench)) return tiles.get(bench);
  const element = document.createElement('a');
  element.className = 'tile';
  element.href = '/bench?bench=' + encodeURIComponent(bench);
  element.dataset.bench = bench;
  const name = part('tile-name');
  name.textContent = bench;
  const ph = part('tile-ph');
  ph.textContent = formatValue(null, 2);
  const box = document.createElement('div');
  box.className = 'tile-curve';
  const canvas = document.createElement('canvas');
  box.append(canvas);
  element.append(name, ph, part('tile-state'), part('tile-point'), box);
  // In the order of the names, as the server lists them.
  const after = [...area.children].find((e) => e.dataset.bench > bench);
  area.insertBefore(element, after || null);
  document.getElementById('no-bench').hidden = true;
  const curve = createCurve(canvas);
  curve.chart.options.plugins.legend.display = false;
  curve.show('time');
  const tile = { element, curve, state: '', silent: false, titration: null, lastTime: null };
  tiles.set(bench, tile);
  return tile;
}

// What the bench's state says happened: live while it publishes (titrating
// while its titration runs), finished when its run ended and said so, lost
// when its last will came instead; and while it is not over, a meter whose
// last sample had no value at all does not answer.
const STATE_WORDS = { online: 'live', finished: 'finished', offline: 'lost: gone without a word' };
const SILENT_WORDS = 'meter not answering';

function showTile(tile) {
  const t = tile.titration;
  const silent = tile.silent && tile.state !== 'finished' && tile.state !== 'offline';
  const titrating = tile.state === 'online' && t && t.state === 'running';
  const words = silent ? SILENT_WORDS
    : titrating ? `titrating: ${formatValue(t.ml, 2)} mL` : STATE_WORDS[tile.state] || '';
  tile.element.dataset.state = silent ? 'silent' : words.split(':')[0];
  tile.element.querySelector('.tile-state').textContent = words;
  const volume = titrationShown(t, tile.lastTime);
  tile.element.querySelector('.tile-point').textContent = volume ? pointWords(t) : '';
  if (volume) tile.curve.setTitration(curveTitration(t));
  if (tile.curve.mode() !== (volume ? 'volume' : 'time')) tile.curve.show(volume ? 'volume' : 'time');
}

// The broker out of reach: one banner, the tiles greyed in their last
// state until it is back.
function showBroker(state) {
  const mark = document.getElementById('broker');
  const gone = state === 'gone';
  mark.textContent = gone ? 'no connection to the broker: the tiles show their last state; trying again' : '';
  mark.hidden = !gone;
  area.classList.toggle('stale', gone);
}

function addSample(tile, sample) {
  tile.element.querySelector('.tile-ph').textContent = formatValue(sample.ph, 2);
  tile.lastTime = sample.time;
  tile.curve.addTimedSample(sample);
  tile.silent = sample.status === 'no value';
}

function take(bench, state, sample, titration) {
  const tile = tileOf(bench);
  if (sample) addSample(tile, sample);
  if (titration) tile.titration = titration;
  tile.state = state;
  showTile(tile);
}

// The server keeps at most MOST benches, the first to come: the others
// are said, not drawn.
function showLeftOut(count, most) {
  const mark = document.getElementById('left-out');
  mark.textContent = count > 0 ? `${count} more benches left out: the class view shows at most ${most}` : '';
  mark.hidden = !(count > 0);
}

const connection = document.getElementById('connection');
followClass({
  onClass(all) {
    document.getElementById('lab').textContent = 'The class: lab ' + all.lab;
    showBroker(all.broker);
    for (const bench of all.benches) {
      const tile = tileOf(bench.bench);
      for (const sample of bench.samples) addSample(tile, sample);
      take(bench.bench, bench.state, null, bench.titration);
    }
  },
  onChange(change) {
    if (change.broker) return showBroker(change.broker);
    take(change.bench, change.state, change.sample, change.titration);
  },
  onLeftOut: showLeftOut,
  onConnection(yes) {
    connection.textContent = yes ? '' : 'no connection to the server: trying again';
    connection.hidden = yes;
  },
});

// For a user's own scripts and tests.
window.vantrelClass = { tiles };
