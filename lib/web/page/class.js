// The class on one screen: a tile a bench (its name, its live pH, a small
// curve, offline marked), fed by /api/class and then one server-sent event
// a change. A click on a tile opens that bench's full chart.
import { followClass } from './stream.js';
import { createCurve } from './curve.js';
import { formatValue } from './projector.js';

const tiles = new Map();  // bench -> { element, curve }
const area = document.getElementById('tiles');

function tileOf(bench) {
  if (tiles.has(bench)) return tiles.get(bench);
  const element = document.createElement('a');
  element.className = 'tile';
  element.href = '/bench?bench=' + encodeURIComponent(bench);
  element.dataset.bench = bench;
  const name = document.createElement('span');
  name.className = 'tile-name';
  name.textContent = bench;
  const ph = document.createElement('span');
  ph.className = 'tile-ph';
  ph.textContent = formatValue(null, 2);
  const state = document.createElement('span');
  state.className = 'tile-state';
  const box = document.createElement('div');
  box.className = 'tile-curve';
  const canvas = document.createElement('canvas');
  box.append(canvas);
  element.append(name, ph, state, box);
  // In the order of the names, as the server lists them.
  const after = [...area.children].find((e) => e.dataset.bench > bench);
  area.insertBefore(element, after || null);
  document.getElementById('no-bench').hidden = true;
  const curve = createCurve(canvas);
  curve.chart.options.plugins.legend.display = false;
  curve.chart.options.scales.x.title.display = false;
  curve.show('time');
  const tile = { element, curve };
  tiles.set(bench, tile);
  return tile;
}

function showState(tile, state) {
  tile.element.classList.toggle('offline', state === 'offline');
  tile.element.querySelector('.tile-state').textContent = state === 'offline' ? 'offline' : '';
}

// The broker out of reach: the tiles stand still until it is back.
function showBroker(state) {
  const mark = document.getElementById('broker');
  mark.textContent = state === 'gone' ? 'no connection to the broker: the values stand still; trying again' : '';
  mark.hidden = state !== 'gone';
}

function addSample(tile, sample) {
  tile.element.querySelector('.tile-ph').textContent = formatValue(sample.ph, 2);
  tile.curve.addTimedSample(sample);
}

const connection = document.getElementById('connection');
followClass({
  onClass(all) {
    document.getElementById('lab').textContent = 'The class: lab ' + all.lab;
    showBroker(all.broker);
    for (const bench of all.benches) {
      const tile = tileOf(bench.bench);
      for (const sample of bench.samples) addSample(tile, sample);
      showState(tile, bench.state);
    }
  },
  onChange(change) {
    if (change.broker) return showBroker(change.broker);
    const tile = tileOf(change.bench);
    if (change.sample) addSample(tile, change.sample);
    showState(tile, change.state);
  },
  onConnection(yes) {
    connection.textContent = yes ? '' : 'no connection to the server: trying again';
    connection.hidden = yes;
  },
});

// For a user's own scripts and tests.
window.vantrelClass = { tiles };
